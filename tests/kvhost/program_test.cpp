// kvhost as a video editor runs it: the built host program loading the built plug-in, its
// summary, the EDL it writes, its progress line, its errors and its help, each checked against
// the report of the same run.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/kvhost_run.h"
#include "../support/result_read.h"
#include "pictures/render.h"

namespace {

namespace fs = std::filesystem;
using kvtest::EdlEvent;
using kvtest::flattenReport;
using kvtest::Frame;
using kvtest::frames;
using kvtest::HostRun;
using kvtest::linesOf;
using kvtest::parseEdl;
using kvtest::slurp;
using nlohmann::json;

std::string tc(int64_t n, int rate) {
  return sim::timecode(n, rate);
}

// A text as a regular expression that matches it literally.
std::string literal(const std::string &text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

class KvhostProgramTest : public kvtest::ScratchFolderTest {
protected:
  KvhostProgramTest() : ScratchFolderTest("kvhost-prog-") {}

  // kvhost with the arguments, in the test's folder; stdout and stderr are files.
  HostRun kvhost(const std::string &args, bool withPlugin = true) const {
    const std::string verbAndPlugin =
        withPlugin ? args.substr(0, args.find(' ')) + " --plugin '" KV_PLUGIN "'" +
                         (args.find(' ') == std::string::npos ? "" : args.substr(args.find(' ')))
                   : args;
    return runInFolder("'" KV_KVHOST "' " + verbAndPlugin);
  }
};

// The EDL and the summary of a run against its report: events contiguous from 01:00:00:00,
// durations adding up to the scene, each event's source what the storyboard plays there, one
// reel per clip; the summary's cuts are the events, its inserts the report's.
void checkEdlAndSummary(const json &report, const std::string &edl, const std::string &summary,
                        int rate) {
  const std::vector<Frame> scene = flattenReport(report);
  const std::vector<EdlEvent> events = parseEdl(edl);
  ASSERT_FALSE(events.empty()) << edl;
  int64_t record = 3600 * rate;
  std::map<std::string, std::string> reelOfClip;
  for (const EdlEvent &e : events) {
    SCOPED_TRACE(e.reel + " " + e.srcIn + " " + e.recIn);
    EXPECT_EQ(e.track, "V") << "synthetic clips have no sound";
    EXPECT_EQ(frames(e.recIn, rate), record);
    const int64_t length = frames(e.recOut, rate) - frames(e.recIn, rate);
    EXPECT_GT(length, 0);
    EXPECT_EQ(frames(e.srcOut, rate) - frames(e.srcIn, rate), length);
    const auto [known, fresh] = reelOfClip.emplace(e.clip, e.reel);
    EXPECT_EQ(known->second, e.reel) << "clip " << e.clip << " on two reels";
    for (int64_t k = 0; k < length; ++k) {
      const size_t p = size_t(record - 3600 * rate + k);
      ASSERT_LT(p, scene.size());
      ASSERT_EQ(scene[p], Frame(e.clip, frames(e.srcIn, rate) + k)) << "scene frame " << p;
    }
    // The summary's cut at the same record time (its times count from the scene's start).
    const int64_t at = record - 3600 * rate;
    EXPECT_TRUE(std::regex_search(summary,
                                  std::regex("\n  " + tc(at, rate) + "  camera [-1-4]  " +
                                             literal(e.clip) + " +for " + tc(length, rate) + "\n")))
        << "no cut line for " << e.clip << " at " << tc(at, rate) << " in\n"
        << summary;
    record += length;
  }
  EXPECT_EQ(record - 3600 * rate, int64_t(scene.size()));
  std::set<std::string> reels;
  for (const auto &[clip, reel] : reelOfClip) {
    EXPECT_TRUE(reels.insert(reel).second) << "reel " << reel << " for two clips";
  }

  const json &active = report["storyboard"][report["activeScene"].get<size_t>()];
  for (const json &in : active["inserts"]) {
    const int at = in["at"], n = in["frames"], src = in["sourceIn"];
    const std::string row =
        tc(at, rate) + "  " + tc(at + n, rate) + "  " +
        literal(in["clip"].get<std::string>() + " (" + in["source"].get<std::string>() + ")") +
        " +" + tc(src, rate) + "  " + tc(src + n, rate) + " +" +
        std::to_string(in["headHandle"].get<int>()) + " +" +
        std::to_string(in["tailHandle"].get<int>()) + "\n";
    EXPECT_TRUE(std::regex_search(summary, std::regex(row))) << row << "\nin\n" << summary;
  }
}

TEST_F(KvhostProgramTest, DemoSummaryAndEdlAreWhatTheStoryboardPlays) {
  const HostRun r = kvhost("edit --out o --report r.json --edl demo.edl");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const json report = json::parse(slurp(dir / "r.json"));
  ASSERT_EQ(report["result"], 0);
  ASSERT_GE(report["storyboard"][1]["inserts"].size(), 3u) << report.dump();
  checkEdlAndSummary(report, slurp(dir / "demo.edl"), r.out, 25);
  for (const char *line :
       {"Project 7 (demo project): PAL, 25 fps, timecode 25 NDF\n",
        "  Close up     CLOSE_UP  00:00:40:00  00:00:00:20  00:00:39:05  no picture "
        "00:00:09:05-00:00:10:11\n",
        "  00:00:02:00  cut to camera 2 (button)\n", "  00:00:05:00  cut to camera 3 (view)\n",
        "  00:00:07:10  cut to camera 4 (key)\n",
        "  00:00:08:10  the editor cuts to camera 1: camera 4 has no picture\n",
        "  00:00:09:00  pause\n", "  00:00:09:00  resume\n", "confirm (OK)\n",
        "Result: scene 2 of 2 (active), master \"Stage left\", 00:01:00:00 (1500 frames), 4 "
        "inserts\n",
        "  EDL       demo.edl\n", "  report    r.json\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;
  }
  // Short enough to read on one screen.
  EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 55) << r.out;
  // Pictures: the window at confirm, the script's snapshots, each listed and there.
  std::smatch m;
  std::vector<std::string> pictures;
  for (const std::string &line : linesOf(r.out)) {
    if (std::regex_match(line, m, std::regex("  picture   (.+)"))) {
      pictures.push_back(m[1]);
      EXPECT_TRUE(fs::exists(dir / m[1].str())) << line;
    }
  }
  for (const char *name : {"o/editor.png", "o/demo-idle.png", "o/demo-playing.png"}) {
    EXPECT_NE(std::find(pictures.begin(), pictures.end(), name), pictures.end()) << name << "\n"
                                                                                 << r.out;
  }
  // The state file under the fresh home below --out.
  EXPECT_NE(r.out.find("  state     o/kvhost-home-0/programs/kvartet/scenes007.dat\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::exists(dir / "o/kvhost-home-0/programs/kvartet/scenes007.dat"));

  // Without pictures nothing is drawn, the snapshots of the script included.
  const HostRun bare = kvhost("edit --out bare --no-pictures");
  ASSERT_EQ(bare.status, 0) << bare.err;
  for (const auto &entry : fs::recursive_directory_iterator(dir / "bare")) {
    EXPECT_NE(entry.path().extension(), ".png") << entry.path();
  }
  EXPECT_EQ(bare.out.find("  picture  "), std::string::npos) << bare.out;
}

// NTSC counts timecode at 30; clips whose names make the same reel get reels of their own; a
// cut onto a clip that runs out of picture and a one-frame cut are as the storyboard has them.
TEST_F(KvhostProgramTest, NtscEdlWithCollidingReelNames) {
  write("p.json", R"({"project": 12, "ntsc": true, "clips": [
    {"name": "Cam-A left", "id": 1, "frames": 2000, "trimIn": 15},
    {"name": "Cam A left", "id": 2, "frames": 1800},
    {"name": "Cam A left, wide", "id": 3, "frames": 1900, "trimIn": 31, "gaps": [[400, 460]]},
    {"name": "\u00dcberblick", "id": 4, "frames": 1700, "trimIn": 3}]})");
  write("s.txt", "click camera1\nclick choose\nchoose \"Cam-A left\"\nclick camera2\nclick choose\n"
                 "choose \"Cam A left\"\nclick camera3\nclick choose\nchoose \"Cam A left, wide\"\n"
                 "click camera4\nclick choose\nchoose \"\u00dcberblick\"\nclick camera1\n"
                 "click play\nwait 61\nkey camera2\nwait 100\nclick view4\nwait 1\nkey camera3\n"
                 "wait 300\nclick camera2\nwait 40\nclick ok\nanswer yes\n");
  const HostRun r =
      kvhost("edit --project p.json --script s.txt --out o --report r.json --edl e.edl "
             "--no-pictures");
  ASSERT_EQ(r.status, 0) << r.err;
  const json report = json::parse(slurp(dir / "r.json"));
  checkEdlAndSummary(report, slurp(dir / "e.edl"), r.out, 30);
  EXPECT_NE(r.out.find("Project 12 (p.json): NTSC, 29.97 fps, timecode 30 NDF\n"),
            std::string::npos)
      << r.out;
  // One insert each for cameras 2 and 3 (the one frame of camera 4 makes none).
  EXPECT_GE(report["storyboard"][report["activeScene"].get<size_t>()]["inserts"].size(), 2u);
}

// A camera chosen once playback has ended or was stopped: the editor stands at frame 0 again
// and the camera replaces the one that started the scene; after a pause it cuts where playback
// paused. The summary says what the editor recorded, and its cuts are the EDL's.
TEST_F(KvhostProgramTest, CameraChosenAfterPlaybackIsWhatTheEditorRecorded) {
  write("p.json", R"({"clips": [{"name": "A", "frames": 30}, {"name": "B", "frames": 30}]})");
  const std::string load = "click choose\nchoose A\nclick camera2\nclick choose\nchoose B\n"
                           "click camera1\nclick play\nwait 10\nclick camera2\nwait 5\n";
  const struct {
    std::string what, script, line;
  } cases[] = {
      {"after the end", "click camera1\nwait 30\nclick camera2\n",
       "  00:00:00:00  camera 2 now starts the scene, replacing camera 1 (button)\n"},
      {"after a stop", "click pause\nclick stop\nkey camera2\n",
       "  00:00:00:00  camera 2 now starts the scene, replacing camera 1 (key)\n"},
      {"the same camera after the end", "wait 30\nclick view1\n",
       "  00:00:00:00  camera 1 starts the scene, as before (view)\n"},
      {"after a pause", "click pause\nclick camera1\n",
       "  00:00:00:15  cut to camera 1 (button)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write("s.txt", load + c.script + "click ok\nanswer yes\n");
    const HostRun r = kvhost("edit --project p.json --script s.txt --out o --report r.json --edl "
                             "e.edl --no-pictures");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.line << "in\n" << r.out;
    checkEdlAndSummary(json::parse(slurp(dir / "r.json")), slurp(dir / "e.edl"), r.out, 25);
  }
}

TEST_F(KvhostProgramTest, ProgressLineOnlyOnATerminal) {
  write("p.json", R"({"clips": [{"name": "A", "frames": 100}, {"name": "B", "frames": 100}]})");
  write("s.txt",
        "click camera1\nclick choose\nchoose A\nclick camera2\nclick choose\nchoose B\n"
        "click camera1\nclick play\nwait 4\nclick camera2\nwait 4\nclick ok\nanswer yes\n");
  const std::string args = "edit --plugin '" KV_PLUGIN
                           "' --project p.json --script s.txt --out o --no-pictures --realtime";
  // To a file: no control characters at all.
  const HostRun file = kvhost(args, false);
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.out.find('\r'), std::string::npos);

  // On a terminal: lines rewritten in place, then cleared before the summary.
  const HostRun terminal = runOnTerminal("'" KV_KVHOST "' " + args);
  const std::string &screen = terminal.out;
  ASSERT_EQ(terminal.status, 0) << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex("\rframe [0-9]+  00:00:00:0[0-9]  camera 2  B")))
      << screen;
  const size_t summary = screen.find("Project 1");
  ASSERT_NE(summary, std::string::npos) << screen;
  // Just before the summary: the line blanked and the cursor back at its start.
  EXPECT_TRUE(std::regex_search(screen.substr(0, summary), std::regex("\r +\r$"))) << screen;
}

