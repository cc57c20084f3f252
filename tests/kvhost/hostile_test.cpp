// kvhost under hostile and careless input: files that are not files, nesting and lengths far
// beyond a real project, scripts whose lines the session never reaches, options out of range.
// Each case is the command line, the exit status, the one line on stderr and what stdout must
// show.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/kvhost_run.h"

namespace {

namespace fs = std::filesystem;
using kvtest::HostRun;

// Two short clips and a session that cuts between them and confirms.
const char kTwoClips[] =
    R"({"clips": [{"name": "A", "frames": 100}, {"name": "B", "frames": 100}]})";
const char kCutAndConfirm[] = "click choose\nchoose A\nclick camera2\nclick choose\nchoose B\n"
                              "click camera1\nclick play\nwait 10\nclick camera2\nwait 10\n"
                              "click ok\nanswer yes\n";

struct Case {
  std::string what;   // the fault
  std::string before; // a run before, in the same folder, that must succeed; "" = none
  std::string args;   // kvhost's arguments after the verb's --plugin
  int status;
  std::string err;              // the start of the one line on stderr; "" = nothing on stderr
  std::vector<std::string> out; // texts stdout must hold
  std::string absent = "";      // a file the run must not leave
  std::string small = "";       // a file the run writes, of at most a megabyte
};

class KvhostHostileTest : public kvtest::ScratchFolderTest {
protected:
  KvhostHostileTest() : ScratchFolderTest("kvhost-hostile-") {}

  HostRun kvhost(const std::string &args) const {
    const size_t blank = args.find(' ');
    return runInFolder("'" KV_KVHOST "' " + args.substr(0, blank) + " --plugin '" KV_PLUGIN "'" +
                       (blank == std::string::npos ? "" : args.substr(blank)));
  }

