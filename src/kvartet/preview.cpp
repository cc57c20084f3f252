// The quad preview: the still first frame of each channel's clip in its camera view.
#include <algorithm>
#include <cstring>
#include <memory>

#include "cmotion.h"
#include "kvartet.h"
#include "oplibcommon.h"
#include "scalelib.h"
#include "vznewscenelist.h"
#include "vztarngui.h"

namespace {

struct ImageFree {
  void operator()(HostImage *image) const { opFreeImage(image); }
};
using Image = std::unique_ptr<HostImage, ImageFree>;

} // namespace

void MultiCamEditor::clearQuadrant(int channel) {
  if (channel < 0 || channel > 3) {
    KV_ERROR();
    return;
  }
  const CameraChannel &ch = channels[channel];
  if (!ch.hasView())
    return;
  cgSetColorYUV(cgGetNewGuiColorYUV(19));
  cgRectFill(0, ch.left, ch.top, ch.right, ch.bottom);
}

void MultiCamEditor::drawPreview(int channel) {
  if (channel < 0 || channel > 3) {
    KV_ERROR();
    return;
  }
  const CameraChannel &ch = channels[channel];
  if (!ch.hasView())
    return;
  if (!ch.loaded()) {
    clearQuadrant(channel);
    return;
  }
  // Declared in this order, the images are freed tile first, frame last, on every path.
  Image frame(opAllocImage(-1, -1, 1, 0));
  if (!frame) {
    KV_ERROR();
    return;
  }
  int32_t offset = nslGetVideoFrameOffset(ch.avRecord, 0);
  if (offset == -1) {
    KV_ERROR();
    return;
  }
  if (cmGetField(clipEngine.get(), frame.get(), 0, 2 * offset) != 0) {
    KV_ERROR();
    return;
  }
  int16_t ax1 = 0, ay1 = 0, ax2 = 0, ay2 = 0;
  if (cmGetVisibleArea(clipEngine.get(), &ax1, &ay1, &ax2, &ay2, 0) != 0) {
    KV_ERROR();
    return;
  }
  // The fetched field has half the frame's lines: keep the area inside it, whatever the
  // engine reports.
  int32_t x1 = std::max<int32_t>(ax1, 0);
  int32_t x2 = std::min<int32_t>(ax2, frame->width - 1);
  int32_t y1 = std::max<int32_t>(ay1, 0);
  int32_t y2 = std::min<int32_t>(ay2, 2 * frame->height - 1);
  int32_t width = x2 - x1 + 1;
  int32_t lines = (y2 - y1 + 1) / 2;
  if (width <= 0 || lines <= 0) {
    KV_ERROR();
    return;
  }
  Image crop(opAllocImage(width, lines, 1, 0));
  if (!crop) {
    KV_ERROR();
    return;
  }
  // Each row copies the crop's row, but never past the end of the source row.
  int32_t sourceOffset = x1 * frame->bytesPerPixel;
  size_t rowBytes = static_cast<size_t>(std::max<int32_t>(
      0, std::min<int32_t>(crop->bytesPerRow, frame->bytesPerRow - sourceOffset)));
  const uint8_t *source = frame->data + (y1 / 2) * frame->bytesPerRow + sourceOffset;
  uint8_t *destination = crop->data;
  for (int32_t row = 0; row < lines && row < crop->height; ++row) {
    std::memcpy(destination, source, rowBytes);
    source += frame->bytesPerRow;
    destination += crop->bytesPerRow;
  }
  Image tile(opAllocImage(viewWidth, viewHeight, 1, 0));
  if (!tile) {
    KV_ERROR();
    return;
  }
  fastPartScale(crop.get(), tile.get(), 0.0, 0.0, crop->width, crop->height);
  if (cgmxYUVAtoOvl(tile->data, 0, tile->bytesPerRow, ch.left, ch.top, tile->width, tile->height) ==
      -1)
    KV_ERROR();
}

void MultiCamEditor::drawAllPreviews() {
  for (int i = 0; i < 4; ++i)
    drawPreview(i);
  updateTotalLength();
}
