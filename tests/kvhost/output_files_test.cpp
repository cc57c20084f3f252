// kvhost's output files in awkward places: on the session's own inputs, two on one file,
// through links, in folders that cannot take them, beside a planted link, under a file size
// limit, interrupted, and two programs rendering one file at once. Each case gives the command
// line, the exit status, the one line on stderr, and every file of the folder afterwards: those
// the case names as written, and all others byte for byte as they were.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/kvhost_run.h"
#include "../support/peer_tools.h"

namespace {

namespace fs = std::filesystem;
using kvtest::HostRun;
using kvtest::slurp;

bool haveTool(const char *name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Two clips with footage of 100 frames, cut once: the result is 100 frames.
const char kProject[] =
    R"({"clips": [{"name": "A", "media": "a.mp4"}, {"name": "B", "media": "b.mp4"}]})";
const char kScript[] = "click choose\nchoose A\nclick camera2\nclick choose\nchoose B\n"
                       "click camera1\nclick play\nwait 10\nclick camera2\nwait 10\n"
                       "click ok\nanswer yes\n";
const char kEdit[] = "edit --project p.json --script s.kvs --out o --home h --no-pictures ";
constexpr int kResultFrames = 100;

// What the case expects of a file it writes: "video" (ffprobe reads the result's frames),
// "json" (a JSON parser reads it), "synced" (a project whose clips have their trimIn), "edl"
// (an edit decision list).
struct Case {
  std::string what;
  std::string setup; // shell commands run in the folder first; "" = none
  std::string args;  // kvhost's arguments, the verb first
  int status;
  std::string err;                              // the start of the one line on stderr; "" = none
  std::map<std::string, std::string> made = {}; // files written, by path in the folder
  int sizeLimit = 0;                            // ulimit -f (512-byte blocks); 0 = none
  bool unprivileged = false;                    // run as an ordinary user, also by root
};

class OutputFilesTest : public kvtest::ScratchFolderTest {
protected:
  OutputFilesTest() : ScratchFolderTest("kvhost-outputs-") {}

  void SetUp() override {
    kvtest::ScratchFolderTest::SetUp();
    if (!haveTool("ffmpeg") || !haveTool("ffprobe")) {
      KV_PEER_MISSING("ffmpeg or ffprobe is missing");
    }
    // Sound in bursts, B's half a second later than A's, so that sync --audio lines them up.
    ASSERT_EQ(shell("ffmpeg -v error -f lavfi -i 'aevalsrc=(random(0)-0.5)*gt(sin(2*PI*1.3*t)+"
                    "sin(2*PI*0.71*t+1)\\,0.6):s=48000:d=5' sound.wav"),
              0);
    for (const char *clip : {"a -ss 0", "b -ss 0.5"}) {
      const std::string name(clip, 1);
      ASSERT_EQ(shell("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=4 " +
                      std::string(clip + 2) + " -i sound.wav -t 4 -c:v libx264 -c:a aac " + name +
                      ".mp4"),
                0);
    }
    footage_ = {slurp(dir / "a.mp4"), slurp(dir / "b.mp4")};
    restore();
  }

  // The fixture as a case starts from it: the footage, project and script, an empty --out,
  // nothing else (the host's home is kept).
  void restore() const {
    for (const auto &entry : fs::directory_iterator(dir)) {
      if (entry.path().filename() != "h") {
        fs::remove_all(entry.path());
      }
    }
    write("a.mp4", footage_[0]);
    write("b.mp4", footage_[1]);
    write("p.json", kProject);
    write("s.kvs", kScript);
    fs::create_directories(dir / "o");
    fs::create_directories(dir / "h");
  }
  std::vector<std::string> footage_;

  int shell(const std::string &commands) const {
    return std::system(("cd '" + dir.string() + "' && " + commands).c_str());
  }

  std::string commandLine(const std::string &args) const {
    const size_t blank = args.find(' ');
    const std::string verb = args.substr(0, blank);
    return "'" KV_KVHOST "' " + verb + (verb == "sync" ? "" : " --plugin '" KV_PLUGIN "'") +
           (blank == std::string::npos ? "" : args.substr(blank));
  }

  // Every entry of the folder but the run's own output and the host's home: a file's bytes, a
  // link's target ("-> target"), a folder ("folder").
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
      const std::string name = it->path().lexically_relative(dir).string();
      if (name == "h" || name == "stdout.txt" || name == "stderr.txt") {
        it.disable_recursion_pending();
        continue;
      }
      const fs::file_status st = it->symlink_status();
      entries[name] = fs::is_symlink(st)     ? "-> " + fs::read_symlink(it->path()).string()
                      : fs::is_directory(st) ? "folder"
                                             : slurp(it->path());
    }
    return entries;
  }

