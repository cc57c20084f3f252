// The calibration window: its gadgets, the camera texts, the status line and the message loop.
#include <cstring>
#include <new>
#include <string>

#include "einmessen.h"
#include "vztarngui.h"
#include "vztarnreq.h"
#include "vztarnres.h"

namespace {

constexpr int16_t kWindowWidth = 424;
constexpr int16_t kButtonWidth = 134;
constexpr int16_t kTextWidth = 202;
constexpr uint32_t kPanelFlags = 64;

// f + a of the default monitor's font; a button is that plus 4 high.
int16_t lineHeight() {
  return static_cast<int16_t>(cgGetFontHeightMonitor(cgGetDefaultMonitor()) + cgGetAddHeight());
}

// Rows are line + 8 apart and buttons line + 4 high, which leaves a gap of 4. With a line of 16,
// camera 2 starts at 32 + 2 * 24 = 80.
int16_t cameraRowY(int16_t line, uint32_t camera) {
  return static_cast<int16_t>((line + 16) + static_cast<int16_t>(camera) * (line + 8));
}

// The status line's memory of the text it shows: compared by identity.
const XCHAR *lastStatus = nullptr;

// The slot of a gadget id of the window; -1 for none. Slots without a gadget never match.
int slotOf(const uint32_t *gadgets, uint32_t id) {
  if (id == 0)
    return -1;
  for (int slot = 0; slot < kCalibrationSlots; ++slot)
    if (gadgets[slot] == id)
      return slot;
  return -1;
}

} // namespace

const XCHAR *lastStatusText() {
  return lastStatus;
}

const XCHAR *Einmessen::text(int32_t id) const {
  return resGetString(strings.get(), id);
}

// Makes the next frame with a recording time the reference again, so processFrameMessage waits for
// a fresh change of second. It does not touch measuring.
void Einmessen::resetRun() {
  firstRecordingTime = 0;
  firstSeen = false;
  done = false;
}

// A zero recordingTime is what drawCameraText and checkFirstCamera take as not calibrated, so
// zeroing the record is enough to clear a camera.
void Einmessen::clearRecord(uint32_t camera) {
  if (camera > 3)
    return;
  std::memset(&records[camera], 0, sizeof records[camera]);
}

