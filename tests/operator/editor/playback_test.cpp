// Live playback: the transport's state table, the cut list it keeps, camera switching while
// idle, playing and paused, the engine's notices, and what the engine is given.
#include "editor_fixture.h"

namespace kvtest {
namespace {

enum class State { Idle, Paused, Starting, Playing };

class Playback : public DirectEditor {
protected:
  void SetUp() override {
    DirectEditor::SetUp();
    project.clips = fourClips();
  }
  // Channels 0, 1 and 3 loaded (1000, 900 and 1200 frames), the loop begun.
  void openLoaded() {
    ASSERT_TRUE(open());
    give(0, 101);
    give(1, 102);
    give(3, 104);
    editor->beginEventLoop();
  }
  State state() const {
    const MultiCamEditor &e = *editor;
    if (e.starting)
      return State::Starting;
    if (e.playing)
      return State::Playing;
    return e.resumePosition > 0 ? State::Paused : State::Idle;
  }
  void play(int n) {
    editor->startPlayback();
    ASSERT_TRUE(frames(n));
  }
};

TEST_F(Playback, StateTable) {
  openLoaded();
  EXPECT_EQ(state(), State::Idle);
  editor->startPlayback();
  EXPECT_EQ(state(), State::Starting);
  EXPECT_EQ(editor->position, 0);
  ASSERT_TRUE(frames(1));
  EXPECT_EQ(state(), State::Playing);
  ASSERT_TRUE(frames(20));
  editor->togglePause();
  EXPECT_EQ(state(), State::Paused);
  const int32_t paused = editor->resumePosition;
  EXPECT_GT(paused, 0);
  EXPECT_EQ(editor->position, paused) << "the last reported frame";
  // An end notice while paused changes nothing.
  EXPECT_TRUE(send(kMessagePlayEnd));
  EXPECT_EQ(state(), State::Paused);
  EXPECT_EQ(editor->resumePosition, paused);
  // Resuming starts where it paused.
  editor->togglePause();
  EXPECT_EQ(state(), State::Starting);
  const auto starts = world().recorder.calls("mainPlayStartMultiple");
  EXPECT_EQ(starts.back().args.at(1), paused);
  ASSERT_TRUE(frames(3));
  EXPECT_EQ(state(), State::Playing);
  // The engine's end: Idle with the previews drawn again.
  const size_t fills = calls("cgRectFill");
  EXPECT_TRUE(send(kMessagePlayEnd));
  EXPECT_EQ(state(), State::Idle);
  EXPECT_EQ(editor->position, 0);
  EXPECT_EQ(calls("cgRectFill"), fills + 1) << "the empty camera 3 is cleared again";
  EXPECT_EQ(world().gui.panel(editor->dialog.rootPanel)->parserId, CG_PARSER_EDITOR_IDLE);

  // Paused, then stopped: Idle; Starting, then stopped: Idle.
  play(10);
  editor->togglePause();
  ASSERT_EQ(state(), State::Paused);
  editor->stopPlayback(false);
  EXPECT_EQ(state(), State::Idle);
  editor->startPlayback();
  EXPECT_TRUE(editor->stopIfActive());
  EXPECT_EQ(state(), State::Idle);
  EXPECT_FALSE(editor->stopIfActive());
  EXPECT_TRUE(log().empty());
}

TEST_F(Playback, PauseAtTheStartOrBeyondTheEndLeavesIdle) {
  openLoaded();
  // Paused before the engine has shown a frame: it reports no position.
  editor->startPlayback();
  EXPECT_TRUE(send(kMessagePosition, 0));
  ASSERT_EQ(state(), State::Playing);
  editor->togglePause();
  EXPECT_EQ(state(), State::Idle);
  // Resume with nothing to resume is refused.
  const int beeps = world().gui.pointerBeeps();
  editor->togglePause();
  EXPECT_EQ(world().gui.pointerBeeps(), beeps + 1);
  EXPECT_EQ(state(), State::Idle);
  // The next pause command starts from the beginning.
  editor->pauseCommand();
  EXPECT_EQ(state(), State::Starting);
  EXPECT_EQ(world().recorder.calls("mainPlayStartMultiple").back().args.at(1), 0);
}

TEST_F(Playback, RefusalsChangeNothing) {
  openLoaded();
  editor->startPlayback();
  int beeps = world().gui.pointerBeeps();
  editor->startPlayback(); // while starting
  editor->togglePause();   // pause while starting
  EXPECT_EQ(world().gui.pointerBeeps(), beeps + 2);
  EXPECT_EQ(calls("mainPlayStartMultiple"), 1u);
  EXPECT_EQ(state(), State::Starting);
}

struct StartFault {
  const char *op;
  size_t n;
  bool exits; // the engine is left with mainPlayExit
};

class StartFails : public Playback, public ::testing::WithParamInterface<StartFault> {};

TEST_P(StartFails, StateUnchangedAndLogged) {
  openLoaded();
  world().recorder.failAt(GetParam().op, GetParam().n);
  editor->startPlayback();
  EXPECT_EQ(state(), State::Idle);
  EXPECT_EQ(countLog(log(), LOG_ERROR), 1u);
  EXPECT_EQ(calls("mainPlayExit"), GetParam().exits ? 1u : 0u);
  EXPECT_EQ(world().gui.panel(editor->dialog.rootPanel)->parserId, CG_PARSER_EDITOR_IDLE);
  // The next start succeeds.
  play(2);
  EXPECT_EQ(state(), State::Playing);
}

INSTANTIATE_TEST_SUITE_P(Steps, StartFails,
                         ::testing::Values(StartFault{"mainPlayInit", 1, false},
                                           StartFault{"cmSetMultiCam", 1, false},
                                           StartFault{"mainPlaySetGuiRect", 2, false},
                                           StartFault{"mainPlayStartMultiple", 1, true}),
                         [](const auto &info) { return std::string(info.param.op); });

TEST_F(Playback, ReferenceCameraIsNeeded) {
  ASSERT_TRUE(open());
  give(1, 102);
  give(2, 103);
  editor->beginEventLoop();
  editor->startPlayback();
  EXPECT_EQ(calls("mainPlayInit"), 0u);
  EXPECT_EQ(world().gui.draws().back().textId, kTextNoReference);
  EXPECT_EQ(state(), State::Idle);
}

TEST_F(Playback, EngineGetsLayoutAndCommonEnd) {
  world().gui.setDefaultMonitor(1);
  project.clips[3].trimIn = 400; // Cam D: 800 frames after its trim, the shortest
  openLoaded();
  EXPECT_EQ(editor->lastCommonFrame(), 799);
  play(1);
  ASSERT_EQ(world().engine.multiCamLayouts().size(), 1u);
  const MultiCamLayout &layout = world().engine.multiCamLayouts()[0];
  EXPECT_EQ(layout.flags, 0x1 | 0x2 | 0x8 | 0x10 | 0x20);
  EXPECT_EQ(layout.viewWidth, editor->viewWidth);
  EXPECT_EQ(layout.viewHeight, editor->viewHeight);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(layout.views[i].left, editor->channels[i].left);
    EXPECT_EQ(layout.views[i].top, editor->channels[i].top);
  }
  // Every channel, the empty one too, runs from the start to the common end.
  const auto start = world().recorder.calls("mainPlayStartMultiple").at(0).args;
  ASSERT_EQ(start.size(), 13u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(start[3 * i], static_cast<int64_t>(editor->channels[i].avRecord));
    EXPECT_EQ(start[3 * i + 1], 0);
    EXPECT_EQ(start[3 * i + 2], 799);
  }
  EXPECT_EQ(start[12], 0);
  // The playing command set and the marks on the empty camera's button.
  EXPECT_EQ(world().gui.panel(editor->dialog.rootPanel)->parserId, CG_PARSER_EDITOR_PLAYING);
  EXPECT_TRUE(gadget(cameraButtonSlot(2))->beeped);
  EXPECT_FALSE(gadget(cameraButtonSlot(1))->beeped);
  editor->stopPlayback(false);
  EXPECT_FALSE(gadget(cameraButtonSlot(2))->beeped);
  // Without clips the common end is unbounded.
  for (CameraChannel &ch : editor->channels)
    ch.clear();
  EXPECT_EQ(editor->lastCommonFrame(), 2147483647);
}

TEST_F(Playback, EveryPlayStartsANewCutListUntilTheFirstPause) {
  openLoaded();
  EXPECT_EQ(cuts(), (Cuts{{0, 0}}));
  play(10); // the engine has reported frames 0 to 10
  editor->switchCamera(1, -1);
  EXPECT_EQ(cuts(), (Cuts{{0, 0}, {10, 1}}));
  editor->stopPlayback(false);
  play(5);
  EXPECT_EQ(cuts(), (Cuts{{0, 1}})) << "a new list from {position: current camera}";
  ASSERT_TRUE(frames(5));
  editor->switchCamera(3, cameraButtonSlot(3));
  editor->pauseCommand();
  EXPECT_TRUE(editor->keepCuts);
  const Cuts kept = cuts();
  EXPECT_EQ(kept, (Cuts{{0, 1}, {10, 3}}));
  // From now on every start keeps the list, also from Idle.
  editor->stopPlayback(false);
  play(3);
  EXPECT_EQ(cuts(), kept);
}

TEST_F(Playback, SwitchRulesIdlePlayingPaused) {
  project.clips[1].gaps = {{0, 30}}; // Cam B has no picture until frame 31
  openLoaded();
  // Idle: any camera, an empty one too, becomes current; only a loaded one is cut.
  editor->switchCamera(2, -1);
  EXPECT_EQ(editor->currentCamera, 2);
  EXPECT_EQ(cuts(), (Cuts{{0, 0}}));
  editor->switchCamera(0, -1);
  // Playing: an empty camera is refused with a beep and the current button selected again.
  play(6);
  int beeps = world().gui.pointerBeeps();
  const int selected = gadget(cameraButtonSlot(0))->activations;
  editor->switchCamera(2, -1);
  EXPECT_EQ(editor->currentCamera, 0);
  EXPECT_EQ(gadget(cameraButtonSlot(0))->activations, selected + 1);
  // A camera without a picture here is refused too; from the view the button stays as is.
  editor->switchCamera(1, cameraButtonSlot(1));
  EXPECT_EQ(editor->currentCamera, 0);
  EXPECT_EQ(gadget(cameraButtonSlot(1))->activations, 0);
  EXPECT_EQ(world().gui.pointerBeeps(), beeps + 2);
  ASSERT_TRUE(frames(30));
  editor->switchCamera(1, cameraButtonSlot(1));
  EXPECT_EQ(editor->currentCamera, 1);
  const int32_t at = editor->position;
  // Paused: the engine is asked as while playing; three switches at one place leave one cut.
  editor->pauseCommand();
  ASSERT_EQ(state(), State::Paused);
  editor->switchCamera(3, -1);
  editor->switchCamera(0, -1);
  editor->switchCamera(3, -1);
  beeps = world().gui.pointerBeeps();
  editor->switchCamera(2, -1);
  EXPECT_EQ(world().gui.pointerBeeps(), beeps + 1);
  EXPECT_EQ(cuts(), (Cuts{{0, 0}, {at, 3}}));
}

TEST_F(Playback, CameraEndNoticeCutsBackToCameraOne) {
  openLoaded();
  play(300);
  editor->switchCamera(1, -1);
  ASSERT_EQ(editor->currentCamera, 1);
  // The engine reports the end of camera 2 at field 501: a cut {250: camera 0}.
  EXPECT_TRUE(send(kMessageCameraEnd, 0, 1, 501));
  EXPECT_EQ(editor->position, 250);
  EXPECT_EQ(editor->currentCamera, 0);
  EXPECT_EQ(editor->cutList.at(250).camera, 0);
  // Another camera's end, or one at the end of camera 1's clip, changes nothing.
  const Cuts before = cuts();
  EXPECT_TRUE(send(kMessageCameraEnd, 0, 3, 700));
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(send(kMessageCameraEnd, 0, 0, 1999));
  EXPECT_EQ(countLog(log(), LOG_ERROR), 1u);
  EXPECT_EQ(cuts(), before);
}

TEST_F(Playback, CallbacksPostTheNotices) {
  openLoaded();
  const VZHANDLE queue = editor->msgQueue.get();
  playPositionCallback(12);
  playStatusCallback(7, (2u << 30) | 77u);
  playStatusCallback(8, 0x25);
  for (uint32_t kind = 1; kind <= 6; ++kind)
    playStatusCallback(kind, 0);
  playStatusCallback(0, 0);
  playStatusCallback(9, 0);
  const auto waiting = world().queues.peek(queue);
  ASSERT_EQ(waiting.size(), 9u);
  auto message = [&](size_t i) {
    EditorMessage m{};
    std::memcpy(&m, waiting[i].data(), sizeof m);
    return m;
  };
  EXPECT_EQ(message(0).kind, kMessagePosition);
  EXPECT_EQ(message(0).arg0, 24u);
  EXPECT_EQ(message(1).kind, kMessageCameraEnd);
  EXPECT_EQ(message(1).arg1, 2u);
  EXPECT_EQ(message(1).arg2, 77u);
  EXPECT_EQ(message(2).kind, kMessageEngineProblem);
  EXPECT_EQ(message(2).arg1, 8u);
  EXPECT_EQ(message(2).arg2, 0x25u);
  for (size_t i = 3; i < 9; ++i)
    EXPECT_EQ(message(i).kind, kMessagePlayEnd);
  // A full queue loses the notice and logs it; without an editor nothing is sent.
  for (int i = 0; i < 200; ++i)
    playPositionCallback(i);
  EXPECT_EQ(world().queues.pending(queue), 100u);
  EXPECT_EQ(countLog(log(), LOG_ERROR), 109u);
  MultiCamEditor *running = activeEditor.exchange(nullptr);
  const size_t sends = calls("msgQSend");
  playPositionCallback(1);
  playStatusCallback(1, 0);
  EXPECT_EQ(calls("msgQSend"), sends);
  activeEditor.store(running);
}

// The view falls back to camera 1, and so does the cut list: the result shows what the user saw.
TEST_F(Playback, EarlyPositionFallsBackToCameraOneWithACut) {
  project.clips[2].gaps = {{0, 100}};
  ASSERT_TRUE(open());
  give(0, 101);
  give(2, 103);
  editor->beginEventLoop();
  editor->switchCamera(2, -1); // idle: camera 3 becomes current and cuts at 0
  editor->startPlayback();
  EXPECT_EQ(cuts(), (Cuts{{0, 2}}));
  EXPECT_TRUE(send(kMessagePosition, 0));
  EXPECT_EQ(editor->currentCamera, 0);
  EXPECT_EQ(cuts(), (Cuts{{0, 0}}));
  EXPECT_TRUE(send(kMessagePosition, 8));
  EXPECT_EQ(cuts(), (Cuts{{0, 0}}));
  EXPECT_EQ(editor->position, 4);
  // Reports beyond the common length are limited to it.
  EXPECT_TRUE(send(kMessagePosition, 999999));
  EXPECT_EQ(editor->position, 1000);
  EXPECT_EQ(gadget(kPositionDisplay)->timeValue, 2000u);
}

TEST_F(Playback, StartWithAnEmptyCurrentCameraFallsBackToCameraOne) {
  openLoaded();
  editor->switchCamera(2, -1); // empty, idle
  editor->startPlayback();
  EXPECT_EQ(editor->currentCamera, 0);
  EXPECT_EQ(cuts(), (Cuts{{0, 0}}));
  EXPECT_EQ(state(), State::Starting);
}

TEST_F(Playback, SwitchBeforeTheFirstNoticeOfAResumeCutsWherePlaybackResumes) {
  openLoaded();
  play(40);
  editor->pauseCommand();
  const int32_t paused = editor->resumePosition;
  ASSERT_GT(paused, 0);
  editor->pauseCommand(); // resume; no notice yet
  ASSERT_EQ(state(), State::Starting);
  editor->switchCamera(3, -1);
  EXPECT_EQ(editor->cutList.count(0), 1u);
  EXPECT_EQ(editor->cutList.at(0).camera, 0) << "the opening camera must stay";
  EXPECT_EQ(editor->cutList.at(paused).camera, 3);
}

TEST_F(Playback, CutsAreRecordedUpToTheLastCommonFrameOnly) {
  openLoaded();
  const int32_t frames = static_cast<int32_t>(editor->totalFields / 2);
  ASSERT_EQ(frames, 900) << "the shortest loaded clip";
  editor->clearCutList();
  for (int32_t p : {-1, 0, frames - 1, frames, frames + 1}) {
    editor->position = p;
    editor->recordCut(1);
  }
  EXPECT_EQ(cuts(), (Cuts{{0, 1}, {frames - 1, 1}}));
}

} // namespace
} // namespace kvtest