  int videoFrames(const std::string &file) const {
    const std::string out = (dir / "frames.count").string();
    shell("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
          "stream=nb_read_frames -of csv=p=0 '" +
          file + "' >'" + out + "' 2>/dev/null");
    const std::string text = slurp(out);
    fs::remove(out);
    return text.empty() ? -1 : std::atoi(text.c_str());
  }

  void expectMade(const std::string &path, const std::string &kind,
                  const std::map<std::string, std::string> &after) const {
    SCOPED_TRACE(path);
    ASSERT_TRUE(after.count(path)) << "not written";
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dir / path))) << "not a plain file";
    const std::string &bytes = after.at(path);
    if (kind == "video") {
      EXPECT_EQ(videoFrames(path), kResultFrames);
    } else if (kind == "json") {
      EXPECT_TRUE(nlohmann::json::accept(bytes)) << bytes.substr(0, 200);
    } else if (kind == "synced") {
      const nlohmann::json project = nlohmann::json::parse(bytes, nullptr, false);
      ASSERT_TRUE(project.is_object()) << bytes.substr(0, 200);
      for (const nlohmann::json &clip : project["clips"]) {
        EXPECT_TRUE(clip.contains("trimIn")) << clip.dump();
      }
      EXPECT_EQ(project["clips"].size(), 2u);
    } else if (kind == "edl") {
      EXPECT_EQ(bytes.rfind("TITLE:", 0), 0u) << bytes.substr(0, 200);
    } else {
      ADD_FAILURE() << "unknown kind " << kind;
    }
  }

  // Whether an ordinary user can run this build's kvhost at all: not one built in a folder
  // only root may enter (/root, as in a fresh machine's first checkout).
  static bool ordinaryUserRunsKvhost() {
    static const bool runs =
        std::system("setpriv --reuid=65534 --regid=65534 --clear-groups '" KV_KVHOST
                    "' --help >/dev/null 2>&1") == 0;
    return runs;
  }

  void check(const Case &c) {
    SCOPED_TRACE(c.what + ": kvhost " + c.args);
    if (c.unprivileged && geteuid() == 0 && !ordinaryUserRunsKvhost()) {
      std::printf("[   NOTE   ] not run, as no ordinary user can run %s: %s\n", KV_KVHOST,
                  c.what.c_str());
      return;
    }
    if (!c.setup.empty()) {
      ASSERT_EQ(shell(c.setup), 0) << c.setup;
    }
    const std::map<std::string, std::string> before = tree();
    std::string prefix =
        c.sizeLimit == 0 ? "" : "trap '' XFSZ; ulimit -f " + std::to_string(c.sizeLimit) + "; ";
    if (c.unprivileged && geteuid() == 0) {
      prefix += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    if (c.args.rfind("live", 0) == 0) {
      // Refused before kvhost looks for a display at all.
      prefix += "env -u DISPLAY -u WAYLAND_DISPLAY ";
    }
    const HostRun r = runInFolder(prefix + commandLine(c.args));
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << "expected " << c.err << "\ngot " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    if (c.status == 2) {
      EXPECT_EQ(r.out, "") << "the session ran";
    }
    const std::map<std::string, std::string> after = tree();
    for (const auto &[path, kind] : c.made) {
      expectMade(path, kind, after);
    }
    for (const auto &[path, bytes] : after) {
      if (c.made.count(path) == 0) {
        EXPECT_TRUE(before.count(path)) << "left behind: " << path;
      }
    }
    for (const auto &[path, bytes] : before) {
      if (c.made.count(path) == 0) {
        ASSERT_TRUE(after.count(path)) << "gone: " << path;
        EXPECT_TRUE(after.at(path) == bytes)
            << "changed: " << path << " (" << bytes.size() << " bytes before, "
            << after.at(path).size() << " after)";
      }
    }
    restore();
  }
};