// Needs the gadget extension and the strings beforehand. The file is read before the window opens
// because the buttons and camera texts show its contents.
bool Einmessen::buildCalibrationPanel() {
  if (gadExt.get() == nullptr || strings.get() == 0)
    return false;
  if (!readCalibrationFile(records, &selectedCamera)) {
    KV_CAL_ERROR();
    return false;
  }
  const int16_t line = lineHeight();
  const int16_t buttonHeight = static_cast<int16_t>(line + 4);

  std::memset(static_cast<void *>(&dialog), 0, sizeof dialog);
  dialog.width = kWindowWidth;
  dialog.height = static_cast<int16_t>(8 * line + 102);
  // The window gets the queue that onFrameReceived also sends to, so one loop can serve both.
  dialog.msgPort = msgQueue.get();
  dialog.flags = CREQ_WINDOW_FLAGS;
  dialog.title = text(kCalTextTitle);
  if (creqCreateRequest(&dialog) != 0) {
    KV_CAL_ERROR();
    return false;
  }
  windowOpen = true;
  if (cgSetRootPanelParserID(dialog.rootPanel, CG_PARSER_CALIBRATION) == -1)
    KV_CAL_ERROR();

  panel = cgCreatePanel(dialog.window, 0, 0, kWindowWidth, static_cast<int16_t>(7 * line + 72),
                        kPanelFlags, 0, 0);
  if (panel != 0) {
    uint8_t *ext = static_cast<uint8_t *>(gadExt.get());
    std::memset(ext, 0, CG_GADEXT_SIZE);
    const uint16_t one = 1;
    // Copied as bytes, so the word's offset in the extension need not be aligned.
    std::memcpy(ext + CG_GADEXT_WORD_OFFSET, &one, sizeof one);

    static const uint32_t cameraKeys[kCameraCount] = {0x20, 0x31, 0x32, 0x33};
    for (uint32_t k = 0; k < kCameraCount; ++k) {
      uint32_t flags = CG_FLAG_TOGGLE | (selectedCamera == k ? CG_FLAG_SELECTED : 0);
      gadgets[k] =
          cgAddTextButton(panel, 8, cameraRowY(line, k), kButtonWidth, buttonHeight,
                          text(kCalTextCamera1 + static_cast<int32_t>(k)), flags, gadExt.get());
      cgChangeElement(panel, gadgets[k], CG_ATTR_KEY, cameraKeys[k], 0);
    }
    gadgets[kSlotInfoText] =
        cgAddTextGadget(panel, 144, 8, kTextWidth, buttonHeight, text(kCalTextInfo), 0, nullptr);

    struct Button {
      int slot;
      int16_t x;
      int32_t text;
      uint32_t flags;
      uint32_t key;
    };
    static const Button buttons[] = {
        {kSlotMeasure, 8, kCalTextMeasure, CG_FLAG_TOGGLE, 0x6D},
        {kSlotClearCamera, 144, kCalTextClearCamera, 0, 0xE002},
        {kSlotClearAll, 280, kCalTextClearAll, 0, 0x2E002},
    };
    // With a line of 16 the last camera row ends at 124; this row runs from 156 to 176, inside the
    // panel's height of 184.
    const int16_t bottomRow = static_cast<int16_t>(6 * line + 60);
    for (const Button &b : buttons) {
      gadgets[b.slot] = cgAddTextButton(panel, b.x, bottomRow, kButtonWidth, buttonHeight,
                                        text(b.text), b.flags, nullptr);
      cgChangeElement(panel, gadgets[b.slot], CG_ATTR_KEY, b.key, 0);
    }
  }

  // Ends flush with the window: with a line of 16 the window is 230 high, and this panel starts at
  // 194 and is 36 high.
  statusPanel = cgCreatePanel(dialog.window, 0, static_cast<int16_t>(dialog.height - line - 20),
                              kWindowWidth, static_cast<int16_t>(line + 20), kPanelFlags, 0, 0);
  // A new status line shows nothing yet, whatever the last run left on its own.
  lastStatus = nullptr;
  for (uint32_t k = 0; k < kCameraCount; ++k)
    drawCameraText(k);
  return true;
}

// Must be called after a change to a camera's record, as nothing else redraws its line.
void Einmessen::drawCameraText(uint32_t camera) {
  if (camera > 3)
    return;
  const int16_t line = lineHeight();
  const uint32_t seconds = records[camera].recordingTime;
  try {
    std::u16string shown;
    if (seconds != 0) {
      XCHAR date[KXTL_TEXT_SIZE] = {};
      XCHAR time[KXTL_TEXT_SIZE] = {};
      kxtlMakeDateString(seconds, date, 0);
      kxtlMakeTimeString(seconds, time, 0);
      // The appends below read up to a zero, so both buffers get one in their last element,
      // however full they are.
      date[KXTL_TEXT_SIZE - 1] = 0;
      time[KXTL_TEXT_SIZE - 1] = 0;
      shown = date;
      shown += u' ';
      shown += time;
    } else {
      shown = text(kCalTextNotCalibrated);
    }
    cgBoxText(panel, shown.c_str(), 146, cameraRowY(line, camera), kTextWidth,
              static_cast<int16_t>(line + 4), CG_TEXT_CAMERA);
  } catch (const std::bad_alloc &) {
    // Without memory for the text the camera's line stays as it was.
  }
}

// Passing the same resource string for frame after frame draws it once. A buffer refilled with new
// text at the same address would not be redrawn. Null blanks the line.
void Einmessen::showStatus(const XCHAR *shown) {
  if (statusPanel == 0)
    return;
  int16_t rect[4] = {};
  if (cgGetPanelRect(statusPanel, rect) != 0)
    return;
  const int16_t w = rect[2];
  const int16_t h = rect[3];
  if (shown == lastStatus)
    return;
  lastStatus = shown;
  // With w at 424 the text box starts at 8 and is 408 wide, so its last column is 415, the same w
  // - 9 that the fill is given.
  if (shown != nullptr)
    cgBoxText(statusPanel, shown, 8, 8, static_cast<int16_t>(w - 16), static_cast<int16_t>(h - 16),
              CG_TEXT_CAMERA);
  else
    cgFillBackground(statusPanel, 8, 8, static_cast<int16_t>(w - 9), static_cast<int16_t>(h - 9), 2,
                     0);
}

