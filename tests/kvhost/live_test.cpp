// kvhost live on a virtual display (Xvfb), driven as a person would drive it, with xdotool:
// the clips loaded through the requester, playback, cuts by key and by a click on a view, a
// pause and the confirm. The result must be the cuts the recorded script says, the recorded
// script must replay to the same storyboard, and the window must show the screen exactly as
// the pictures draw it. No timing is asserted: what happens when is read from the script.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

#include "kvhost_run.h"
#include "peer_tools.h"

namespace {

bool haveTool(const std::string &name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

Image readPng(const std::string &path) {
  Image image;
  int channels = 0;
  unsigned char *data = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3);
  if (data != nullptr) {
    image.rgb.assign(data, data + static_cast<size_t>(image.width) * image.height * 3);
    stbi_image_free(data);
  }
  return image;
}

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

class LiveProgramTest : public kvtest::ScratchFolderTest {
protected:
  LiveProgramTest() : kvtest::ScratchFolderTest("kvlive-") {}

  void SetUp() override {
    kvtest::ScratchFolderTest::SetUp();
    for (const char *tool : {"Xvfb", "xdotool", "import"}) {
      if (!haveTool(tool)) {
        KV_PEER_MISSING(std::string(tool) + " is not installed (xvfb, xdotool, imagemagick)");
      }
    }
    startDisplay();
  }

  void TearDown() override {
    if (program_ > 0) {
      kill(program_, SIGKILL);
      waitpid(program_, nullptr, 0);
    }
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
    kvtest::ScratchFolderTest::TearDown();
  }

  // A display of its own, large enough for the window at its full size.
  void startDisplay() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb_ = fork();
    if (xvfb_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten",
             "tcp", "-noreset", static_cast<char *>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;
  }

