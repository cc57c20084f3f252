// Live multicam playback: the transport, the engine's callbacks and notices, camera switching.
#include <climits>

#include "cmotion.h"
#include "kvartet.h"
#include "vzmsgq.h"
#include "vznewscenelist.h"
#include "vztarn2.h"
#include "vztarngui.h"

namespace {

// Shows the busy pointer while playback stops, when the host asks for it, and always puts the
// standard pointer back.
class BusyPointer {
public:
  // The host's answer is kept in shown_, so the destructor undoes just what this object did, even
  // if the status changes in between.
  BusyPointer() : shown_((cgGetTarnGuiStatus() & 1u) != 0) {
    if (shown_)
      cgBusyPointer();
  }
  ~BusyPointer() {
    if (shown_)
      cgStandardPointer();
  }
  BusyPointer(const BusyPointer &) = delete;
  BusyPointer &operator=(const BusyPointer &) = delete;

private:
  bool shown_;
};

// The callbacks run on the engine's thread: they only post to the editor's queue.
void post(EditorMessage &message) {
  // Pairs with the release stores in runEditor. Outside a run the pointer is null and the notice
  // is dropped.
  MultiCamEditor *editor = activeEditor.load(std::memory_order_acquire);
  if (editor == nullptr)
    return;
  if (msgQSend(editor->msgQueue.get(), &message, sizeof message, 0, 0) == -1)
    KV_ERROR();
}

} // namespace

void playPositionCallback(int32_t frame) noexcept {
  EditorMessage message{};
  message.kind = kMessagePosition;
  // Positions travel in fields, two to a frame: frame 100 is posted as 200.
  message.arg0 = static_cast<uint32_t>(frame) * 2u;
  post(message);
}

void playStatusCallback(uint32_t kind, uint32_t value) noexcept {
  EditorMessage message{};
  if (kind >= PLAY_STATUS_END_FIRST && kind <= PLAY_STATUS_END_LAST) {
    message.kind = kMessagePlayEnd;
  } else if (kind == PLAY_STATUS_CAMERA_END) {
    message.kind = kMessageCameraEnd;
    // The value packs two numbers: the top two bits go to arg1, the low 30 to arg2. 0x80000064
    // gives 2 and 100.
    message.arg1 = value >> 30;
    message.arg2 = value & 0x3FFFFFFFu;
  } else if (kind == PLAY_STATUS_PROBLEM) {
    message.kind = kMessageEngineProblem;
    message.arg1 = PLAY_STATUS_PROBLEM;
    message.arg2 = value;
  } else {
    return;
  }
  post(message);
}

// The shortest loaded clip decides: lengths of 300 and 250 frames give 249, as frames count from
// 0. With no clip loaded the result is INT32_MAX, so callers that need a real end must check for a
// clip first.
int32_t MultiCamEditor::lastCommonFrame() const {
  int32_t last = INT32_MAX;
  for (const CameraChannel &channel : channels) {
    if (!channel.loaded())
      continue;
    int32_t frame = nslGetTrimmedAVRecordLength(channel.avRecord) - 1;
    if (frame < last)
      last = frame;
  }
  return last;
}

void MultiCamEditor::startPlayback() {
  if (!channels[currentCamera].loaded() && position == 0) {
    inactivate(cameraButtonSlot(currentCamera));
    activate(cameraButtonSlot(0));
    currentCamera = 0;
    clearCutList();
    recordCut(0);
  }
  // Channel 0 is required even when other cameras have clips: buildResult lays its record down as
  // the scene that the inserts go into.
  if (!channels[0].loaded()) {
    showStatus(text(kTextNoReference));
    return;
  }
  if (starting || playing) {
    cgPointerBeep();
    return;
  }
  // pauseCommand sets keepCuts, so resuming adds to the existing list. Otherwise the list starts
  // over with the current camera as its first cut.
  if (!keepCuts) {
    clearCutList();
    recordCut(currentCamera);
  }
  inactivate(kPauseButton);

  playInit = PlayInitRecord{20, playPositionCallback, playStatusCallback, 0, 0};
  if (mainPlayInit(&playInit, 0) != 0) {
    KV_ERROR();
    return;
  }
  MultiCamLayout layout{};
  layout.flags = 0x20;
  // The low four flag bits stand for the channels: with 0 and 2 usable, flags become 0x20 + 1 + 4
  // = 0x25.
  for (int i = 0; i < 4; ++i) {
    // A view without a place on the screen is left out, or the engine would draw it at the
    // screen's corner.
    if (channels[i].loaded() && channels[i].hasView())
      layout.flags |= 1 << i;
    layout.views[i].left = channels[i].left;
    layout.views[i].top = channels[i].top;
  }
  if (cgGetDefaultMonitor() == 1)
    layout.flags |= 0x10;
  layout.viewWidth = viewWidth;
  layout.viewHeight = viewHeight;
  if (cmSetMultiCam(clipEngine.get(), &layout) != 0) {
    KV_ERROR();
    return;
  }
  const int16_t screen[4] = {0, 0, static_cast<int16_t>(cgGetScreenWidth()),
                             static_cast<int16_t>(cgGetScreenHeight())};
  mainPlaySetGuiRect(screen, 0);
  const int32_t from = resumePosition;
  const int32_t to = lastCommonFrame();
  if (mainPlaySetGuiRect(nullptr, 0) != 0) {
    KV_ERROR();
    return;
  }
  // All four channels get the same range, which keeps them in step and ends playback with the
  // shortest clip.
  if (mainPlayStartMultiple(channels[0].avRecord, from, to, channels[1].avRecord, from, to,
                            channels[2].avRecord, from, to, channels[3].avRecord, from, to,
                            0) == -1) {
    mainPlayExit(0);
    KV_ERROR();
    return;
  }
  // Set only once the engine has accepted the start, so the failed paths above leave both flags
  // false. While only starting is set, togglePause answers with a beep.
  starting = true;
  playing = false;
  // Until the first notice the position is where playback begins, so that a switch in that
  // moment is cut there and not at the start of the timeline.
  position = from > 0 ? from : 0;
  markEmptyCameras();
  if (cgSetRootPanelParserID(dialog.rootPanel, CG_PARSER_EDITOR_PLAYING) == -1)
    KV_ERROR();
}

