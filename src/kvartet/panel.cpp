// The editor's window: the three panels on the left, the camera panel with the quad view on
// the right, sized from the screen, the font and the host's picture format.
#include <cstring>

#include "kvartet.h"
#include "vztarn2.h"
#include "vztarngui.h"
#include "vztarnreq.h"
#include "vztarnres.h"

namespace {

constexpr uint32_t kPanelFlags = 64;
// Below this the camera buttons would lose their width; the fit loop stops there.
constexpr int16_t kSmallestViewWidth = 32;

void setHelp(void *gadExt, const XCHAR *help) {
  std::memcpy(static_cast<char *>(gadExt) + CG_GADEXT_HELP_OFFSET, &help, sizeof help);
}

} // namespace

// One function on purpose: the window's sizes, its gadgets and their order are one piece of
// arithmetic that reads best top to bottom, in the order the host is asked for each.
bool MultiCamEditor::buildPanel(OperatorRequest *runRequest) {
  if (gadExt.get() == nullptr || strings.get() == 0)
    return false;
  request = runRequest;
  std::memset(&dialog, 0, sizeof dialog);
  viewWidth = columnWidth = 160;
  viewHeight = ntsc() ? 108 : 128;

  const int32_t fa = cgGetFontHeightMonitor(cgGetDefaultMonitor()) + cgGetAddHeight();
  const int16_t bh = static_cast<int16_t>(fa + 4);
  const int32_t minHeight = 8 * fa + 120;

  // The picture format, when the host gives a usable one.
  const auto *info = static_cast<const unsigned char *>(mainGetInfo());
  int16_t pictureWidth = 0, pictureHeight = 0;
  if (info != nullptr) {
    std::memcpy(&pictureWidth, info + MAIN_INFO_PICTURE_WIDTH_OFFSET, sizeof pictureWidth);
    std::memcpy(&pictureHeight, info + MAIN_INFO_PICTURE_HEIGHT_OFFSET, sizeof pictureHeight);
  }
  const bool aspectKnown = pictureWidth > 0 && pictureHeight > 0;

  int16_t vx0 = 0, vy0 = 0, vx1 = 0, vy1 = 0;
  cgGetVisibleArea(&vx0, &vy0, &vx1, &vy1);
  const int32_t visibleWidth = vx1 - vx0 + 1;
  const int32_t visibleHeight = vy1 - vy0 + 1;
  if (visibleWidth > 700)
    viewWidth = columnWidth = static_cast<int16_t>(((visibleWidth - 314) / 2) & ~3);

  // Shrink the views until the window fits the visible height. Only the picture's aspect ties
  // the height to the width, so without it one pass is all there is; with it the views stop
  // at the smallest width.
  const int32_t limit = visibleHeight - 99;
  int32_t windowWidth = 0, windowHeight = 0;
  for (;;) {
    if (aspectKnown)
      viewHeight = static_cast<int16_t>((pictureHeight * viewWidth / pictureWidth) & ~1);
    windowWidth = 2 * viewWidth + 272;
    windowHeight = 2 * (fa + viewHeight + 4) + 50;
    if (windowHeight < limit || !aspectKnown || viewWidth - 8 < kSmallestViewWidth)
      break;
    viewWidth = static_cast<int16_t>(viewWidth - 8);
    columnWidth = static_cast<int16_t>(columnWidth - 8);
  }
  if (windowHeight < minHeight)
    windowHeight = minHeight;
  const int16_t W = static_cast<int16_t>(windowWidth);
  const int16_t H = static_cast<int16_t>(windowHeight);
  dialog.width = W;
  dialog.height = H;
  dialog.msgPort = msgQueue.get();
  dialog.flags = CREQ_WINDOW_FLAGS;
  dialog.title = text(kTextTitle);

  if (creqCreateRequest(&dialog) != 0) {
    KV_ERROR();
    return false;
  }
  windowOpen = true;
  if (cgSetRootPanelParserID(dialog.rootPanel, CG_PARSER_EDITOR_IDLE) == -1)
    KV_ERROR();
  cgChangeElement(dialog.rootPanel, dialog.okButton, CG_ATTR_BUTTON_ROLE, 1, 0);
  cgChangeElement(dialog.rootPanel, dialog.cancelButton, CG_ATTR_BUTTON_ROLE, 2, 0);

  const VZHANDLE window = dialog.window;
  const int16_t y3 = static_cast<int16_t>(2 * fa + 24);

  // Top: choose and clear.
  VZHANDLE top =
      cgCreatePanel(window, 0, 0, 218, static_cast<int16_t>(3 * fa + 36), kPanelFlags, 0, 0);
  if (top != 0) {
    gadgets[kChooseClipButton] =
        cgAddTextButton(top, 8, 8, 202, bh, text(kTextChooseClip), 0, nullptr);
    cgChangeElement(top, gadgets[kChooseClipButton], CG_ATTR_KEY, 0xE009, 0);
    gadgets[kClearButton] = cgAddTextButton(top, 8, y3, 202, bh, text(kTextClear), 0, nullptr);
    cgChangeElement(top, gadgets[kClearButton], CG_ATTR_KEY, 0xE002, 0);
  }

  // Status text in the middle.
  const int16_t t = static_cast<int16_t>(2 * fa + 28);
  VZHANDLE status =
      cgCreatePanel(window, 0, static_cast<int16_t>((H - t) / 2), 218, t, kPanelFlags, 0, 0);
  if (status != 0) {
    statusPanel = status;
    statusBox[0] = 8;
    statusBox[1] = 8;
    statusBox[2] = 202;
    statusBox[3] = static_cast<int16_t>(t - 16);
  }

  // Bottom: the two time displays and the transport.
  const int16_t b = static_cast<int16_t>(3 * fa + 36);
  VZHANDLE bottom =
      cgCreatePanel(window, 0, static_cast<int16_t>(H - b), 218, b, kPanelFlags, 0, 0);
  if (bottom != 0 && gadExt.get() != nullptr) {
    void *ext = gadExt.get();
    std::memset(ext, 0, CG_GADEXT_SIZE);
    setHelp(ext, text(kTextHelpLength));
    gadgets[kLengthDisplay] = cgAddTimeGadget(bottom, 110, 8, 100, bh, 0, ext);
    setHelp(ext, text(kTextHelpPosition));
    gadgets[kPositionDisplay] =
        cgAddTimeGadget(bottom, 110, static_cast<int16_t>(fa + 16), 100, bh, 0, ext);
    setHelp(ext, text(kTextHelpStop));
    const VZHANDLE images = cgGetGuiResource();
    gadgets[kStopButton] =
        cgAddImageButton(bottom, 110, y3, 32, bh, resGetImage(images, 550), 0, ext);
    gadgets[kPlayButton] =
        cgAddImageButton(bottom, 144, y3, 32, bh, resGetImage(images, 534), 0, nullptr);
    gadgets[kPauseButton] = cgAddImageButton(bottom, 178, y3, 32, bh, resGetImage(images, 549),
                                             CG_FLAG_TOGGLE, nullptr);
    cgChangeElement(bottom, gadgets[kStopButton], CG_ATTR_KEY, 0x4000E01B, 0);
    cgChangeElement(bottom, gadgets[kPlayButton], CG_ATTR_KEY, 0x8000E01C, 0);
    cgChangeElement(bottom, gadgets[kPauseButton], CG_ATTR_KEY, 0x4000E01D, 0);
  }

  // The camera panel: two rows of a camera button above its view.
  VZHANDLE cameras =
      cgCreatePanel(window, 238, 0, static_cast<int16_t>(W - 238), H, kPanelFlags, 0, 0);
  if (cameras != 0 && gadExt.get() != nullptr) {
    cameraPanel = cameras;
    void *ext = gadExt.get();
    std::memset(ext, 0, CG_GADEXT_SIZE);
    const uint16_t one = 1;
    std::memcpy(static_cast<char *>(ext) + CG_GADEXT_WORD_OFFSET, &one, sizeof one);
    const int16_t y1 = static_cast<int16_t>(((H - 2 * (fa + viewHeight + 16) - 10) / 2) & ~1);
    const int16_t y2 = static_cast<int16_t>(y1 + fa + viewHeight + 26);
    const int16_t x2 = static_cast<int16_t>(columnWidth + 18);
    addCameraBox(cameras, 8, y1, kTextCamera1, 8, 9, 0, 0x20, CG_FLAG_SELECTED);
    addCameraBox(cameras, x2, y1, kTextCamera1 + 1, 10, 11, 1, 0x31, 0);
    addCameraBox(cameras, 8, y2, kTextCamera1 + 2, 12, 13, 2, 0x32, 0);
    addCameraBox(cameras, x2, y2, kTextCamera1 + 3, 14, 15, 3, 0x33, 0);
  }

  drawAllPreviews();
  stopPlayback(false);
  showChannelLength(currentCamera);
  updateTotalLength();
  showChannelCountStatus();
  showChannelNames();
  return true;
}