// An output is refused before the session starts, with the folder left as it was, when it
// would replace what the session reads (also through a symbolic or hard link), when two
// outputs name one file, when its folder cannot take it, or when the render's format is not
// one kvhost writes. Long for its table of cases, one row each.
TEST_F(OutputFilesTest, RefusedBeforeTheSessionStarts) {
  const Case cases[] = {
      {"the render onto a clip's footage", "", std::string(kEdit) + "--render a.mp4", 2,
       "kvhost edit: --render a.mp4: is clip \"A\"'s footage (a.mp4), which the session reads"},
      {"the OTIO onto a clip's footage", "", std::string(kEdit) + "--otio b.mp4", 2,
       "kvhost edit: --otio b.mp4: is clip \"B\"'s footage (b.mp4)"},
      {"a link to the footage", "ln -s a.mp4 lnk.mp4", std::string(kEdit) + "--edl lnk.mp4", 2,
       "kvhost edit: --edl lnk.mp4: is clip \"A\"'s footage (a.mp4)"},
      {"a hard link to the footage", "ln b.mp4 hard.mp4", std::string(kEdit) + "--fcpxml hard.mp4",
       2, "kvhost edit: --fcpxml hard.mp4: is clip \"B\"'s footage (b.mp4)"},
      {"the report onto the project", "", std::string(kEdit) + "--report p.json", 2,
       "kvhost edit: --report p.json: is the project (p.json)"},
      {"the EDL onto the script", "", std::string(kEdit) + "--edl s.kvs", 2,
       "kvhost edit: --edl s.kvs: is the script (s.kvs)"},
      {"the report onto the editor's state file", "",
       std::string(kEdit) + "--report h/programs/kvartet/scenes001.dat", 2,
       "kvhost edit: --report h/programs/kvartet/scenes001.dat: is the editor's state file"},
      {"the report onto a picture", "",
       "edit --project p.json --script s.kvs --out o --home h --report o/timeline.png", 2,
       "kvhost edit: --report o/timeline.png: is the picture o/timeline.png the session writes"},
      {"a render and an EDL on one file", "", std::string(kEdit) + "--render x.mp4 --edl x.mp4", 2,
       "kvhost edit: --render x.mp4: is the file of --edl x.mp4 too"},
      {"three outputs on one file", "", std::string(kEdit) + "--report x --edl x --otio x", 2,
       "kvhost edit: --edl x: is the file of --report x too"},
      {"one file by two names", "", std::string(kEdit) + "--otio ./y.otio --fcpxml y.otio", 2,
       "kvhost edit: --fcpxml y.otio: is the file of --otio ./y.otio too"},
      {"an unknown render extension", "", std::string(kEdit) + "--render r.avi", 2,
       "kvhost edit: r.avi: unknown extension \".avi\""},
      {"a folder that does not exist", "", std::string(kEdit) + "--report no/such/r.json", 2,
       "kvhost edit: no/such/r.json: cannot be written: its folder no/such does not exist"},
      {"a folder that is a file", "echo x > plain", std::string(kEdit) + "--edl plain/e.edl", 2,
       "kvhost edit: plain/e.edl: cannot be written: plain is not a folder"},
      // As root every folder takes a file: this one is tried as an ordinary user.
      {"a folder that takes no file",
       "mkdir ro && chmod 555 ro",
       std::string(kEdit) + "--otio ro/t.otio",
       2,
       "kvhost edit: ro/t.otio: cannot be written: Permission denied",
       {},
       0,
       true},
      {"pictures into a folder that takes no file",
       "mkdir ro && chmod 555 ro",
       "edit --project p.json --script s.kvs --out ro --home h",
       2,
       "kvhost edit: ro/editor.png: cannot be written: Permission denied",
       {},
       0,
       true},
      {"a recorded script nowhere to go, before the window opens", "",
       "live --out o --home h --record-script no/such/rec.kvs", 2,
       "kvhost live: no/such/rec.kvs: cannot be written: its folder no/such does not exist"},
      {"live's render onto its footage", "",
       "live --out o --home h --project p.json --render b.mp4", 2,
       "kvhost live: --render b.mp4: is clip \"B\"'s footage (b.mp4)"},
      {"the calibration's report onto its script", "printf 'click ok\\n' > c.kvs",
       "calibrate --script c.kvs --report c.kvs --out o --home h --no-pictures", 2,
       "kvhost calibrate: --report c.kvs: is the script (c.kvs)"},
      {"the synced project onto a clip's footage", "", "sync --project p.json --audio --out a.mp4",
       2, "kvhost sync: --out a.mp4: is clip \"A\"'s footage (a.mp4)"},
  };
  for (const Case &c : cases) {
    check(c);
  }
}

