// The script the live window records: where playback stood at each action, written as waits,
// must replay to the same storyboard. Sessions of random actions run once with the moments
// noted as a person's actions would be, and again from the recorded script.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "live/script_recorder.h"
#include "session_fixture.h"

namespace {

class RecorderReplayTest : public kvtest::SessionFixture {
protected:
  void SetUp() override {
    kvtest::SessionFixture::SetUp();
    project.clips = {clip("Cam A", 101, 300), clip("Cam B", 102, 260, 10),
                     clip("Cam C", 103, 280, 0, 269, {{120, 140}}), clip("Cam D", 104, 240)};
    project.storyboard = {{"Cam A", 1}};
  }

  // Runs the script, noting where playback stood when each action was taken.
  std::map<size_t, live::PlaybackMoment> runNoting(const std::string &script) {
    std::map<size_t, live::PlaybackMoment> moments;
    sim::SessionOptions options;
    options.entry = [&moments](int16_t command, int16_t sub, uint32_t value) {
      sim::World &w = sim::world();
      w.queues.setIdleHook([&w, &moments] {
        // The last look before an action is taken is the moment it reaches the operator.
        const sim::Playback &p = w.playback;
        moments[sim::script().nextAction()] = {p.running(), p.position(), p.startFrame(), p.runs()};
        sim::script().step();
      });
      OperatorRequest request{command, sub, value};
      return OperatorEntry(&request);
    };
    options.project = project;
    options.script = sim::parseScript(script, "script");
    options.home = home.string();
    options.out = out.string();
    noted = sim::runSession(options);
    return moments;
  }

  // The script a person who did these actions at these moments leaves behind.
  static std::string recorded(const std::vector<sim::Action> &actions,
                              const std::map<size_t, live::PlaybackMoment> &moments) {
    live::ScriptRecorder recorder;
    for (size_t i = 0; i < actions.size(); ++i) {
      const sim::Action &a = actions[i];
      if (a.kind == sim::ActionKind::Wait) {
        continue;
      }
      if (a.kind == sim::ActionKind::Choose || a.kind == sim::ActionKind::Answer) {
        recorder.answer(a);
      } else {
        const live::PlaybackMoment &m = moments.at(i);
        recorder.action(a, m);
      }
    }
    return recorder.text();
  }

  static std::string randomSession(std::mt19937 &rng) {
    std::string s = "click choose\nchoose \"Cam A\"\nclick camera2\nclick choose\n"
                    "choose \"Cam B\"\nclick camera3\nclick choose\nchoose \"Cam C\"\n"
                    "click camera4\nclick choose\nchoose \"Cam D\"\nclick camera1\n";
    // What the live window makes of the person's keys and clicks.
    const char *moves[] = {"key camera", "click view", "click camera", "click pause",
                           "click play", "click stop", "click pause",  "key camera"};
    std::uniform_int_distribution<int> move(0, 7), camera(1, 4), frames(1, 70), steps(6, 16);
    const int n = steps(rng);
    for (int k = 0; k < n; ++k) {
      if (rng() % 2 == 0) {
        // Now and then long enough for playback to run out.
        s += "wait " + std::to_string(rng() % 9 == 0 ? 300 : frames(rng)) + "\n";
      }
      const int m = move(rng);
      s += moves[m];
      s += m < 3 || m == 7 ? std::to_string(camera(rng)) + "\n" : "\n";
    }
    return s + "wait 3\nclick ok\nanswer yes\n";
  }

  sim::SessionResult noted; // the run whose moments were noted
};

TEST_F(RecorderReplayTest, RecordedWaitsReplayToTheSameStoryboard) {
  std::mt19937 rng(20261218);
  for (int round = 0; round < 16; ++round) {
    const std::string script = randomSession(rng);
    SetUp();
    const auto moments = runNoting(script);
    ASSERT_FALSE(noted.failed) << noted.failure << "\n" << script;
    const nlohmann::json first = noted.report["storyboard"];
    const std::string again = recorded(sim::parseScript(script, "script"), moments);
    SetUp();
    run(again);
    ASSERT_FALSE(failed()) << failure() << "\n" << again;
    EXPECT_EQ(report()["storyboard"], first) << "played:\n" << script << "recorded:\n" << again;
  }
}

// Where two actions stand against each other on the timeline, as waits.
TEST(ScriptRecorderTest, FramesBetweenActions) {
  using M = live::PlaybackMoment;
  struct Case {
    const char *what;
    M before, at;
    int32_t frames;
  };
  const Case cases[] = {
      {"idle, idle", {false, -1, 0, 0}, {false, -1, 0, 0}, 0},
      {"play, first frame not yet shown", {false, -1, 0, 0}, {true, -1, 0, 1}, 0},
      {"play, then 50 frames on", {false, -1, 0, 0}, {true, 50, 0, 1}, 50},
      {"same run", {true, 50, 0, 1}, {true, 76, 0, 1}, 26},
      {"same run, same frame", {true, 76, 0, 1}, {true, 76, 0, 1}, 0},
      {"paused by the action before", {true, 137, 0, 1}, {false, 137, 0, 1}, 1},
      {"ran out by itself", {true, 100, 0, 1}, {false, 299, 0, 1}, 200},
      {"resumed run", {false, 137, 0, 1}, {true, 160, 137, 2}, 23},
      {"started and ran out", {false, -1, 0, 0}, {false, 299, 0, 1}, 300},
      {"paused long ago, still paused", {false, 137, 0, 1}, {false, 137, 0, 1}, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(live::ScriptRecorder::framesBetween(c.before, c.at), c.frames) << c.what;
  }
}

TEST(ScriptRecorderTest, LinesQuoteClipNamesAndSkipEmptyWaits) {
  live::ScriptRecorder r;
  sim::Action play;
  play.kind = sim::ActionKind::Key;
  play.arg = "play";
  r.action(play, {false, -1, 0, 0});
  sim::Action cut = play;
  cut.arg = "camera2";
  r.action(cut, {true, 40, 0, 1});
  sim::Action choose;
  choose.kind = sim::ActionKind::Choose;
  choose.arg = "Stage left";
  r.answer(choose);
  choose.arg = "";
  r.answer(choose);
  const std::vector<std::string> expected = {"key play", "wait 40", "key camera2",
                                             "choose \"Stage left\"", "choose cancel"};
  EXPECT_EQ(r.lines(), expected);
  // What it writes is a script kvhost reads back as it was.
  const std::vector<sim::Action> parsed = sim::parseScript(r.text(), "recorded");
  ASSERT_EQ(parsed.size(), 5u);
  EXPECT_EQ(parsed[3].arg, "Stage left");
  EXPECT_TRUE(parsed[4].arg.empty());
}

} // namespace