  void check(const Case &c) const {
    SCOPED_TRACE(c.what + ": kvhost " + c.args);
    if (!c.before.empty()) {
      const HostRun first = kvhost(c.before);
      ASSERT_EQ(first.status, 0) << first.err;
    }
    const HostRun r = kvhost(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << "expected " << c.err << "\ngot " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    for (const std::string &text : c.out) {
      EXPECT_NE(r.out.find(text), std::string::npos) << text << "\nnot in\n" << r.out;
    }
    if (!c.absent.empty()) {
      EXPECT_FALSE(fs::exists(dir / c.absent)) << c.absent;
    }
    if (!c.small.empty()) {
      ASSERT_TRUE(fs::exists(dir / c.small)) << c.small;
      EXPECT_LE(fs::file_size(dir / c.small), 1u << 20) << c.small;
    }
  }
};

// Inputs that are not regular files of a sane size, and nesting no project has.
// Long for its table of cases, one row each.
TEST_F(KvhostHostileTest, InputsThatAreNotProjectsOrScripts) {
  write("p.json", kTwoClips);
  write("s.kvs", kCutAndConfirm);
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  {
    std::ofstream big(dir / "big.json", std::ios::binary);
    big << kTwoClips;
  }
  fs::resize_file(dir / "big.json", (16u << 20) + 1); // blanks after the JSON
  // FIFOs where the editor's state file and the calibration file go: the plug-in finds no
  // file it can read, and the host must not wait on them either.
  for (const char *work :
       {"hf/programs/kvartet/scenes001.dat", "hc/programs/kvartet/cameras.dat"}) {
    fs::create_directories((dir / work).parent_path());
    ASSERT_EQ(::mkfifo((dir / work).c_str(), 0600), 0);
  }
  write("deep.json", std::string(40000, '[') + std::string(40000, ']'));
  write("deep2.json", "{\"clips\": [\n" + std::string(40, '[') + std::string(40, ']') + "]}");
  const Case cases[] = {
      {"a directory as the script",
       "",
       "edit --project p.json --script folder",
       2,
       "kvhost edit: folder: cannot be read: is a directory",
       {}},
      {"a directory as the project",
       "",
       "edit --project folder",
       2,
       "kvhost edit: folder: cannot be read: is a directory",
       {}},
      {"a FIFO as the project",
       "",
       "edit --project fifo",
       2,
       "kvhost edit: fifo: cannot be read: is not a regular file (a FIFO)",
       {}},
      {"a FIFO as the script",
       "",
       "edit --project p.json --script fifo",
       2,
       "kvhost edit: fifo: cannot be read: is not a regular file (a FIFO)",
       {}},
      {"a FIFO as a camera's DV",
       "",
       "calibrate --dv 1=fifo",
       2,
       "kvhost calibrate: fifo: cannot be read: is not a regular file (a FIFO)",
       {}},
      {"a FIFO as the editor's state file",
       "",
       "edit --project p.json --script s.kvs --home hf --no-pictures",
       0,
       "",
       {"\nResult: scene 1 of 1 (active)"}},
      {"a FIFO as the calibration file",
       "",
       "calibrate --home hc --no-pictures",
       1,
       "kvhost calibrate: hc/programs/kvartet/cameras.dat was not written",
       {}},
      {"a device as the project",
       "",
       "edit --project /dev/zero",
       2,
       "kvhost edit: /dev/zero: cannot be read: is not a regular file (a device)",
       {}},
      {"a device as the calibration script",
       "",
       "calibrate --script /dev/zero",
       2,
       "kvhost calibrate: /dev/zero: cannot be read: is not a regular file (a device)",
       {}},
      {"a project beyond the size limit",
       "",
       "edit --project big.json",
       2,
       "kvhost edit: big.json: cannot be read: is larger than 16 MB",
       {}},
      {"a missing project",
       "",
       "edit --project none.json",
       2,
       "kvhost edit: none.json: cannot be read: does not exist",
       {}},
      {"nesting 40000 deep",
       "",
       "edit --project deep.json",
       2,
       "kvhost edit: deep.json:1: nested deeper than 32 levels",
       {}},
      {"nesting too deep on a later line",
       "",
       "edit --project deep2.json",
       2,
       "kvhost edit: deep2.json:2: nested deeper than 32 levels",
       {}},
  };
  for (const Case &c : cases) {
    check(c);
  }
}

// Lines of a script the session never reaches, and gadgets the tool's window does not have,
// are errors of the script.
TEST_F(KvhostHostileTest, ScriptLinesThatCannotBeUsed) {
  write("p.json", kTwoClips);
  write("close.kvs", "click choose\nchoose A\nclose\nclick play\n");
  write("twice.kvs", std::string(kCutAndConfirm) + "# confirmed already\nclick ok\n");
  write("answer.kvs", "click choose\nchoose A\nanswer yes\nclose\n");
  write("gadget.kvs", "click choose\nchoose A\nclick measure\n");
  write("calplay.kvs", "click camera1\nclick play\n");
  const Case cases[] = {
      {"an action after the window closed",
       "",
       "edit --project p.json --script close.kvs --no-pictures",
       2,
       "kvhost edit: close.kvs:4: click play: not used: the window had closed before it",
       {"\nSession (close.kvs): 4 actions\n", "\n  not used     line 4: click play\n"}},
      {"a second ok",
       "",
       "edit --project p.json --script twice.kvs --no-pictures",
       2,
       "kvhost edit: twice.kvs:14: click ok: not used: the window had closed before it",
       {}},
      {"an answer nothing asked for",
       "",
       "edit --project p.json --script answer.kvs --no-pictures",
       2,
       "kvhost edit: answer.kvs:3: answer yes: not used: no requester asked for it",
       {}},
      {"an editor gadget that does not exist",
       "",
       "edit --project p.json --script gadget.kvs",
       2,
       "kvhost edit: gadget.kvs:3: click: no gadget 'measure' in this tool's window (choose, "
       "clear, play, pause, stop, camera1, camera2, camera3, camera4, view1, view2, view3, view4, "
       "ok, cancel)",
       {}},
      {"a calibration gadget that does not exist",
       "",
       "calibrate --script calplay.kvs",
       2,
       "kvhost calibrate: calplay.kvs:2: click: no gadget 'play' in this tool's window (camera1, "
       "camera2, camera3, camera4, measure, clear, clearall, ok, cancel)",
       {}},
  };
  for (const Case &c : cases) {
    check(c);
  }
}

// Ids at the ends of their range, and a clip of ten million frames with fifty thousand gaps.
TEST_F(KvhostHostileTest, ProjectsAtTheLimits) {
  write("ids.json", R"({"clips": [{"name": "Max", "id": 4294967295, "frames": 100},
    {"name": "Free", "frames": 100}, {"name": "Low", "id": 65536, "frames": 100}]})");
  write("load.kvs", "click choose\nchoose Max\nclick camera2\nclick choose\nchoose Free\n"
                    "click camera3\nclick choose\nchoose Low\nclick camera1\nclick ok\n");
  // The second session finds its cameras in the state file: camera 2 must still hold "Free".
  write("again.kvs", "click play\nwait 10\nclick camera2\nwait 10\nclick ok\nanswer yes\n");
  std::string gaps;
  for (int k = 0; k < 50000; ++k) {
    gaps += (k == 0 ? "" : ",") + std::string("[") + std::to_string(k * 200 + 100) + "," +
            std::to_string(k * 200 + 100) + "]";
  }
  write("long.json", R"({"clips": [{"name": "A", "frames": 10000000, "gaps": [)" + gaps +
                         R"(]}, {"name": "B", "frames": 10000000}]})");
  write("long.kvs", kCutAndConfirm);
  const Case cases[] = {
      {"a clip without an id after the largest id",
       "edit --project ids.json --script load.kvs --home h --no-pictures",
       "edit --project ids.json --script again.kvs --home h --no-pictures",
       0,
       "",
       {"(100 frames), 1 insert\n",
        "\n  setup        camera 1 \"Max\" (state file), camera 2 \"Free\" (state file)\n"}},
      {"fifty thousand gaps in a long clip",
       "",
       "edit --project long.json --script long.kvs --no-pictures --report r.json",
       0,
       "",
       {"no picture 00:00:04:00-00:00:04:01, 00:00:12:00-00:00:12:01, 00:00:20:00-00:00:20:01 and "
        "49997 more\n"}},
  };
  for (const Case &c : cases) {
    check(c);
  }
}