  // Starts kvhost live in the folder with the trace the window keeps for tests. Its sound goes
  // to SDL's silent driver unless `environment` names another (NAME=VALUE each).
  void startLive(const std::string &options, const std::vector<std::string> &environment = {}) {
    program_ = fork();
    if (program_ == 0) {
      setenv("DISPLAY", display_.c_str(), 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      for (const std::string &e : environment) {
        const size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
      setenv("KV_LIVE_TRACE", (dir / "trace.txt").c_str(), 1);
      const std::string command = "cd '" + dir.string() + "' && exec " KV_KVHOST " live " +
                                  options + " >stdout.txt 2>stderr.txt";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
  }

  // Waits until the trace has `line` for the n-th time (1 = the first); false when the program
  // ended or a long time passed first (a generous limit: sanitizer builds are slow).
  bool waitFor(const std::string &line, int n = 1) {
    for (int tries = 0; tries < 3000; ++tries) {
      int seen = 0;
      for (const std::string &l : linesOf(kvtest::slurp(dir / "trace.txt"))) {
        seen += l == line ? 1 : 0;
      }
      if (seen >= n) {
        return true;
      }
      if (exited()) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Waits until a line of the trace after line `from` (0-based) matches; returns its index,
  // -1 when the program ended or a long time passed first.
  int waitForMatch(const std::function<bool(const std::string &)> &match, int from = -1) {
    for (int tries = 0; tries < 3000; ++tries) {
      const std::vector<std::string> lines = linesOf(kvtest::slurp(dir / "trace.txt"));
      for (int i = from + 1; i < static_cast<int>(lines.size()); ++i) {
        if (match(lines[static_cast<size_t>(i)])) {
          return i;
        }
      }
      if (exited()) {
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  bool exited() {
    if (program_ <= 0) {
      return true;
    }
    int raw = 0;
    if (waitpid(program_, &raw, WNOHANG) == program_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      program_ = 0;
      return true;
    }
    return false;
  }

  int waitForExit() {
    for (int tries = 0; tries < 2400 && !exited(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return exited() ? status_ : -2;
  }

  std::string window() {
    run("xdotool search --name 'kvhost live' > window.txt");
    std::istringstream in(kvtest::slurp(dir / "window.txt"));
    std::string id;
    in >> id;
    return id;
  }

  // A command line on the test's display, in the folder.
  void run(const std::string &command) {
    const std::string line = "cd '" + dir.string() + "' && DISPLAY=" + display_ + " " + command;
    EXPECT_EQ(std::system(line.c_str()), 0) << command;
  }

  void key(const std::string &name) { run("xdotool key --window " + window_ + " " + name); }

  // A key that ends the session: only its press. The window closes on the press, and the
  // release that `xdotool key` sends a moment later would go to a window that is gone (an X
  // error, whenever the program is quicker than xdotool).
  void lastKey(const std::string &name) { run("xdotool keydown --window " + window_ + " " + name); }

  // Clicks the middle of a gadget where the trace says the window shows it.
  void click(const std::string &gadget) {
    int x = -1, y = -1;
    for (const std::string &l : linesOf(kvtest::slurp(dir / "trace.txt"))) {
      std::istringstream in(l);
      std::string word, name;
      int gx = 0, gy = 0, gw = 0, gh = 0;
      if (in >> word >> name >> gx >> gy >> gw >> gh && word == "gadget" && name == gadget) {
        x = gx + gw / 2;
        y = gy + gh / 2;
      }
    }
    ASSERT_GE(x, 0) << "no gadget " << gadget << " in the trace";
    run("xdotool mousemove --window " + window_ + " " + std::to_string(x) + " " +
        std::to_string(y) + " click 1");
  }

  static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  std::string display_;
  std::string window_;
  pid_t xvfb_ = 0;
  pid_t program_ = 0;
  int status_ = -1;
};

// Long: one person's whole session, driven step by step, then its replay.
TEST_F(LiveProgramTest, PersonCutsFourCamerasAndTheRecordedScriptReplaysIt) {
  startLive("--record-script rec.kvs --report live.json --out out");
  ASSERT_TRUE(waitFor("ready")) << kvtest::slurp(dir / "stderr.txt");
  window_ = window();
  ASSERT_FALSE(window_.empty());

  const char *clips[] = {"Stage left", "Stage right", "Audience", "Close up"};
  for (int k = 1; k <= 4; ++k) {
    if (k > 1) {
      click("camera" + std::to_string(k));
      ASSERT_TRUE(waitFor("action click camera" + std::to_string(k)));
    }
    click("choose");
    ASSERT_TRUE(waitFor("requester scene", k));
    for (int down = 1; down < k; ++down) {
      key("Down");
    }
    key("Return");
    ASSERT_TRUE(waitFor("action choose \"" + std::string(clips[k - 1]) + "\""));
  }
  click("camera1");
  ASSERT_TRUE(waitFor("action click camera1"));

  // The window against the pictures' own drawing of the same screen (F2 writes it).
  key("F2");
  ASSERT_TRUE(waitFor("action snapshot live-1"));
  run("import -window " + window_ + " window.png");
  const Image shown = readPng((dir / "window.png").string());
  const Image drawn = readPng((dir / "out" / "live-1.png").string());
  ASSERT_EQ(drawn.width, 1280);
  ASSERT_EQ(shown.width, drawn.width);
  ASSERT_GE(shown.height, drawn.height); // the status strip lies below the screen
  size_t differing = 0;
  for (int y = 0; y < drawn.height; ++y) {
    const size_t row = static_cast<size_t>(y) * drawn.width * 3;
    for (size_t i = 0; i < static_cast<size_t>(drawn.width) * 3; ++i) {
      differing += shown.rgb[row + i] != drawn.rgb[row + i] ? 1 : 0;
    }
  }
  EXPECT_EQ(differing, 0u) << "bytes of the window that differ from the screen's picture";

  key("space");
  ASSERT_TRUE(waitFor("action click play"));
  pause(1000);
  key("2");
  ASSERT_TRUE(waitFor("action key camera2"));
  pause(500);
  click("view3");
  ASSERT_TRUE(waitFor("action click view3"));
  pause(500);
  key("4");
  ASSERT_TRUE(waitFor("action key camera4"));
  pause(300);
  key("space");
  ASSERT_TRUE(waitFor("action click pause"));
  key("Return");
  ASSERT_TRUE(waitFor("requester text"));
  lastKey("Return");
  ASSERT_TRUE(waitFor("action answer yes"));
  ASSERT_EQ(waitForExit(), 0) << kvtest::slurp(dir / "stderr.txt");

  // Where the cuts are, by the recorded script: the frames waited since play.
  std::map<std::string, int> cutAt;
  int frame = -1;
  for (const std::string &line : linesOf(kvtest::slurp(dir / "rec.kvs"))) {
    if (line == "click play") {
      frame = 0;
    } else if (line.rfind("wait ", 0) == 0 && frame >= 0) {
      frame += std::stoi(line.substr(5));
    } else if (line == "key camera2" || line == "click view3" || line == "key camera4") {
      cutAt[line] = frame;
    }
  }
  ASSERT_EQ(cutAt.size(), 3u) << kvtest::slurp(dir / "rec.kvs");
  const nlohmann::json live = nlohmann::json::parse(kvtest::slurp(dir / "live.json"));
  const nlohmann::json &inserts = live["storyboard"].back()["inserts"];
  ASSERT_EQ(inserts.size(), 3u) << live["storyboard"].dump();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Stage right", "key camera2"}, {"Audience", "click view3"}, {"Close up", "key camera4"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(inserts[i]["source"], expected[i].first);
    EXPECT_EQ(inserts[i]["at"], cutAt[expected[i].second]) << expected[i].second;
  }
  EXPECT_NE(kvtest::slurp(dir / "stdout.txt").find("Live window:"), std::string::npos);

  // A cut while playing costs no picture of its own, which would take the next frame's time:
  // the changed buttons show with the next frame (unless the window had waited long for one).
  int cutsSeen = 0;
  bool afterCut = false;
  int32_t lastPicture = -1;
  for (const std::string &line : linesOf(kvtest::slurp(dir / "trace.txt"))) {
    if (line == "action key camera2" || line == "action click view3" ||
        line == "action key camera4") {
      afterCut = true;
      ++cutsSeen;
    } else if (line.rfind("picture ", 0) == 0) {
      std::istringstream fields(line.substr(8));
      int32_t position = -1;
      uint32_t ticks = 0;
      std::string why;
      fields >> position >> ticks >> why;
      if (afterCut) {
        EXPECT_TRUE(position > lastPicture || why == "late")
            << line << " after frame " << lastPicture;
      }
      afterCut = false;
      lastPicture = position;
    }
  }
  EXPECT_EQ(cutsSeen, 3);

  // The recorded script replayed without a window: the same storyboard, byte for byte.
  const kvtest::HostRun replay = runInFolder(KV_KVHOST " edit --script rec.kvs --report "
                                                       "replay.json --no-pictures");
  ASSERT_EQ(replay.status, 0) << replay.err;
  const nlohmann::json again = nlohmann::json::parse(kvtest::slurp(dir / "replay.json"));
  EXPECT_EQ(again["storyboard"].dump(), live["storyboard"].dump());
}

// A camera chosen after playback ran to its end: the editor stands at frame 0 again and the
// camera replaces the one that started the scene. The strip says so, and the result agrees.
TEST_F(LiveProgramTest, CameraChosenAfterTheEndStartsTheScene) {
  write("p.json", R"({"clips": [{"name": "A", "frames": 60}, {"name": "B", "frames": 60}]})");
  startLive("--project p.json --report live.json --out out");
  ASSERT_TRUE(waitFor("ready")) << kvtest::slurp(dir / "stderr.txt");
  window_ = window();
  click("choose");
  ASSERT_TRUE(waitFor("requester scene"));
  key("Return");
  ASSERT_TRUE(waitFor("action choose \"A\""));
  click("camera2");
  ASSERT_TRUE(waitFor("action click camera2"));
  click("choose");
  ASSERT_TRUE(waitFor("requester scene", 2));
  key("Down");
  key("Return");
  ASSERT_TRUE(waitFor("action choose \"B\""));
  click("camera1");
  ASSERT_TRUE(waitFor("action click camera1"));
  const auto status = [](const std::string &text) {
    return [text](const std::string &l) {
      return l.rfind("status ", 0) == 0 && l.find(text) != std::string::npos;
    };
  };
  key("space");
  const int playing = waitForMatch(status("  playing"));
  ASSERT_GE(playing, 0);
  ASSERT_GE(waitForMatch(status("  stopped"), playing), 0) << "playback never ended";
  key("2");
  ASSERT_TRUE(waitFor("action key camera2"));
  EXPECT_GE(waitForMatch(status("camera 2 now starts the scene at 00:00:00:00, replacing camera "
                                "1")),
            0)
      << kvtest::slurp(dir / "trace.txt");
  // A cut of its own inside the scene, so that the confirm builds a result.
  key("space");
  const int again = waitForMatch(status("  playing"), waitForMatch(status("now starts")));
  ASSERT_GE(again, 0);
  const auto playingPast = [](const std::string &l) {
    char state[16] = "";
    int frame = -1;
    return std::sscanf(l.c_str(), "status %*s frame %d %15s", &frame, state) == 2 && frame >= 5 &&
           std::string(state) == "playing";
  };
  ASSERT_GE(waitForMatch(playingPast, again), 0);
  key("1");
  const int cut = waitForMatch([](const std::string &l) { return l == "action key camera1"; });
  ASSERT_GE(cut, 0);
  ASSERT_GE(waitForMatch(status("  stopped"), cut), 0) << "playback never ended";
  key("Return");
  ASSERT_TRUE(waitFor("requester text"));
  lastKey("Return");
  ASSERT_EQ(waitForExit(), 0) << kvtest::slurp(dir / "stderr.txt");
  const nlohmann::json live = nlohmann::json::parse(kvtest::slurp(dir / "live.json"));
  const nlohmann::json &inserts = live["storyboard"].back()["inserts"];
  ASSERT_FALSE(inserts.empty()) << live["storyboard"].dump();
  EXPECT_EQ(inserts[0]["at"], 0);
  EXPECT_EQ(inserts[0]["source"], "B");
}

TEST_F(LiveProgramTest, InterruptIsTheWindowsCloseRequest) {
  startLive("--record-script rec.kvs --out out");
  ASSERT_TRUE(waitFor("ready")) << kvtest::slurp(dir / "stderr.txt");
  kill(program_, SIGINT); // the shell has become kvhost (exec)
  EXPECT_EQ(waitForExit(), 0) << kvtest::slurp(dir / "stderr.txt");
  EXPECT_NE(kvtest::slurp(dir / "rec.kvs").find("\nclose\n"), std::string::npos)
      << kvtest::slurp(dir / "rec.kvs");
}

// The recorded script's folder gone by the end of the take (removed, unmounted): the take is
// not lost but written beside the report, and kvhost says where in its one line.
TEST_F(LiveProgramTest, RecordedScriptWithoutItsFolderGoesBesideTheReport) {
  std::filesystem::create_directories(dir / "takes");
  std::filesystem::create_directories(dir / "reports");
  startLive("--record-script takes/rec.kvs --report reports/r.json --out out");
  ASSERT_TRUE(waitFor("ready")) << kvtest::slurp(dir / "stderr.txt");
  std::filesystem::remove_all(dir / "takes");
  kill(program_, SIGINT);
  EXPECT_EQ(waitForExit(), 1);
  EXPECT_EQ(kvtest::slurp(dir / "stderr.txt"),
            "kvhost live: takes/rec.kvs: cannot be written (No such file or directory); the "
            "recorded script is in reports/rec-recovered.kvs instead\n");
  EXPECT_NE(kvtest::slurp(dir / "reports/rec-recovered.kvs").find("\nclose\n"), std::string::npos)
      << kvtest::slurp(dir / "reports/rec-recovered.kvs");
}

// The display going away in the middle of a session (an X server ended, a remote display cut
// off) ends the program: it must end, not wait on the dead display, and keep what was done.
TEST_F(LiveProgramTest, DisplayLostEndsTheProgramAndKeepsTheRecordedScript) {
  startLive("--record-script rec.kvs --out out");
  ASSERT_TRUE(waitFor("ready")) << kvtest::slurp(dir / "stderr.txt");
  window_ = window();
  click("camera2");
  ASSERT_TRUE(waitFor("action click camera2"));
  kill(xvfb_, SIGTERM);
  waitpid(xvfb_, nullptr, 0);
  xvfb_ = 0;
  const int status = waitForExit();
  ASSERT_NE(status, -2) << "kvhost live still runs without its display";
  EXPECT_NE(status, 0);
  const std::string err = kvtest::slurp(dir / "stderr.txt");
  EXPECT_NE(err.find("recorded in rec.kvs"), std::string::npos) << err;
  EXPECT_NE(kvtest::slurp(dir / "rec.kvs").find("\nclick camera2\n"), std::string::npos)
      << kvtest::slurp(dir / "rec.kvs");
}

// A file's sound as ffmpeg decodes it: mono, 48 kHz.
std::vector<float> decodedSound(const std::string &file) {
  std::vector<float> out;
  std::FILE *pipe = popen(
      ("ffmpeg -v error -i '" + file + "' -map 0:a:0 -f f32le -ac 1 -ar 48000 -").c_str(), "r");
  if (pipe == nullptr) {
    return out;
  }
  float block[4096];
  for (size_t n; (n = std::fread(block, sizeof(float), 4096, pipe)) > 0;) {
    out.insert(out.end(), block, block + n);
  }
  pclose(pipe);
  return out;
}

// Where in `source` (within ±search of `expected`) the window of `heard` at `at` is found.
struct Found {
  int64_t at = 0;
  double correlation = -2;
};
Found findIn(const std::vector<float> &source, const std::vector<float> &heard, size_t at,
             size_t window, int64_t expected, int64_t search) {
  Found best;
  for (int64_t s = std::max<int64_t>(0, expected - search); s <= expected + search; ++s) {
    if (size_t(s) + window > source.size() || at + window > heard.size()) {
      break;
    }
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < window; ++i) {
      const double x = heard[at + i], y = source[size_t(s) + i];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
    if (c > best.correlation) {
      best = {s, c};
    }
  }
  return best;
}

// The sound through SDL's file-writing driver, set to run a third fast (it sleeps 16 ms for
// each 21.3 ms buffer): the sound written at each picture must be that frame's own sound
// (cross-correlated with ffmpeg's decoding of the file) from the first picture to the last,
// through a pause and the resume, which play silence between them; the master's sound, or with
// --listen current the current camera's.
TEST_F(LiveProgramTest, SoundKeepsToThePictureThroughPauseAndResume) {
  if (!haveTool("ffmpeg")) {
    KV_PEER_MISSING("ffmpeg is not installed");
  }
  const std::string make = "cd '" + dir.string() + "' && ffmpeg -nostdin -v error -y " +
                           "-f lavfi -i testsrc=size=160x120:rate=25 ";
  for (const char *file : {"a.mkv", "b.mkv"}) {
    const std::string seed = file[0] == 'a' ? "11" : "23";
    ASSERT_EQ(std::system((make + "-f lavfi -i anoisesrc=color=pink:amplitude=0.4:seed=" + seed +
                           ":sample_rate=48000 -t 12 -c:v mpeg4 -c:a aac " + file)
                              .c_str()),
              0);
  }
  write("p.json", R"({"project": 4, "clips": [
    {"name": "Cam A", "media": "a.mkv"}, {"name": "Cam B", "media": "b.mkv"}]})");
  const struct {
    const char *listen;
    const char *heard; // the file whose sound plays
  } cases[] = {{"", "a.mkv"}, {"--listen current", "b.mkv"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.listen);
    std::filesystem::remove(dir / "trace.txt");
    startLive(std::string("--project p.json --out out ") + c.listen,
              {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "heard.raw").string(),
               "SDL_DISKAUDIODELAY=16"});
    ASSERT_TRUE(waitFor("ready")) << kvtest::slurp(dir / "stderr.txt");
    window_ = window();
    const char *clips[] = {"Cam A", "Cam B"};
    for (int k = 1; k <= 2; ++k) {
      click("camera" + std::to_string(k));
      ASSERT_TRUE(waitFor("action click camera" + std::to_string(k)));
      click("choose");
      ASSERT_TRUE(waitFor("requester scene", k));
      key(k == 1 ? "Return" : "Down Return");
      ASSERT_TRUE(waitFor("action choose \"" + std::string(clips[k - 1]) + "\""))
          << kvtest::slurp(dir / "trace.txt");
    }
    // Camera 2 is the current one: the master plays unless the current one is to be heard.
    auto soundLines = [&] {
      struct Line {
        int32_t position;
        int64_t device, run;
        int32_t start;
      };
      std::vector<std::vector<Line>> runs(1);
      for (const std::string &l : linesOf(kvtest::slurp(dir / "trace.txt"))) {
        std::istringstream in(l);
        std::string word;
        Line line{};
        if (l == "action click pause" && !runs.back().empty()) {
          runs.emplace_back(); // a pause ends the run, the resume's pause click starts one
        } else if (in >> word >> line.position >> line.device >> line.run >> line.start &&
                   word == "sound") {
          runs.back().push_back(line);
        }
      }
      if (runs.size() > 1 && runs.back().empty()) {
        runs.pop_back(); // the last pause's
      }
      return runs;
    };
    auto heardUpTo = [&](size_t run, int32_t frame) {
      for (int tries = 0; tries < 3000 && !exited(); ++tries) {
        const auto runs = soundLines();
        // Four pictures at least, however slow the build: the checks below compare a few.
        if (runs.size() > run && runs[run].size() > 3 && runs[run].back().position >= frame) {
          return true;
        }
        pause(50);
      }
      return false;
    };
    key("space");
    ASSERT_TRUE(waitFor("action click play"));
    ASSERT_TRUE(heardUpTo(0, 50)) << kvtest::slurp(dir / "stderr.txt");
    key("space");
    ASSERT_TRUE(waitFor("action click pause"));
    pause(500);   // silence between pause and resume, long enough to see
    key("space"); // the pause button again: resume
    ASSERT_TRUE(waitFor("action click pause", 2));
    const int32_t paused = soundLines()[0].back().position;
    ASSERT_TRUE(heardUpTo(1, paused + 50)) << kvtest::slurp(dir / "stderr.txt");
    key("space");
    ASSERT_TRUE(waitFor("action click pause", 3));
    key("Return"); // OK: no cut, so no scene and no question
    ASSERT_EQ(waitForExit(), 0) << kvtest::slurp(dir / "stderr.txt");
    EXPECT_EQ(kvtest::slurp(dir / "stderr.txt").find("kvhost"), std::string::npos)
        << kvtest::slurp(dir / "stderr.txt");

    // What the device was given: float stereo at 48 kHz; its left channel.
    std::vector<float> heard;
    {
      const std::string bytes = kvtest::slurp(dir / "heard.raw");
      for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        float v = 0;
        std::memcpy(&v, bytes.data() + i, 4);
        heard.push_back(v);
      }
    }
    const std::vector<float> source = decodedSound((dir / c.heard).string());
    ASSERT_GT(source.size(), 48000u * 10);
    const auto runs = soundLines();
    ASSERT_EQ(runs.size(), 2u);
    constexpr size_t kWindow = 4800;
    constexpr int64_t kFrame = 1920;
    for (size_t r = 0; r < runs.size(); ++r) {
      SCOPED_TRACE("run " + std::to_string(r));
      ASSERT_GT(runs[r].size(), 3u);
      // The resume plays on from the frame where the pause left the picture (the last one
      // shown, or one the engine reported that the window had not shown yet).
      if (r == 1) {
        EXPECT_GE(runs[1].front().start, paused);
        EXPECT_LE(runs[1].front().start, paused + 2);
      }
      // A picture about every second: the sound written as it showed is the sound of its frame,
      // give or take the time the window takes to show it on a busy machine (a sound that
      // drifts is a third of a second off after a second of this driver).
      int checked = 0;
      int32_t nextChecked = -1;
      for (size_t i = 1; i < runs[r].size(); ++i) {
        if (runs[r][i].position < nextChecked) {
          continue; // a second of frames (25) between two checks, however many were shown
        }
        nextChecked = runs[r][i].position + 25;
        const auto &line = runs[r][i];
        const int64_t expected = int64_t(line.position) * kFrame;
        const Found f = findIn(source, heard, size_t(line.device), kWindow, expected, 3 * kFrame);
        EXPECT_GT(f.correlation, 0.3) << "picture " << line.position; // noise elsewhere: 0.05
        EXPECT_LT(std::abs(f.at - expected), 2 * kFrame) << "picture " << line.position;
        ++checked;
      }
      EXPECT_GE(checked, 2);
    }
    // Between the pause and the resume the device played silence: of the half second the
    // pause lasts, a fifth of a second at least, after the sound of the last frame shown and
    // before the resumed run's (where the pause's handling falls in between depends on how
    // busy the machine is).
    const auto &last = runs[0].back();
    const int64_t pausedAt =
        last.device - last.run + int64_t(runs[1].front().start - last.start) * kFrame;
    const int64_t resumedAt = runs[1].back().device - runs[1].back().run;
    ASSERT_GT(resumedAt, pausedAt);
    ASSERT_LE(size_t(resumedAt), heard.size());
    int64_t silent = 0, longest = 0;
    for (int64_t i = std::max<int64_t>(pausedAt, 0); i < resumedAt; ++i) {
      silent = heard[size_t(i)] == 0.0f ? silent + 1 : 0;
      longest = std::max(longest, silent);
    }
    EXPECT_GE(longest, 48000 / 5) << "the longest silence while paused, in samples";
    // The resumed sound begins with the sound of the run's first frame.
    const int64_t resumedSound = int64_t(runs[1].front().start) * kFrame;
    const Found resumed =
        findIn(source, heard, size_t(resumedAt), kWindow, resumedSound, 3 * kFrame);
    EXPECT_LT(std::abs(resumed.at - resumedSound), kFrame);
  }
}

// Footage larger than the views: kvhost live makes its proxy before it opens and the views play
// it, while the render reads the original. The proxy is swapped for a red clip of the same
// frames, so that what shows where tells them apart.
TEST_F(LiveProgramTest, LargeFootagePlaysFromItsProxyAndTheRenderFromTheOriginal) {
  if (!haveTool("ffmpeg")) {
    KV_PEER_MISSING("ffmpeg is not installed");
  }
  const std::string make = "cd '" + dir.string() + "' && ffmpeg -nostdin -v error -y ";
  ASSERT_EQ(std::system((make + "-f lavfi -i testsrc2=size=1280x720:rate=25 -t 2 -c:v libx264 "
                                "-bf 2 -pix_fmt yuv420p big.mp4")
                            .c_str()),
            0);
  ASSERT_EQ(std::system((make + "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v mpeg4 "
                                "small.mov")
                            .c_str()),
            0);
  write("p.json", R"({"project": 5, "clips": [{"name": "Big", "media": "big.mp4"},
    {"name": "Small", "media": "small.mov"}]})");
  const kvtest::HostRun made = runInFolder(KV_KVHOST " proxy --project p.json");
  ASSERT_EQ(made.status, 0) << made.err;
  std::string proxy;
  for (const auto &entry : std::filesystem::directory_iterator(dir / "p.proxies")) {
    if (entry.path().extension() == ".mov") {
      proxy = entry.path().string();
    }
  }
  ASSERT_FALSE(proxy.empty()) << made.out;
  ASSERT_EQ(std::system((make +
                         "-f lavfi -i color=red:size=480x270:rate=25 -t 2 -c:v mjpeg "
                         "-pix_fmt yuvj420p -f mov '" +
                         proxy + "'")
                            .c_str()),
            0);
  startLive("--project p.json --out out --render r.mkv");
  ASSERT_TRUE(waitFor("ready")) << kvtest::slurp(dir / "stderr.txt");
  window_ = window();
  click("choose");
  ASSERT_TRUE(waitFor("requester scene"));
  key("Return");
  ASSERT_TRUE(waitFor("action choose \"Big\"")) << kvtest::slurp(dir / "trace.txt");
  click("camera2");
  ASSERT_TRUE(waitFor("action click camera2"));
  click("choose");
  ASSERT_TRUE(waitFor("requester scene", 2));
  key("Down Return");
  ASSERT_TRUE(waitFor("action choose \"Small\""));
  click("camera1");
  ASSERT_TRUE(waitFor("action click camera1"));
  key("F2");
  ASSERT_TRUE(waitFor("action snapshot live-1"));
  key("space");
  ASSERT_TRUE(waitFor("action click play"));
  auto shownUpTo = [&](int32_t frame) {
    for (int tries = 0; tries < 3000 && !exited(); ++tries) {
      for (const std::string &l : linesOf(kvtest::slurp(dir / "trace.txt"))) {
        std::istringstream in(l);
        std::string word;
        int32_t position = -1;
        if (in >> word >> position && word == "picture" && position >= frame) {
          return true;
        }
      }
      pause(50);
    }
    return false;
  };
  ASSERT_TRUE(shownUpTo(10));
  key("2");
  ASSERT_TRUE(waitFor("action key camera2"));
  key("space");
  ASSERT_TRUE(waitFor("action click pause"));
  key("Return"); // OK; the editor asks whether to build the scene when there are cuts
  if (waitFor("requester text")) {
    key("Return");
  }
  ASSERT_EQ(waitForExit(), 0) << kvtest::slurp(dir / "stderr.txt");

  auto redShare = [](const Image &image, int x0, int y0, int w, int h) {
    size_t red = 0, all = 0;
    for (int y = y0; y < y0 + h && y < image.height; ++y) {
      for (int x = x0; x < x0 + w && x < image.width; ++x, ++all) {
        const unsigned char *p = &image.rgb[(size_t(y) * image.width + x) * 3];
        red += p[0] > 180 && p[1] < 80 && p[2] < 80 ? 1 : 0;
      }
    }
    return all == 0 ? 0.0 : double(red) / double(all);
  };
  int view[4] = {-1, -1, 0, 0};
  for (const std::string &l : linesOf(kvtest::slurp(dir / "trace.txt"))) {
    std::istringstream in(l);
    std::string word, name;
    if (in >> word >> name && word == "gadget" && name == "view1") {
      in >> view[0] >> view[1] >> view[2] >> view[3];
    }
  }
  ASSERT_GE(view[0], 0);
  const Image shown = readPng((dir / "out" / "live-1.png").string());
  EXPECT_GT(redShare(shown, view[0] + view[2] / 4, view[1] + view[3] / 4, view[2] / 2, view[3] / 2),
            0.9);
  ASSERT_EQ(std::system((make + "-i r.mkv -frames:v 1 -update 1 rendered.png").c_str()), 0);
  const Image rendered = readPng((dir / "rendered.png").string());
  ASSERT_GT(rendered.width, 0);
  EXPECT_LT(redShare(rendered, 0, 0, rendered.width, rendered.height), 0.2);
}

// No sound device: one line says so, and the session goes on silent.
TEST_F(LiveProgramTest, WithoutASoundDeviceTheSessionGoesOnSilent) {
  startLive("--out out", {"SDL_AUDIODRIVER=none-such"});
  ASSERT_TRUE(waitFor("ready")) << kvtest::slurp(dir / "stderr.txt");
  kill(program_, SIGINT);
  EXPECT_EQ(waitForExit(), 0) << kvtest::slurp(dir / "stderr.txt");
  const std::string err = kvtest::slurp(dir / "stderr.txt");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("silent"), std::string::npos) << err;
}

class LiveWithoutDisplayTest : public kvtest::ScratchFolderTest {
protected:
  LiveWithoutDisplayTest() : kvtest::ScratchFolderTest("kvlive-nodisplay-") {}
};

// No display named, one that no server answers, and a video driver that draws nowhere (SDL
// would fall back to one and the session would wait for ever): one line, at once. The timeout
// only ends a run that hangs; a display number far above any server's.
TEST_F(LiveWithoutDisplayTest, SaysSoInOneLineAndSuggestsEdit) {
  const struct {
    const char *environment, *error;
  } cases[] = {
      {"-u DISPLAY -u WAYLAND_DISPLAY", "kvhost live: no display to open a window on"},
      {"-u WAYLAND_DISPLAY DISPLAY=:65001",
       "kvhost live: cannot open a window on DISPLAY=:65001 (x11 not available)"},
      {"-u WAYLAND_DISPLAY DISPLAY=:65001 SDL_VIDEODRIVER=x11",
       "kvhost live: cannot open a window on DISPLAY=:65001 (x11 not available)"},
      {"DISPLAY=:65001 SDL_VIDEODRIVER=offscreen",
       "kvhost live: SDL_VIDEODRIVER=offscreen: the offscreen driver shows no window"},
      {"DISPLAY=:65001 SDL_VIDEODRIVER=x11,dummy",
       "kvhost live: SDL_VIDEODRIVER=x11,dummy: the dummy driver shows no window"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.environment);
    const kvtest::HostRun r = runInFolder("env " + std::string(c.environment) +
                                          " timeout 20 " KV_KVHOST " live --out out "
                                          "--record-script rec.kvs");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("kvhost edit"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "rec.kvs"));
  }
}

} // namespace
