// kvhost edit as an outside user runs it: the built host program loading the built plug-in,
// project and script files written to a folder, the report and the exit status read back.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "../support/kvhost_run.h"
#include "../support/peer_tools.h"

namespace {

namespace fs = std::filesystem;
using kvtest::slurp;
using nlohmann::json;

// Loads clips A..D into cameras 1..4 and comes back to camera 1.
const char kLoad[] =
    "click camera1\nclick choose\nchoose A\nclick camera2\nclick choose\nchoose B\n"
    "click camera3\nclick choose\nchoose C\nclick camera4\nclick choose\nchoose D\n"
    "click camera1\n";

json project(const int (&frames)[4], const int (&trimIn)[4]) {
  json clips = json::array();
  for (int i = 0; i < 4; ++i) {
    clips.push_back({{"name", std::string(1, char('A' + i))},
                     {"id", 11 + i},
                     {"frames", frames[i]},
                     {"trimIn", trimIn[i]},
                     {"trimOut", frames[i] - 1}});
  }
  return {{"project", 7}, {"clips", clips}};
}

class KvhostEditTest : public kvtest::ScratchFolderTest {
protected:
  KvhostEditTest() : ScratchFolderTest("kvedit-host-") {}
  int status = -1;
  std::string err;

  void SetUp() override {
    ScratchFolderTest::SetUp();
    fs::create_directories(dir / "home" / "programs" / "kvartet");
  }
  // Runs the session of p.json and s.txt in the folder's home; the report is returned.
  json edit(const std::string &projectText, const std::string &script) {
    write("p.json", projectText);
    write("s.txt", script);
    fs::remove(dir / "r.json");
    const kvtest::HostRun run =
        runInFolder("'" KV_KVHOST "' edit --plugin '" KV_PLUGIN
                    "' --project p.json --script s.txt --home home --out out --report r.json");
    status = run.status;
    err = run.err;
    return fs::exists(dir / "r.json") ? json::parse(slurp(dir / "r.json")) : json();
  }
};

uint32_t le32(const std::string &b, size_t at) {
  return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
std::string fromHex(const std::string &hex) {
  std::string b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    b += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return b;
}
// The (clip id, trim in) pairs of the four channel chunks of a state file written by the editor.
std::vector<std::pair<uint32_t, uint32_t>> channels(const std::string &file) {
  std::vector<std::pair<uint32_t, uint32_t>> c;
  for (size_t k = 0; k < 4 && 12 + 16 * k + 16 <= file.size(); ++k) {
    c.emplace_back(le32(file, 12 + 16 * k + 8), le32(file, 12 + 16 * k + 12));
  }
  return c;
}

TEST_F(KvhostEditTest, OneCutToCameraThreeBecomesOneInsertWithHandles) {
  const json r = edit(project({1000, 1200, 1500, 1100}, {0, 0, 0, 0}).dump(),
                      std::string(kLoad) +
                          "click play\nwait 100\nclick camera3\nwait 20\nclick ok\nanswer yes\n");
  ASSERT_EQ(status, 0) << err;
  ASSERT_EQ(r["storyboard"].size(), 1u) << r.dump();
  const json &scene = r["storyboard"][0];
  EXPECT_EQ(scene["clip"], "A");
  EXPECT_EQ(scene["frames"], 1000);
  ASSERT_EQ(scene["inserts"].size(), 1u);
  const json &in = scene["inserts"][0];
  EXPECT_EQ(in["clip"], "C KV");
  EXPECT_EQ(in["source"], "C");
  EXPECT_EQ(in["at"], 100);
  EXPECT_EQ(in["sourceIn"], 100);
  EXPECT_EQ(in["frames"], 900);
  EXPECT_EQ(in["headHandle"], 100); // fewer than 125 frames before: nothing split off
  EXPECT_EQ(in["tailHandle"], 124); // the piece ends at frame 1123 of C
  EXPECT_EQ(r["activeScene"], 0);
  EXPECT_TRUE(r["log"].empty()) << r["log"].dump();
  const std::string file = fromHex(r["files"]["scenes007.dat"]);
  ASSERT_EQ(file.size(), 76u);
  EXPECT_EQ(file.substr(0, 12), std::string("FORM\0\0\0\x44MCLS", 12));
}

// A camera switch the editor refuses (an empty camera while playing) is told as refused.
TEST_F(KvhostEditTest, SummaryShowsARefusedSwitchAsRefused) {
  write("p.json", project({1000, 1200, 1500, 1100}, {0, 0, 0, 0}).dump());
  write("s.txt", "click camera1\nclick choose\nchoose A\nclick camera2\nclick choose\nchoose B\n"
                 "click camera1\nclick play\nwait 50\nkey camera3\nwait 10\nclick camera2\n"
                 "wait 10\nclick camera4\nclick ok\nanswer yes\n");
  const kvtest::HostRun run = runInFolder("'" KV_KVHOST "' edit --plugin '" KV_PLUGIN
                                          "' --project p.json --script s.txt --home home --out out "
                                          "--no-pictures");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("camera 3 refused (key)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("cut to camera 2 (button)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("camera 4 refused (button)"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("cut to camera 3"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("cut to camera 4"), std::string::npos) << run.out;
}

TEST_F(KvhostEditTest, StateFileWrittenByHandRestoresTheChannelsItNames) {
  auto chunk = [](const char *id, const std::string &payload) {
    const uint32_t n = uint32_t(payload.size());
    return std::string(id, 4) + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n) + payload;
  };
  auto le = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  // Channel 1 in the old form, an unknown chunk that takes no channel, a clip the project
  // lacks for channel 2, channel 3 with a trim in, channel 4 empty, a fifth chunk skipped.
  const std::string body = "MCLS" + chunk("MCSI", le(12)) + chunk("ABCD", "xyz!") +
                           chunk("KVSI", le(999) + le(0)) + chunk("KVSI", le(13) + le(5)) +
                           chunk("KVSI", le(0) + le(0)) + chunk("KVSI", le(14) + le(0));
  const uint32_t n = uint32_t(body.size());
  std::ofstream(dir / "home/programs/kvartet/scenes007.dat", std::ios::binary)
      << "FORM" << char(n >> 24) << char(n >> 16) << char(n >> 8) << char(n) << body;
  const json r = edit(project({1000, 1200, 1500, 1100}, {0, 10, 20, 0}).dump(), "click ok\n");
  ASSERT_EQ(status, 0) << err;
  EXPECT_TRUE(r["log"].empty()) << r["log"].dump();
  const auto c = channels(fromHex(r["files"]["scenes007.dat"]));
  // Restored channels carry their clip's own trim in again.
  EXPECT_EQ(c, (std::vector<std::pair<uint32_t, uint32_t>>{{12, 10}, {0, 0}, {13, 20}, {0, 0}}));
}

TEST_F(KvhostEditTest, BadInputIsOneLineNamingFileLineAndProblem) {
  const std::string good = project({100, 100, 100, 100}, {0, 0, 0, 0}).dump();
  const struct {
    std::string project, script, message;
  } cases[] = {
      {good, "click choose\njump 5\n", "s.txt:2: unknown action 'jump'"},
      {good, "click choose\nchoose \"Nope\"\n",
       "s.txt:2: choose: the project has no clip \"Nope\""},
      {good, "wait many\n", "s.txt:1:"},
      {good, "click measure\n", "s.txt:1: click: no gadget 'measure'"},
      {"{\"clips\": [\n {\"name\": \"A\", \"frames\": 10,}]}", "close\n",
       "p.json:2: not valid JSON"},
      {"{\"clips\": [\n {\"name\": \"A\", \"frames\": 10},\n {\"name\": \"B\",\n \"frames\": 10, "
       "\"trimOut\": 10}]}",
       "close\n", "p.json:4: clips[1].trimOut:"},
      {"{\"clips\": [{\"name\": \"A\", \"frames\": 10}],\n \"storyboard\": [{\"clip\": \"Z\"}]}",
       "close\n", "p.json:2: storyboard[0]:"},
  };
  for (const auto &c : cases) {
    edit(c.project, c.script);
    EXPECT_NE(status, 0) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos)
        << "expected " << c.message << ", got " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// The body of the README's first ```FENCE block after the text `after` ("" if there is none).
std::string readmeBlock(const std::string &readme, const std::string &after,
                        const std::string &fence) {
  const size_t at = readme.find(after);
  if (at == std::string::npos)
    return "";
  const size_t open = readme.find("```" + fence + "\n", at);
  if (open == std::string::npos)
    return "";
  const size_t body = open + 4 + fence.size();
  const size_t close = readme.find("```", body);
  return close == std::string::npos ? "" : readme.substr(body, close - body);
}

// The README's project examples run as it gives them, with no script of the user's: kvhost edit
// --project runs the built-in script that suits any project (the demo's script names clips
// only the demo project has).
TEST_F(KvhostEditTest, ReadmesProjectExamplesRunAsGiven) {
  const std::string readme = slurp(KV_README);
  ASSERT_FALSE(readme.empty()) << KV_README;
  const std::string first = readmeBlock(readme, "A project is a JSON file", "json");
  const std::string dvProject = readmeBlock(readme, "With `test_pal.dv` beside it", "json");
  ASSERT_NE(first.find("\"clips\""), std::string::npos) << first;
  ASSERT_NE(dvProject.find("test_pal.dv"), std::string::npos) << dvProject;
  // The command the README gives for it, and the ffmpeg command that makes test_pal.dv.
  const size_t said = readme.find("With `test_pal.dv` beside it");
  const size_t cmd = readme.find("kvhost edit --project p.json`", said);
  ASSERT_NE(cmd, std::string::npos) << "the README gives no command for the DV example";
  const std::string given = readme.substr(cmd + 7, readme.find('`', cmd) - cmd - 7);
  std::string makeDv;
  {
    const std::string sh = readmeBlock(readme, "Make such clips from", "sh");
    const size_t start = sh.find("ffmpeg -f lavfi");
    ASSERT_NE(start, std::string::npos) << sh;
    for (size_t i = start; i < sh.size() && sh[i] != '\n'; ++i) {
      if (sh[i] == '\\' && i + 1 < sh.size() && sh[i + 1] == '\n') {
        i += 1; // a continued line
        continue;
      }
      makeDv += sh[i];
    }
    ASSERT_NE(makeDv.find("test_pal.dv"), std::string::npos) << makeDv;
  }
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
    KV_PEER_MISSING("ffmpeg is missing");

  write("p.json", first);
  kvtest::HostRun run = runInFolder("'" KV_KVHOST "' " + given);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
  EXPECT_NE(run.out.find("Session (built-in script)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Result: scene 2 of 2 (active), master \"Cam A\""), std::string::npos)
      << run.out;

  ASSERT_EQ(runInFolder(makeDv + " </dev/null").status, 0) << makeDv;
  write("p.json", dvProject);
  run = runInFolder("'" KV_KVHOST "' " + given);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
  EXPECT_NE(run.out.find("Result: scene 1 of 1 (active), master \"Test\", 00:00:10:00 (250 "
                         "frames), 1 insert"),
            std::string::npos)
      << run.out;
}

// The built-in script on projects unlike the demo's: a single clip has nothing to cut and asks
// nothing; a camera without picture where its cut would come is passed over, the others cut.
TEST_F(KvhostEditTest, BuiltInScriptSuitsAnyProject) {
  const struct {
    const char *project;
    int inserts; // -1: nothing built
  } cases[] = {
      {R"({"clips": [{"name": "Solo", "frames": 20}]})", -1},
      {R"({"clips": [{"name": "A", "frames": 100}, {"name": "B", "frames": 100, "gaps": [[10, 30]]},
                     {"name": "C", "frames": 300, "trimIn": 250}],
           "storyboard": [{"clip": "A"}]})",
       1},
      {R"({"ntsc": true, "clips": [{"name": "A", "frames": 900}, {"name": "B", "frames": 900},
           {"name": "C", "frames": 900}, {"name": "D", "frames": 900}, {"name": "E", "frames": 9}],
           "storyboard": [{"clip": "A"}]})",
       3},
  };
  for (const auto &c : cases) {
    write("p.json", c.project);
    fs::remove(dir / "r.json");
    const kvtest::HostRun run = runInFolder("'" KV_KVHOST "' edit --plugin '" KV_PLUGIN
                                            "' --project p.json --out out --report r.json");
    EXPECT_EQ(run.status, 0) << c.project << "\n" << run.err;
    ASSERT_TRUE(fs::exists(dir / "r.json")) << c.project;
    const json r = json::parse(slurp(dir / "r.json"));
    if (c.inserts < 0) {
      EXPECT_NE(run.out.find("Result: none built"), std::string::npos) << run.out;
      continue;
    }
    ASSERT_EQ(r["storyboard"].size(), 2u) << c.project << "\n" << run.out;
    EXPECT_EQ(r["storyboard"][1]["inserts"].size(), size_t(c.inserts)) << run.out;
  }
}