// Sessions that fail or build nothing say so in one line, and hand on nothing that could pass
// for a result; numbers on the command line stay in their range.
// Long for its table of cases, one row each.
TEST_F(KvhostHostileTest, FailuresAndResultsAreToldAsTheyAre) {
  write("p.json", kTwoClips);
  write("scene.json", R"({"project": 3, "clips": [{"name": "A", "frames": 100}],
    "storyboard": [{"clip": "A"}], "activeScene": 0})");
  write("old.json", R"({"clips": [{"name": "A", "frames": 100}], "hostVersion": 900})");
  write("cut.kvs", kCutAndConfirm);
  write("close.kvs", "click choose\nchoose A\nclose\n");
  write("one.kvs", "click choose\nchoose A\nclick play\nwait 10\nclick ok\n");
  write("stop.kvs", "click choose\nchoose A\nclick play\nwait 5\nclose\nclose\n");
  write("names.json", R"({"clips": [{"name": "\u00dcberblick", "frames": 100},
    {"name": "\u5ba2\u5e2d", "frames": 100}, {"name": "A", "frames": 100}]})");
  write("names.kvs", "close\n");
  // A foreign file in the editor's work folder, and a damaged calibration file.
  fs::create_directories(dir / "h/programs/kvartet");
  std::ofstream(dir / "h/programs/kvartet/scenes008.dat", std::ios::binary) << "FORM";
  fs::resize_file(dir / "h/programs/kvartet/scenes008.dat", 200u << 20);
  fs::create_directories(dir / "d/programs/kvartet");
  std::ofstream(dir / "d/programs/kvartet/cameras.dat", std::ios::binary)
      << std::string("FORM\0\0\0\xff"
                     "MCCLMCCV\0\0\0\x20"
                     "abc",
                     23);
  // A work folder that cannot be made: a file stands where it would go.
  fs::create_directories(dir / "ro/programs");
  std::ofstream(dir / "ro/programs/kvartet") << "in the way";
  const Case cases[] = {
      {"an EDL after the window closed without a result",
       "",
       "edit --project scene.json --script close.kvs --edl e.edl --no-pictures",
       1,
       "kvhost edit: e.edl: the session built no result to export",
       {"\nResult: none built in this session; the storyboard has 1 scene, scene 1 active\n"},
       "e.edl"},
      {"an EDL after a confirm with one cut point",
       "",
       "edit --project scene.json --script one.kvs --edl e.edl --no-pictures",
       1,
       "kvhost edit: e.edl: the session built no result to export",
       {},
       "e.edl"},
      {"a report beside a foreign 200 MB file",
       "",
       "edit --project p.json --script cut.kvs --home h --report r.json --no-pictures",
       0,
       "",
       {"  state     h/programs/kvartet/scenes001.dat\n"},
       "",
       "r.json"},
      {"a host version the plug-in refuses",
       "",
       "edit --project old.json --script names.kvs",
       1,
       "kvhost edit: the plug-in " KV_PLUGIN " refuses host version 900 (it takes versions from ",
       {}},
      {"a damaged calibration file",
       "",
       "calibrate --home d --no-pictures",
       1,
       "kvhost calibrate: the calibration ended with result -1: d/programs/kvartet/cameras.dat is "
       "not a calibration file it can read",
       {}},
      {"a calibration whose file cannot be written",
       "",
       "calibrate --home ro --no-pictures",
       1,
       "kvhost calibrate: ro/programs/kvartet/cameras.dat was not written; the plug-in logged ",
       {}},
      {"an endless timeout",
       "",
       "validate --timeout inf",
       2,
       "kvhost validate: --timeout takes seconds from 0.001 to 86400, not 'inf'",
       {}},
      {"a timeout beyond a day",
       "",
       "validate --timeout 1e7",
       2,
       "kvhost validate: --timeout takes seconds from 0.001 to 86400, not '1e7'",
       {}},
      {"a host version beyond 32 bits",
       "",
       "info --host-version 99999999999",
       2,
       "kvhost info: --host-version takes a number from -2147483648 to 2147483647",
       {}},
      {"a close during playback",
       "",
       "edit --project p.json --script stop.kvs --no-pictures",
       0,
       "",
       {"  00:00:00:05  close: stops playback\n", "  00:00:00:05  close the window\n"}},
      {"names wider or narrower than their bytes",
       "",
       "edit --project names.json --script names.kvs --no-pictures",
       0,
       "",
       {"\n  \u00dcberblick  ", "\n  \u5ba2\u5e2d       ", "\n  A          "}},
  };
  for (const Case &c : cases) {
    check(c);
  }
}