uint32_t MultiCamEditor::addCameraBox(VZHANDLE panel, int16_t x, int16_t y, int32_t label,
                                      int buttonSlot, int viewSlot, int channel, uint32_t key,
                                      uint32_t flag) {
  const int32_t fa = cgGetFontHeightMonitor(cgGetDefaultMonitor()) + cgGetAddHeight();
  const int16_t bh = static_cast<int16_t>(fa + 4);
  const int32_t w0 = columnWidth;
  const int32_t t = 3 * w0 / 4;
  int32_t bw = t <= 134 ? 134 : (t / 32) * 34 - 2;
  if (bw > w0)
    bw = (w0 / 32) * 34 - 2;
  gadgets[buttonSlot] = cgAddTextButton(panel, x, y, static_cast<int16_t>(bw), bh, text(label),
                                        flag | CG_FLAG_TOGGLE, gadExt.get());
  cgChangeElement(panel, gadgets[buttonSlot], CG_ATTR_KEY, key, 0);

  const int16_t frameTop = static_cast<int16_t>(y + bh + 4);
  cgDrawBoxNew(panel, x, frameTop, static_cast<int16_t>(x + viewWidth + 7),
               static_cast<int16_t>(frameTop + viewHeight + 7), 11, 0, 0, 0);

  CameraChannel &ch = channels[channel];
  int16_t rect[4] = {0, 0, 0, 0};
  if (cgGetPanelRect(panel, rect) == 0) {
    ch.left = static_cast<int16_t>(rect[0] + x + 4);
    ch.top = static_cast<int16_t>(rect[1] + frameTop + 4);
    ch.right = static_cast<int16_t>(rect[0] + x + viewWidth + 3);
    ch.bottom = static_cast<int16_t>(rect[1] + frameTop + viewHeight + 3);
    drawPreview(channel);
  } else {
    ch.left = ch.top = ch.right = ch.bottom = 0;
    KV_ERROR();
  }
  gadgets[viewSlot] =
      cgAddClickGadget(panel, x, frameTop, static_cast<int16_t>(viewWidth + 8),
                       static_cast<int16_t>(viewHeight + 8), CG_FLAG_CLICK, nullptr);
  return gadgets[viewSlot];
}
