// The result scene leaving kvhost as files, each read back by a peer nobody here wrote: the
// interchange files by Python's JSON and XML parsers (their clips, source ranges and record
// times against the EDL's events), the renders by ffprobe and ffmpeg (every frame against the
// material the storyboard plays there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/kvhost_run.h"
#include "../support/result_read.h"
#include "world/material.h"

namespace {

namespace fs = std::filesystem;
using kvtest::Frame;
using kvtest::HostRun;
using kvtest::slurp;
using nlohmann::json;

bool haveTool(const char *name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Four synthetic cameras; the master has a few frames without picture that the result plays.
std::string fourClips(bool ntsc, const std::string &footage = "") {
  return std::string(R"({"project": 3, "ntsc": )") + (ntsc ? "true" : "false") +
         R"(, "clips": [
    {"name": "Cam A", "id": 11, "frames": 300, "gaps": [[60, 64]]},
    {"name": "Cam B", "id": 12, "trimIn": 10, )" +
         (footage.empty() ? R"("frames": 300)" : R"("dv": ")" + footage + "\"") + R"(},
    {"name": "Cam C", "id": 13, "frames": 300, "gaps": [[80, 90]]},
    {"name": "Cam D", "id": 14, "frames": 300, "trimIn": 5}],
  "storyboard": [{"clip": "Cam A"}]})";
}

// Cuts to every camera, a one-frame cut, a camera that runs out of picture and a long insert.
const char kScript[] =
    "click camera1\nclick choose\nchoose \"Cam A\"\nclick camera2\nclick choose\n"
    "choose \"Cam B\"\nclick camera3\nclick choose\nchoose \"Cam C\"\n"
    "click camera4\nclick choose\nchoose \"Cam D\"\nclick camera1\nclick play\n"
    "wait 12\nclick camera2\nwait 15\nclick camera3\nwait 30\nkey camera4\n"
    "wait 1\nclick camera1\nwait 20\nclick camera3\nwait 45\nclick camera2\n"
    "wait 10\nclick ok\nanswer yes\n";

class ExportProgramTest : public kvtest::ScratchFolderTest {
protected:
  ExportProgramTest() : ScratchFolderTest("kvhost-export-") {}

  HostRun kvhostEdit(const std::string &args) const {
    return runInFolder("'" KV_KVHOST "' edit --plugin '" KV_PLUGIN "' --no-pictures --out o " +
                       args);
  }
};

// What a timeline shows, by record frame: the clip's name ("-" = black) and its source frame.
using Shown = std::map<int64_t, Frame>;

Shown edlFrames(const std::string &edl, int rate) {
  Shown shown;
  for (const kvtest::EdlEvent &e : kvtest::parseEdl(edl)) {
    const int64_t rec = kvtest::frames(e.recIn, rate), src = kvtest::frames(e.srcIn, rate);
    for (int64_t k = 0; k < kvtest::frames(e.recOut, rate) - rec; ++k) {
      shown[rec + k] = {e.clip.empty() ? "-" : e.clip, e.clip.empty() ? 0 : src + k};
    }
  }
  return shown;
}

struct Interchange {
  int status = -1;
  std::string err;
  Shown shown;
  std::map<std::string, std::string> refs;
  int items = -1;
};

Interchange readInterchange(const fs::path &dir, const char *kind, const std::string &file,
                            const char *rate) {
  const std::string out = dir / (std::string(kind) + ".txt"),
                    err = dir / (std::string(kind) + ".err");
  const int raw = std::system(("cd '" + dir.string() + "' && python3 '" KV_INTERCHANGE "' " + kind +
                               " " + file + " " + rate + " >'" + out + "' 2>'" + err + "'")
                                  .c_str());
  Interchange x;
  x.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  x.err = slurp(err);
  for (const std::string &line : kvtest::linesOf(slurp(out))) {
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) {
      f.push_back(field);
    }
    if (f.size() == 4 && f[0] == "frame") {
      x.shown[std::stoll(f[1])] = {f[2], std::stoll(f[3])};
    } else if (f.size() == 3 && f[0] == "ref") {
      x.refs[f[1]] = f[2];
    } else if (f.size() == 2 && f[0] == "items") {
      x.items = std::stoi(f[1]);
    } else {
      ADD_FAILURE() << kind << ": unexpected line '" << line << "'";
    }
  }
  return x;
}

// The demo and an NTSC session with DV footage: both interchange files show, frame by frame,
// what the EDL's events say, and they name the footage.
TEST_F(ExportProgramTest, InterchangeFilesShowTheEdlsEvents) {
  if (!haveTool("python3") || !haveTool("ffmpeg")) {
    GTEST_SKIP() << "python3 or ffmpeg is missing";
  }
  ASSERT_EQ(std::system(("cd '" + dir.string() +
                         "' && ffmpeg -v error -f lavfi -i testsrc=size=720x480:rate=30000/1001 "
                         "-frames:v 320 -target ntsc-dv -an -y 'cam b.dv'")
                            .c_str()),
            0);
  write("ntsc.json", fourClips(true, "cam b.dv"));
  write("s.txt", kScript);
  const struct {
    const char *name, *args, *rate;
    int timecodeRate;
  } cases[] = {
      {"demo", "", "25", 25},
      {"ntsc", "--project ntsc.json --script s.txt", "30000/1001", 30},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun r = kvhostEdit(std::string(c.args) +
                                 " --report r.json --edl e.edl --otio t.otio --fcpxml t.fcpxml");
    ASSERT_EQ(r.status, 0) << r.err;
    const Shown edl = edlFrames(slurp(dir / "e.edl"), c.timecodeRate);
    const std::vector<Frame> scene = kvtest::flattenReport(json::parse(slurp(dir / "r.json")));
    ASSERT_EQ(edl.size(), scene.size());
    const size_t events = kvtest::parseEdl(slurp(dir / "e.edl")).size();
    for (const char *kind : {"otio", "fcpxml"}) {
      SCOPED_TRACE(kind);
      const Interchange x = readInterchange(dir, kind, std::string("t.") + kind, c.rate);
      ASSERT_EQ(x.status, 0) << x.err;
      EXPECT_EQ(x.shown, edl);
      if (std::string(kind) == "otio") {
        EXPECT_EQ(x.items, int(events)) << "one clip or gap an EDL event";
      }
      for (const auto &[clip, url] : x.refs) {
        const bool footage = std::string(c.name) == "ntsc" && clip == "Cam B";
        EXPECT_EQ(url, footage ? "file://" + (dir / "cam%20b.dv").string() : "missing") << clip;
      }
    }
    for (const char *file : {"e.edl", "t.otio", "t.fcpxml", "r.json"}) {
      fs::remove(dir / file);
    }
  }
}

} // namespace
