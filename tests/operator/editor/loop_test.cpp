// The event loop: every kind of message, every gadget slot and command code, and the ways
// of leaving the editor.
#include "editor_fixture.h"

namespace kvtest {
namespace {

// ---- Leaving the editor (scripted sessions) ----

class Leave : public SessionFixture, public ::testing::WithParamInterface<const char *> {
protected:
  void SetUp() override {
    SessionFixture::SetUp();
    project.clips = fourClips();
  }
  // The parameter is one line of the session script; the newline ends it, so that it can be joined
  // to other script lines.
  std::string leave() const { return std::string(GetParam()) + "\n"; }
  size_t starts() { return world().recorder.count("mainPlayStartMultiple"); }
};

// The script goes on with a play after the request. No start may be counted, which shows that the
// loop ended there and did not merely stop something.
TEST_P(Leave, WhileIdleLeavesAtOnce) {
  run(chooseFor(1, "Cam A") + leave() + "click play\n");
  EXPECT_EQ(result(), 0);
  EXPECT_FALSE(failed()) << failure();
  EXPECT_EQ(starts(), 0u) << "the loop must end at the first request";
  EXPECT_TRUE(report()["storyboard"].empty());
}

// The first request finds clips playing and only stops them, so the second play is still handled.
// The next request stops that play and the third, now idle, leaves: two starts, two stops, and the
// last play is never reached.
TEST_P(Leave, WhilePlayingOnlyStopsThenLeaves) {
  run(chooseFor(1, "Cam A") + "click play\nwait 5\n" + leave() + "click play\nwait 3\n" + leave() +
      leave() + "click play\n");
  EXPECT_FALSE(failed()) << failure();
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(starts(), 2u);
  EXPECT_EQ(world().recorder.count("mainPlayStop"), 2u);
  EXPECT_FALSE(world().playback.initialised());
}

// A paused editor counts as active: the first request only drops the pause. The second play then
// starts, one request stops it and the last one leaves.
TEST_P(Leave, WhilePausedOnlyStops) {
  run(chooseFor(1, "Cam A") + "click play\nwait 5\nclick pause\n" + leave() +
      "click play\nwait 2\n" + leave() + leave());
  EXPECT_FALSE(failed()) << failure();
  EXPECT_EQ(starts(), 2u) << "the play after the first request must still be handled";
  EXPECT_EQ(world().recorder.count("mainPlayPause"), 1u);
}

INSTANTIATE_TEST_SUITE_P(CloseAndCancel, Leave, ::testing::Values("close", "click cancel"),
                         [](const auto &info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // script text "click cancel" with its space can't serve as one.
                           return std::string(info.param) == "close" ? "Close" : "Cancel";
                         });

class Loop : public SessionFixture {};

// The same script runs on two screens. It ends with two closes because either way playback is
// still playing or paused at the first one, which only stops it.
TEST_F(Loop, PlayKeyPausesOnScreen101) {
  project.clips = fourClips();
  const std::string script =
      chooseFor(1, "Cam A") + "key play\nwait 5\nkey play\nwait 2\nclose\nclose\n";
  run(script);
  EXPECT_EQ(world().recorder.count("mainPlayPause"), 0u) << "elsewhere a second play is refused";
  // The framework calls these once around a test. Calling them by hand gives the second session a
  // fixture of its own, and the clips have to be set again.
  TearDown();
  SetUp();
  project.clips = fourClips();
  sim::setCurrentScreen(101);
  run(script);
  EXPECT_FALSE(failed()) << failure();
  EXPECT_EQ(world().recorder.count("mainPlayPause"), 1u);
}

TEST_F(Loop, ShortReceiveIsLoggedAndTheLoopWaitsAgain) {
  // The first receive fails and the second brings the close, so two receives and one logged error
  // show that the message was not lost.
  world().recorder.failAt("cgMsgQReceive2", 1);
  run("close\n");
  EXPECT_EQ(result(), 0);
  EXPECT_FALSE(failed()) << failure();
  EXPECT_EQ(countLog(log(), LOG_ERROR), 1u);
  EXPECT_EQ(world().recorder.count("cgMsgQReceive2"), 2u);
}

// ---- Dispatch (messages handed to the loop directly) ----

class Dispatch : public DirectEditor {
protected:
  // Only cameras 0 and 1 get a clip; 2 and 3 stay empty, which the tests below use. If opening
  // fails, the fatal assertion ends the setup and the test body is not run.
  void SetUp() override {
    DirectEditor::SetUp();
    project.clips = fourClips();
    ASSERT_TRUE(open());
    give(0, 101);
    give(1, 102);
    editor->beginEventLoop();
  }
  size_t callCount() { return world().recorder.calls().size(); }
};

// Each message must return true, meaning that the loop goes on, and leave the number of recorded
// calls, the cuts and the log as they were.
TEST_F(Dispatch, MessagesWithoutMeaningChangeNothing) {
  const size_t before = callCount();
  const auto cutsBefore = cuts();
  EXPECT_TRUE(clickSlot(kLengthDisplay));
  EXPECT_TRUE(clickSlot(kPositionDisplay));
  EXPECT_TRUE(send(kMessageGadget, 0, 0x7FFF1234)); // no such gadget
  EXPECT_TRUE(send(kMessageGadget, 0, 0));          // slot 2 holds 0 and never matches
  EXPECT_TRUE(send(5));
  EXPECT_TRUE(send(15));
  EXPECT_TRUE(send(kMessageEngineProblem, 0, 7, 0x10)); // arg1 must be 8
  EXPECT_EQ(callCount(), before);
  EXPECT_EQ(cuts(), cutsBefore);
  EXPECT_TRUE(log().empty());
}

TEST_F(Dispatch, GadgetSlotsReachTheirCommands) {
  // Play, then a frame, then pause: the pause button pauses playing clips.
  EXPECT_TRUE(clickSlot(kPlayButton));
  EXPECT_EQ(calls("mainPlayStartMultiple"), 1u);
  EXPECT_TRUE(editor->starting);
  // A pause is refused while playback is still starting, so the engine must first report frames.
  ASSERT_TRUE(frames(3));
  EXPECT_TRUE(editor->playing);
  EXPECT_TRUE(clickSlot(kPauseButton));
  EXPECT_EQ(calls("mainPlayPause"), 1u);
  EXPECT_TRUE(editor->keepCuts);
  EXPECT_GT(editor->resumePosition, 0);
  EXPECT_TRUE(clickSlot(kPauseButton)); // resumes
  EXPECT_EQ(calls("mainPlayStartMultiple"), 2u);
  // The resume has had no notice yet, so this stop arrives in the starting state and must clear
  // that as well as the resume position.
  EXPECT_TRUE(clickSlot(kStopButton));
  EXPECT_FALSE(editor->starting || editor->playing);
  EXPECT_EQ(editor->resumePosition, 0);

  // Camera button k: switches with -1, leaving the button's look to the user.
  const int before = gadget(cameraButtonSlot(1))->activations;
  EXPECT_TRUE(clickSlot(cameraButtonSlot(1)));
  EXPECT_EQ(editor->currentCamera, 1);
  EXPECT_EQ(gadget(cameraButtonSlot(1))->activations, before);
  // Camera view k: switches and selects the camera's button.
  EXPECT_TRUE(clickSlot(cameraViewSlot(0)));
  EXPECT_EQ(editor->currentCamera, 0);
  EXPECT_EQ(gadget(cameraButtonSlot(0))->activations, 1);
  // Cameras 3 and 2 hold no clip. They can become current here only because the editor is idle;
  // while playing, an empty camera is refused.
  for (int k : {3, 2}) {
    EXPECT_TRUE(clickSlot(cameraViewSlot(k)));
    EXPECT_EQ(editor->currentCamera, k);
  }

  // Choose opens the scene requester; clear empties the current camera and the cut list.
  EXPECT_TRUE(clickSlot(kChooseClipButton));
  EXPECT_EQ(calls("mainSelectSceneRequesterExt"), 1u);
  // Clearing works on the current camera, so camera 1 is selected first and channel 1 is the one
  // found empty afterwards.
  EXPECT_TRUE(clickSlot(cameraButtonSlot(1)));
  EXPECT_TRUE(clickSlot(kClearButton));
  EXPECT_FALSE(editor->channels[1].loaded());
  EXPECT_TRUE(cuts().empty());
}

// A flash is one activation, one inactivation and one taskDelay, so the taskDelay count tells the
// flashes: 1 after play, 2 after pause, still 2 after the resume, 3 after stop.
TEST_F(Dispatch, CommandCodes) {
  const sim::Gadget *play = gadget(kPlayButton);
  EXPECT_TRUE(command(kCommandPlay));
  EXPECT_EQ(calls("mainPlayStartMultiple"), 1u);
  EXPECT_EQ(play->activations, 1) << "the play button flashes";
  EXPECT_EQ(play->inactivations, 1);
  EXPECT_EQ(calls("taskDelay"), 1u);
  ASSERT_TRUE(frames(2));
  EXPECT_TRUE(command(kCommandPause));
  EXPECT_EQ(calls("mainPlayPause"), 1u);
  EXPECT_TRUE(editor->keepCuts);
  EXPECT_TRUE(command(kCommandPause)); // resumes without a flash
  EXPECT_EQ(calls("mainPlayStartMultiple"), 2u);
  EXPECT_EQ(calls("taskDelay"), 2u);
  EXPECT_TRUE(command(kCommandStop));
  EXPECT_EQ(calls("taskDelay"), 3u);
  EXPECT_FALSE(editor->starting || editor->playing);
  // The camera codes are consecutive: kCommandCamera1 + 2 makes camera 2 current. Unlike a click
  // on the camera's button, the command must select the button itself, hence one more activation
  // each time.
  for (int k = 3; k >= 0; --k) {
    const int before = gadget(cameraButtonSlot(k))->activations;
    EXPECT_TRUE(command(kCommandCamera1 + static_cast<uint32_t>(k)));
    EXPECT_EQ(editor->currentCamera, k);
    EXPECT_EQ(gadget(cameraButtonSlot(k))->activations, before + 1);
  }
  EXPECT_EQ(calls("taskDelay"), 3u) << "camera commands flash nothing";
  EXPECT_TRUE(log().empty());
  // Codes without a command are logged as errors, one each, but do not end the loop.
  EXPECT_TRUE(command(0x10008));
  EXPECT_TRUE(command(0x10000));
  EXPECT_EQ(countLog(log(), LOG_ERROR), 2u);
}

TEST_F(Dispatch, EngineProblemsLogByClassAndShowStatus) {
  std::vector<int> lines;
  // The source line of the log entry tells which branch handled the status. The first four values
  // must give four different lines, and the repeated 0x10 the same line as before.
  for (uint32_t status : {0x10u, 0x2Fu, 0x30u, 0x05u, 0x10u}) {
    world().log.clear();
    EXPECT_TRUE(send(kMessageEngineProblem, 0, 8, status));
    ASSERT_EQ(log().size(), 1u);
    lines.push_back(log()[0].line);
    const auto &draws = world().gui.draws();
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws.back().op, "cgBoxText");
    EXPECT_EQ(draws.back().textId, kTextEngineProblem);
  }
  EXPECT_EQ(std::set<int>(lines.begin(), lines.begin() + 4).size(), 4u) << "four classes";
  EXPECT_EQ(lines[4], lines[0]);
  EXPECT_FALSE(editor->starting || editor->playing);
}

TEST_F(Dispatch, NoticesReachTheirHandlers) {
  EXPECT_TRUE(clickSlot(kPlayButton));
  // Notices count fields, two to a frame, and the odd field is dropped: 41 gives frame 20. The
  // camera end below carries its field in arg2, so 61 gives frame 30.
  EXPECT_TRUE(send(kMessagePosition, 41));
  EXPECT_TRUE(editor->playing);
  EXPECT_EQ(editor->position, 20);
  EXPECT_TRUE(send(kMessageCameraEnd, 0, 0, 61));
  EXPECT_EQ(editor->position, 30);
  EXPECT_TRUE(send(kMessagePlayEnd));
  EXPECT_FALSE(editor->playing);
  EXPECT_EQ(calls("mainPlayExit"), 1u);
}

TEST_F(Dispatch, OkSavesBuildsAndLeaves) {
  EXPECT_TRUE(clickSlot(kPlayButton));
  ASSERT_TRUE(frames(2));
  // Forgets the calls made by opening and starting, so that the order below holds only what the OK
  // button causes.
  world().recorder.clearCalls();
  EXPECT_FALSE(send(kMessageGadget, 0, editor->dialog.okButton));
  // Playback stops before the state is written and the result built, and once more after.
  const auto all = world().recorder.calls();
  std::vector<std::string> order;
  for (const auto &c : all)
    if (c.op == "mainPlayStop" || c.op == "mainGetActSceneSample" ||
        c.op == "cgSetRootPanelParserID")
      order.push_back(c.op);
  // The second stop finds nothing playing: it sets the command set again but makes no further
  // mainPlayStop call.
  EXPECT_EQ(order, (std::vector<std::string>{"cgSetRootPanelParserID", "mainPlayStop",
                                             "mainGetActSceneSample", "cgSetRootPanelParserID"}));
  EXPECT_TRUE(std::filesystem::exists(workFolder() / "scenes001.dat"));
}

} // namespace
} // namespace kvtest