// The old result is erased at once, so a run that ends early leaves the camera uncalibrated.
void Einmessen::startMeasurement() {
  clearRecord(selectedCamera);
  drawCameraText(selectedCamera);
  resetRun();
  measuring = true;
}

// Also called by processFrameMessage when a result is in, so the toggle button has to be reset
// from here and not just by the operator's click.
void Einmessen::endMeasurement() {
  measuring = false;
  cgInactivateElement(panel, gadgets[kSlotMeasure]);
}

// Only a notice: whatever the request returns, onGadget goes on to write the file.
void Einmessen::checkFirstCamera() {
  if (records[0].recordingTime != 0)
    return;
  TextRequestRecord request{};
  request.text = text(kCalTextCameraOneMissing);
  request.flags = 1;
  if (creqTextRequest(&request) == -1)
    KV_CAL_ERROR();
}

// One gadget message; true when the loop ends.
bool Einmessen::onGadget(const EditorMessage &message) {
  if (message.arg1 == dialog.okButton) {
    endMeasurement();
    checkFirstCamera();
    // A failed write is reported, but the loop still ends.
    if (!writeCalibrationFile())
      KV_CAL_ERROR();
    return true;
  }
  // Cancel skips the write, so changes made in this window stay out of the file.
  if (message.arg1 == dialog.cancelButton)
    return true;
  const int slot = slotOf(gadgets, message.arg1);
  switch (slot) {
  case kSlotCamera1:
  case kSlotCamera1 + 1:
  case kSlotCamera1 + 2:
  case kSlotCamera1 + 3:
    // Camera gadgets sit in consecutive slots, so the distance from the first one is the camera
    // index, 0 to 3.
    selectedCamera = static_cast<uint32_t>(slot - kSlotCamera1);
    // A running measurement goes on for the newly selected camera, which needs its own first frame
    // as reference.
    resetRun();
    break;
  case kSlotMeasure:
    if (message.arg2 != 0)
      startMeasurement();
    else
      endMeasurement();
    break;
  case kSlotClearCamera:
    clearRecord(selectedCamera);
    drawCameraText(selectedCamera);
    resetRun();
    break;
  case kSlotClearAll:
    for (uint32_t k = 0; k < kCameraCount; ++k) {
      clearRecord(k);
      drawCameraText(k);
    }
    resetRun();
    break;
  default:
    break;
  }
  return false;
}

// Outside a measurement, frames only blank the status line. A status other than 0 or 3 leaves the
// line as it is.
void Einmessen::onFrame(const FrameMessage &frame) {
  if (!measuring) {
    showStatus(nullptr);
    return;
  }
  if (frame.status == 0)
    processFrameMessage(frame);
  else if (frame.status == 3)
    showStatus(text(kCalTextNoSignal));
}

// Clicks and frames are taken one after the other here, so a click cannot change the selection
// while a frame is being processed.
void Einmessen::runCalibrationLoop() {
  for (;;) {
    alignas(8) unsigned char buffer[kMessageSize];
    // A message of any other size is reported and dropped, and the loop goes on waiting.
    if (cgMsgQReceive2(buffer, -1, msgQueue.get()) != kMessageSize) {
      KV_CAL_ERROR();
      continue;
    }
    EditorMessage message;
    // The kind must be read first, since it decides whether the same bytes are copied again as a
    // FrameMessage.
    std::memcpy(&message, buffer, sizeof message);
    switch (message.kind) {
    case kMessageGadget:
      if (onGadget(message))
        return;
      break;
    case kMessageClose:
    case kMessageCloseOther:
      endMeasurement();
      return;
    case kFrameMessageKind: {
      FrameMessage frame;
      std::memcpy(&frame, buffer, sizeof frame);
      onFrame(frame);
      break;
    }
    default:
      break;
    }
  }
}