// Bad input is one line on stderr naming the file, the line and the problem, with the status.
TEST_F(KvhostProgramTest, ErrorsAreOneLineWithFileLineAndStatus) {
  const std::string clips = R"({"clips": [{"name": "A", "frames": 100}]})";
  write("good.json", clips);
  write("bad.json", "{\"clips\": [\n  {\"name\": \"A\",\n   \"frames\": 10,}\n]}\n");
  write("short.json", "{\"clips\": [\n");
  write("neg.json", "{\"clips\": [\n {\"name\": \"A\", \"frames\": -4}]}");
  write("jump.kvs", "# a comment\n\nclick choose\nchoose A\nclick play\nwait 5\njump 5\n");
  write("nope.kvs", "click choose\n\nchoose \"Nope\"\n");
  write("quote.kvs", "click choose\nchoose \"A\n");
  write("gadget.kvs", "click measure\n");
  write("text.dv", "hello, not a DV stream");
  write("dv.json", "{\"clips\": [\n {\"name\": \"A\", \"frames\": 100, \"dv\": \"text.dv\"}]}");
  const struct {
    std::string args;
    int status;
    std::string message; // the start of the line after "kvhost VERB: "
  } cases[] = {
      {"edit --project good.json --script jump.kvs", 2,
       "kvhost edit: jump.kvs:7: unknown action 'jump'"},
      {"edit --project good.json --script nope.kvs", 2,
       "kvhost edit: nope.kvs:3: choose: the project has no clip \"Nope\""},
      {"edit --project good.json --script quote.kvs", 2,
       "kvhost edit: quote.kvs:2: a quoted name is not closed"},
      {"edit --project good.json --script gadget.kvs --out o", 2,
       "kvhost edit: gadget.kvs:1: click: no gadget 'measure'"},
      {"edit --project bad.json", 2, "kvhost edit: bad.json:3: not valid JSON (syntax error"},
      {"edit --project short.json", 2, "kvhost edit: short.json:2: not valid JSON ("},
      {"edit --project neg.json", 2, "kvhost edit: neg.json:2: clips[0].frames: must lie in"},
      {"edit --project missing.json", 2, "kvhost edit: missing.json: cannot be read"},
      {"edit --script", 2, "kvhost edit: --script needs a file"},
      {"edit --project --script x", 2, "kvhost edit: --project needs a file"},
      {"edit --fast", 2, "kvhost edit: unknown option '--fast' (try kvhost edit --help)"},
      {"edit --realtime=yes", 2, "kvhost edit: --realtime takes no value"},
      {"edit --out o --edl no/such/folder/x.edl", 2,
       "kvhost edit: no/such/folder/x.edl: cannot be written"},
      {"edit --project good.json --script gadget.kvs --out o --edl x.edl", 2,
       "kvhost edit: gadget.kvs:1:"},
      {"edit --project dv.json", 2, "kvhost edit: dv.json:"},
      {"calibrate --frob", 2, "kvhost calibrate: unknown option '--frob'"},
      {"info --host-version", 2, "kvhost info: --host-version needs a value (N)"},
  };
  for (const auto &c : cases) {
    const HostRun r = kvhost(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u)
        << c.args << "\nexpected " << c.message << "\ngot " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
  }
  // A failed session leaves no EDL that could pass for its result.
  EXPECT_FALSE(fs::exists(dir / "x.edl"));
  // Plug-ins that cannot be used: the path and the loader's reason.
  const struct {
    std::string plugin, message;
  } plugins[] = {
      {(dir / "none.so").string(),
       "kvhost edit: cannot load the plug-in " + (dir / "none.so").string() + ": "},
      {KV_OTHER_LIBRARY,
       std::string("kvhost edit: the plug-in ") + KV_OTHER_LIBRARY + " has no GetOperatorInfo"},
  };
  for (const auto &p : plugins) {
    const HostRun r = kvhost("edit --plugin '" + p.plugin + "' --out o", false);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind(p.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// Each verb's help names every option it accepts, and accepts every option its help names.
TEST_F(KvhostProgramTest, HelpOfEachVerbNamesEveryOption) {
  const struct {
    std::string verb;
    std::vector<std::string> options;
  } verbs[] = {
      {"info", {"--plugin", "--host-version"}},
      {"edit",
       {"--project", "--script", "--home", "--out", "--report", "--edl", "--otio", "--fcpxml",
        "--mlt", "--render", "--render-crf", "--render-size", "--render-preset", "--realtime",
        "--no-pictures", "--plugin", "--help-project"}},
      {"calibrate",
       {"--dv", "--script", "--home", "--out", "--report", "--realtime", "--no-pictures",
        "--host-version", "--plugin"}},
  };
  for (const auto &v : verbs) {
    const HostRun help = kvhost(v.verb + " --help", false);
    ASSERT_EQ(help.status, 0) << v.verb;
    std::set<std::string> described;
    for (const std::string &line : linesOf(help.out)) {
      std::smatch m;
      if (std::regex_search(line, m, std::regex("^  (--[a-z-]+)"))) {
        described.insert(m[1]);
      }
    }
    std::set<std::string> expected(v.options.begin(), v.options.end());
    expected.insert("--help");
    EXPECT_EQ(described, expected) << v.verb << " --help:\n" << help.out;
    for (const std::string &option : v.options) {
      const HostRun r = kvhost(v.verb + " " + option + " --fast", false);
      EXPECT_EQ(r.err.find("unknown option '" + option + "'"), std::string::npos) << r.err;
    }
  }
  const HostRun main = kvhost("--help", false);
  ASSERT_EQ(main.status, 0);
  for (const char *verb : {"info", "edit", "calibrate", "validate"}) {
    EXPECT_TRUE(std::regex_search(main.out, std::regex(std::string("\n  ") + verb + " +[a-z]")))
        << verb;
  }
}

// The calibration demo lists the window it confirmed as a picture.
TEST_F(KvhostProgramTest, CalibrateDemoListsItsPictures) {
  const HostRun r = kvhost("calibrate --out o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("picture o/calibration.png\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir / "o/calibration.png"));
}

} // namespace