// Outputs are written beside and renamed: through a link to its target, never through a
// planted temporary's name, and a write that fails keeps the old file and leaves no temporary.
TEST_F(OutputFilesTest, WrittenWholeBesideTheirTarget) {
  const Case cases[] = {
      {"a planted link where a fixed temporary would be",
       "echo VICTIM > victim && ln -s victim r.mp4.part",
       std::string(kEdit) + "--render r.mp4",
       0,
       "",
       {{"r.mp4", "video"}}},
      {"every output through a link to its target",
       "mkdir real && echo OLD > real/v.mp4 && ln -s real/v.mp4 v.mp4 && echo OLD > real/e.edl "
       "&& ln -s real/e.edl e.edl && ln -s real/r.json r.json",
       std::string(kEdit) + "--render v.mp4 --edl e.edl --report r.json",
       0,
       "",
       {{"real/v.mp4", "video"}, {"real/e.edl", "edl"}, {"real/r.json", "json"}}},
      {"the OTIO beyond the file size limit",
       "echo OLD > r.otio",
       std::string(kEdit) + "--edl r.edl --otio r.otio",
       1,
       "kvhost edit: r.otio: cannot be written (File too large)",
       {{"r.edl", "edl"}},
       2},
      {"the report beyond the file size limit",
       "echo OLD > rep.json",
       std::string(kEdit) + "--report rep.json",
       1,
       "kvhost edit: rep.json: cannot be written (File too large)",
       {},
       1},
      {"the synced project onto its own project",
       "",
       "sync --project p.json --audio --out p.json",
       0,
       "",
       {{"p.json", "synced"}}},
      {"the synced project beyond the file size limit onto its own project",
       // Large enough that the synced project passes the limit, which the sound's envelopes
       // (16 KB a clip) stay under.
       "python3 -c 'print(\"{\\\"clips\\\": [{\\\"name\\\": \\\"A\\\", \\\"media\\\": "
       "\\\"a.mp4\\\", \\\"gaps\\\": [\" + \",\".join([\"[1, 1]\"] * 6000) + \"]}, "
       "{\\\"name\\\": \\\"B\\\", \\\"media\\\": \\\"b.mp4\\\"}]}\")' > p.json",
       "sync --project p.json --audio --out p.json",
       2,
       "kvhost sync: p.json: cannot be written (File too large)",
       {},
       64},
      {"the render beyond the file size limit",
       "echo OLD > r.mp4",
       std::string(kEdit) + "--render r.mp4",
       1,
       "kvhost edit: r.mp4: cannot be written (File too large)",
       {},
       2},
  };
  for (const Case &c : cases) {
    check(c);
  }
}

// Two sessions rendering one file at once each write a temporary of their own: both succeed,
// and the file is one whole render, not a mix of the two.
TEST_F(OutputFilesTest, TwoRendersOfOneFileAtOnce) {
  const std::string one = commandLine(std::string(kEdit) + "--render r.mp4");
  runInFolder("{ (" + one + " >one.out 2>one.err; echo $? >one.status) & (" + one +
              " >two.out 2>two.err; echo $? >two.status) & wait; }");
  EXPECT_EQ(slurp(dir / "one.status"), "0\n") << slurp(dir / "one.err");
  EXPECT_EQ(slurp(dir / "two.status"), "0\n") << slurp(dir / "two.err");
  EXPECT_EQ(videoFrames("r.mp4"), kResultFrames);
  // ffmpeg reads it to the end without a broken packet.
  EXPECT_EQ(shell("ffmpeg -v error -xerror -i r.mp4 -f null - 2>decode.err"), 0)
      << slurp(dir / "decode.err");
  for (const auto &entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
  }
}

// Ctrl-C or SIGTERM in the middle of a render ends kvhost and removes its temporary; the old
// file stays as it was.
TEST_F(OutputFilesTest, InterruptedRenderLeavesTheOldFile) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    write("r.mp4", "OLD");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string command = "cd '" + dir.string() + "' && exec " +
                                  commandLine(std::string(kEdit) + "--render r.mp4") +
                                  " >/dev/null 2>&1";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    // Waits for the render's temporary to fill (the check before the session makes an empty
    // one and removes it), or for kvhost to end without one.
    bool rendering = false;
    int raw = 0;
    bool ended = false;
    for (int tries = 0; tries < 60000 && !rendering && !ended; ++tries) {
      for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        std::error_code gone;
        const uintmax_t size = fs::file_size(entry.path(), gone);
        rendering = rendering || (name.rfind("r.mp4.", 0) == 0 &&
                                  name.find("part") != std::string::npos && !gone && size > 0);
      }
      ended = !rendering && waitpid(pid, &raw, WNOHANG) == pid;
      if (!rendering && !ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ASSERT_TRUE(rendering) << "kvhost ended before it rendered";
    kill(pid, signal);
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal) << raw;
    EXPECT_EQ(slurp(dir / "r.mp4"), "OLD");
    for (const auto &entry : fs::directory_iterator(dir)) {
      EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
    }
  }
}

} // namespace
