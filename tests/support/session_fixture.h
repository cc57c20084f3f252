// A GoogleTest fixture that runs scripted editor sessions through the statically linked
// operator: a fresh world, a temporary home folder, a project and a script, then the result,
// the report, the log and the world for assertions.
//
//   class MyTest : public kvtest::SessionFixture {};
//   TEST_F(MyTest, Plays) {
//     project.clips = {clip("Cam A", 101, 1000), clip("Cam B", 102, 800)};
//     run("click choose\nchoose \"Cam A\"\nclick play\nwait 10\nclick ok\nanswer yes\n");
//     EXPECT_EQ(result(), 0);
//     EXPECT_EQ(report()["storyboard"].size(), 1u);
//   }
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kvartet.h"
#include "session/session.h"
#include "world/world.h"

namespace kvtest {

class SessionFixture : public ::testing::Test {
protected:
  // The project of the next run; tests fill in clips and storyboard.
  sim::ProjectSpec project;
  // Home (VZHOME) and output folder of this test, created fresh.
  std::filesystem::path home;
  std::filesystem::path out;

  void SetUp() override {
    sim::resetWorld();
    static std::atomic<int> counter{0};
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info ? info->name() : "test") + "-" + std::to_string(counter++);
    for (char &c : name) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) {
        c = '_';
      }
    }
    base_ = std::filesystem::temp_directory_path() /
            ("kvtest-" + std::to_string(processId()) + "-" + name);
    std::filesystem::remove_all(base_);
    home = base_ / "home";
    out = base_ / "out";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(out);
    sim::setHomeEnvironment(home.string());
  }

  void TearDown() override {
    sim::resetWorld();
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  // A clip of the project; trimOut -1 = the last frame.
  static sim::ClipSpec clip(const std::string &name, uint32_t id, int32_t frames,
                            int32_t trimIn = 0, int32_t trimOut = -1,
                            std::vector<std::pair<int32_t, int32_t>> gaps = {}) {
    return sim::makeClip(name, id, frames, trimIn, trimOut, std::move(gaps));
  }

  // The project from a project file's JSON text instead.
  void setProjectJson(const std::string &json) { project = sim::parseProject(json, "project"); }

  // Runs the editor (subcommand 1) or the calibration (0) with the script text. Script errors
  // of the text itself fail the test. Returns the session's result.
  const sim::SessionResult &run(const std::string &script, bool realtime = false,
                                int16_t subcommand = 1) {
    sim::SessionOptions options;
    options.entry = [](int16_t command, int16_t sub, uint32_t value) {
      OperatorRequest request{command, sub, value};
      return OperatorEntry(&request);
    };
    options.project = project;
    try {
      options.script = sim::parseScript(script, "script");
    } catch (const sim::ScriptError &e) {
      ADD_FAILURE() << e.what();
    }
    options.home = home.string();
    options.out = out.string();
    options.realtime = realtime;
    options.realtimeSpeed = realtime ? 8.0 : 1.0;
    options.subcommand = subcommand;
    session_ = sim::runSession(options);
    return session_;
  }

  // Loads the project into the world without running anything (to inspect or steer the
  // world before a run that then takes the loaded world: use runLoaded).
  void loadProject() { sim::world().media.loadProject(project); }
  const sim::SessionResult &runLoaded(const std::string &script, bool realtime = false) {
    sim::SessionOptions options;
    options.entry = [](int16_t command, int16_t sub, uint32_t value) {
      OperatorRequest request{command, sub, value};
      return OperatorEntry(&request);
    };
    options.project = sim::world().media.project();
    options.loadProject = false;
    options.script = sim::parseScript(script, "script");
    options.home = home.string();
    options.out = out.string();
    options.realtime = realtime;
    options.realtimeSpeed = realtime ? 8.0 : 1.0;
    session_ = sim::runSession(options);
    return session_;
  }

  int32_t result() const { return session_.result; }
  bool failed() const { return session_.failed; }
  const std::string &failure() const { return session_.failure; }
  const nlohmann::json &report() const { return session_.report; }
  std::vector<sim::LogEntry> log() const { return sim::world().log.entries(); }
  sim::World &world() { return sim::world(); }

  // The operator's work folder and a file in it.
  std::filesystem::path workFolder() const { return home / "programs" / "kvartet"; }
  std::vector<uint8_t> readFile(const std::filesystem::path &path) const {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  void writeFile(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) const {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream o(path, std::ios::binary);
    o.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }

  // The scene of the result (by index into report()["storyboard"]) flattened frame by frame.
  std::vector<sim::ShownFrame> flatten(size_t sceneIndex) const {
    auto scenes = sim::world().media.scenes();
    if (sceneIndex >= scenes.size()) {
      return {};
    }
    return sim::world().media.flattenScene(scenes[sceneIndex].element->serial);
  }

private:
  static long processId();
  std::filesystem::path base_;
  sim::SessionResult session_;
};

} // namespace kvtest

#ifdef _WIN32
#include <process.h>
inline long kvtest::SessionFixture::processId() {
  return static_cast<long>(_getpid());
}
#else
#include <unistd.h>
inline long kvtest::SessionFixture::processId() {
  return static_cast<long>(getpid());
}
#endif
