// The editor's event loop: one message at a time from its queue, dispatched to the commands.
#include "kvartet.h"
#include "parser.h"
#include "vztarngui.h"
#include "vztask.h"

namespace {

// A button whose command came through the command parser shows a short press.
void flashGadget(VZHANDLE window, uint32_t id) {
  // A zero id means there is no gadget to press. The callers run their command after this call
  // either way, so a missing button costs only the flash.
  if (window == 0 || id == 0)
    return;
  cgActivateElement(window, id);
  taskDelay(5);
  cgInactivateElement(window, id);
}

} // namespace

void MultiCamEditor::runEventLoop() {
  beginEventLoop();
  for (;;) {
    EditorMessage message{};
    // The receive must deliver exactly one whole EditorMessage. A failed or short read is logged
    // and skipped, so a partly filled record never reaches dispatchMessage.
    if (cgMsgQReceive2(&message, -1, msgQueue.get()) != static_cast<int32_t>(sizeof message)) {
      KV_ERROR();
      continue;
    }
    if (!dispatchMessage(message))
      return;
  }
}

void MultiCamEditor::beginEventLoop() {
  // The list starts with camera index 0 at the start of the timeline. That entry alone builds
  // nothing, because buildResult returns with fewer than two cuts.
  position = 0;
  recordCut(0);
  showChannelLength(0);
}

// Returns false only when the editor is to close, which ends runEventLoop. Unknown kinds are
// ignored and keep the loop going.
bool MultiCamEditor::dispatchMessage(EditorMessage &message) {
  switch (message.kind) {
  case kMessageGadget:
    if (message.arg1 == dialog.okButton) {
      stopPlayback(false);
      if (!writeEditorState())
        KV_ERROR();
      buildResult();
      stopPlayback(false);
      return false;
    }
    // Cancel falls through to the close handling: while something plays or is paused the first
    // press only stops it, and the next one leaves.
    if (message.arg1 != dialog.cancelButton) {
      dispatchGadget(message.arg1);
      return true;
    }
    [[fallthrough]];
  case kMessageClose:
  case kMessageCloseOther:
    // A close while something plays or is paused only stops it.
    if (stopIfActive())
      return true;
    stopPlayback(false);
    return false;
  case kMessageCommand:
    handleCommand(message);
    return true;
  case kMessagePosition:
    onPositionNotice(message.arg0);
    return true;
  case kMessagePlayEnd:
    stopPlayback(true);
    return true;
  case kMessageCameraEnd:
    onCameraEndNotice(static_cast<int>(message.arg1), static_cast<int>(message.arg2));
    return true;
  case kMessageEngineProblem:
    onEngineProblem(message);
    return true;
  default:
    return true;
  }
}

void MultiCamEditor::dispatchGadget(uint32_t id) {
  if (id == 0)
    return;
  int slot = 0;
  while (slot < kGadgetSlots && gadgets[slot] != id)
    ++slot;
  switch (slot) {
  case kChooseClipButton:
    chooseClipCommand();
    break;
  case kClearButton:
    clearChannelCommand();
    break;
  case kStopButton:
    stopPlayback(false);
    break;
  case kPlayButton:
    startPlayback();
    break;
  case kPauseButton:
    pauseCommand();
    break;
  case cameraButtonSlot(0):
  case cameraButtonSlot(1):
  case cameraButtonSlot(2):
  case cameraButtonSlot(3):
    switchCamera((slot - kCameraButton0) / 2, -1);
    break;
  case cameraViewSlot(0):
  case cameraViewSlot(1):
  case cameraViewSlot(2):
  case cameraViewSlot(3): // a click on a camera's view activates its button too
    switchCamera((slot - kCameraView0) / 2, slot - kCameraView0 + kCameraButton0);
    break;
  default: // the displays, or no slot at all
    break;
  }
}

void MultiCamEditor::handleCommand(EditorMessage &message) {
  int16_t screen = 0, second = 0;
  parserGetCurrentScreen(&screen, &second);
  if (screen == kScreenPauseForPlay && message.arg1 == kCommandPlay)
    message.arg1 = kCommandPause;
  const uint32_t code = message.arg1;
  switch (code) {
  case kCommandPlay:
    flashGadget(dialog.window, gadgets[kPlayButton]);
    startPlayback();
    break;
  case kCommandPause:
    // The pause button's work; the button shows a short press when it pauses.
    if (playing)
      flashGadget(dialog.window, gadgets[kPauseButton]);
    pauseCommand();
    break;
  case kCommandStop:
    flashGadget(dialog.window, gadgets[kStopButton]);
    stopPlayback(false);
    break;
  case kCommandCamera1:
  case kCommandCamera1 + 1:
  case kCommandCamera1 + 2:
  case kCommandCamera1 + 3: {
    const int camera = static_cast<int>(code - kCommandCamera1);
    switchCamera(camera, cameraButtonSlot(camera));
    break;
  }
  default:
    KV_ERROR();
    break;
  }
}

void MultiCamEditor::onEngineProblem(const EditorMessage &message) {
  if (message.arg1 != PLAY_STATUS_PROBLEM)
    return;
  switch (message.arg2 & 0xF0u) { // one branch per class: the logged line tells them apart
  case 0x10:
    KV_ERROR();
    break;
  case 0x20:
    KV_ERROR();
    break;
  case 0x30:
    KV_ERROR();
    break;
  default:
    KV_ERROR();
    break;
  }
  showStatus(text(kTextEngineProblem));
}