// Pausing ends the engine run and keeps just the frame in resumePosition; resuming is a new
// startPlayback from there. A pause at frame 0 therefore leaves nothing to resume.
void MultiCamEditor::togglePause() {
  if (playing) {
    playing = false;
    starting = false;
    int32_t paused = mainPlayPause(0);
    resumePosition = paused < 0 ? 0 : paused;
    // A frame past the common end would make the range run backwards: paused at 260 with a last
    // frame of 249, it goes back to 0.
    if (lastCommonFrame() < resumePosition)
      resumePosition = 0;
    if (mainPlayStop(0) == -1)
      KV_ERROR();
    mainPlayExit(0);
  } else if (starting || resumePosition <= 0) {
    inactivate(kPauseButton);
    cgPointerBeep();
  } else {
    startPlayback();
  }
}

// Unlike togglePause, this starts playback even when no paused position exists.
void MultiCamEditor::pauseCommand() {
  if (playing) {
    togglePause();
    keepCuts = true;
  } else {
    inactivate(kPauseButton);
    startPlayback();
  }
}

// The first block clears a paused position, the second ends a running engine; after a resume both
// can run. If the engine reports an end while paused, neither does, and resumePosition survives.
void MultiCamEditor::stopPlayback(bool endedByEngine) {
  if (cgSetRootPanelParserID(dialog.rootPanel, CG_PARSER_EDITOR_IDLE) == -1)
    KV_ERROR();
  unmarkEmptyCameras();
  if (!endedByEngine && resumePosition > 0) {
    inactivate(kPauseButton);
    resumePosition = 0;
    showChannelLength(currentCamera);
    position = 0;
    drawAllPreviews();
  }
  if (starting || playing) {
    starting = false;
    playing = false;
    resumePosition = 0;
    position = 0;
    showChannelLength(currentCamera);
    // Lives to the end of the block, so the pointer stays busy until the previews are drawn again.
    BusyPointer busy;
    inactivate(kPauseButton);
    if (mainPlayStop(0) == -1)
      KV_ERROR();
    mainPlayExit(0);
    drawAllPreviews();
  }
}

bool MultiCamEditor::stopIfActive() {
  if (starting || playing || resumePosition != 0) {
    inactivate(kPauseButton);
    stopPlayback(false);
    resumePosition = 0;
    return true;
  }
  return false;
}

// Touches only the flags and the engine, no gadgets or previews, because closeRun calls it just
// before deleting the window.
void MultiCamEditor::haltPlayback() noexcept {
  if (starting || playing) {
    starting = false;
    playing = false;
    mainPlayStop(0);
    mainPlayExit(0);
  }
}

// A buttonIndex of -1 lights no button on success; on refusal it lights the current camera's
// button again. Any other index is lit only when the switch succeeds.
void MultiCamEditor::switchCamera(int camera, int buttonIndex) {
  if (camera < 0 || camera > 3) {
    KV_ERROR();
    return;
  }
  if (canSwitch(camera)) {
    if (buttonIndex != -1)
      activate(buttonIndex);
    currentCamera = camera;
    showChannelLength(camera);
    recordCut(currentCamera);
    updateTotalLength();
  } else {
    if (buttonIndex == -1)
      activate(cameraButtonSlot(currentCamera));
    cgPointerBeep();
  }
}

void MultiCamEditor::onPositionNotice(uint32_t fields) {
  if (fields > totalFields)
    fields = totalFields;
  // The fallback is tried only in fields 0 to 9, the first five frames.
  const bool fallBack = fields <= 9 && !canSwitch(currentCamera);
  if (fallBack) {
    currentCamera = 0;
    activate(cameraButtonSlot(0));
  }
  showPlaybackPosition(fields);
  // The view falls back to camera 1 for want of a picture; the result must show the same,
  // from this notice's frame on.
  if (fallBack)
    recordCut(0);
}

void MultiCamEditor::onCameraEndNotice(int camera, int fields) {
  if (camera != currentCamera || !channels[0].loaded())
    return;
  // With a reference of 250 frames the limit is 499: field 498 gives frame 249, the last one. The
  // position is set before recordCut because the cut is made there.
  if (fields < 2 * nslGetTrimmedAVRecordLength(channels[0].avRecord) - 1) {
    position = fields / 2;
    recordCut(0);
    if (canSwitch(0)) {
      activate(cameraButtonSlot(0));
      currentCamera = 0;
    }
  } else {
    KV_ERROR();
  }
}