// Random clips, trims and cut lists: at every frame p of the common timeline the result,
// read from the report alone, shows frame p of the trimmed clip of the camera chosen there.
TEST_F(KvhostEditTest, ResultShowsTheChosenCameraAtEveryFrame) {
  std::mt19937 rnd(2024);
  for (int round = 0; round < 6; ++round) {
    int frames[4], trimIn[4];
    int last = 1 << 30;
    for (int i = 0; i < 4; ++i) {
      frames[i] = 300 + int(rnd() % 900);
      trimIn[i] = int(rnd() % 100);
      last = std::min(last, frames[i] - trimIn[i] - 1);
    }
    std::map<int, int> cuts{{0, 0}};
    std::string script = std::string(kLoad) + "click play\n";
    const char *how[] = {"click camera", "click view", "key camera"};
    for (int pos = 0;;) {
      const int step = int(rnd() % 60);
      if (pos + step > last - 2) {
        break;
      }
      if (step > 0) {
        script += "wait " + std::to_string(step) + "\n";
      }
      pos += step;
      const int cam = int(rnd() % 4);
      script += how[rnd() % 3] + std::to_string(cam + 1) + "\n";
      cuts[pos] = cam;
    }
    script += "click ok\nanswer yes\n";
    const json r = edit(project(frames, trimIn).dump(), script);
    ASSERT_EQ(status, 0) << err;
    ASSERT_EQ(r["storyboard"].size(), 1u) << r.dump();
    const json &scene = r["storyboard"][0];
    std::vector<std::pair<std::string, int>> seen(size_t(last) + 1);
    for (int p = 0; p <= last; ++p) {
      seen[size_t(p)] = {scene["source"], int(scene["sourceIn"]) + p};
    }
    for (const json &in : scene["inserts"]) {
      for (int p = in["at"]; p < int(in["at"]) + int(in["frames"]) && p <= last; ++p) {
        seen[size_t(p)] = {in["source"], int(in["sourceIn"]) + p - int(in["at"])};
      }
    }
    for (auto it = cuts.begin(); it != cuts.end(); ++it) {
      const auto next = std::next(it);
      const int end = next == cuts.end() ? last : next->first - 1;
      // A one-frame stretch gets no insert: the master shows there.
      const int cam = end > it->first ? it->second : 0;
      for (int p = it->first; p <= end; ++p) {
        ASSERT_EQ(seen[size_t(p)], std::make_pair(std::string(1, char('A' + cam)), trimIn[cam] + p))
            << "round " << round << " frame " << p << "\n"
            << script;
      }
    }
  }
}

} // namespace