// In real time a wait still counts frames of playback, not wall-clock time: the same script
// cuts the same cameras in the same order, each cut at the frame it waited for or, when the
// machine is busy, as many frames later as the engine played before the operator took the
// click (the engine's clock does not wait for anyone), never before.
TEST_F(KvhostHostileTest, RealTimeWaitsAreFramesOfPlayback) {
  write("p.json", kTwoClips);
  std::string script = "click choose\nchoose A\nclick camera2\nclick choose\nchoose B\n"
                       "click camera1\nclick play\n";
  for (int k = 0; k < 6; ++k) {
    script += "wait " + std::to_string(3 + k) + "\nclick camera" + std::to_string(k % 2 + 1) + "\n";
  }
  write("s.kvs", script + "wait 2\nclick ok\nanswer yes\n");
  const std::string args = "edit --project p.json --script s.kvs --no-pictures --report ";
  ASSERT_EQ(kvhost(args + "plain.json").status, 0);
  const HostRun r = kvhost(args + "real.json --realtime");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto storyboard = [this](const char *name) {
    return nlohmann::json::parse(kvtest::slurp(dir / name))["storyboard"];
  };
  const nlohmann::json real = storyboard("real.json"), plain = storyboard("plain.json");
  ASSERT_EQ(real.size(), plain.size());
  ASSERT_EQ(real[0]["inserts"].size(), plain[0]["inserts"].size()) << real << "\n" << plain;
  for (size_t k = 0; k < plain[0]["inserts"].size(); ++k) {
    SCOPED_TRACE("insert " + std::to_string(k + 1));
    const nlohmann::json &r = real[0]["inserts"][k], &p = plain[0]["inserts"][k];
    EXPECT_EQ(r["source"], p["source"]);
    EXPECT_GE(r["at"].get<int>(), p["at"].get<int>());
    // A busy machine delays a click by a few frames, not by a wait of its own.
    EXPECT_LE(r["at"].get<int>(), p["at"].get<int>() + 10);
  }
}

} // namespace
