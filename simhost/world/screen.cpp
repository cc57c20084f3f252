/*
 * Builds the simulated host's screen by laying the playback pictures over a copy of the GUI's
 * framebuffer. composeScreen keeps four bytes a pixel, the first three being Y, U and V, and
 * screenRgb turns them into three-byte RGB through yuvToRgb. The picture is composed anew from the
 * world's state on each call.
 */
#include "screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pictures.h"
#include "script.h"
#include "world.h"

namespace sim {

// Y runs from 16 (black) to 235 (1.164 * 219 = 254.9, rounded to 255), and U and V of 128 add no
// colour. The clamp catches values outside that range: Y = 0 gives -18.6, which becomes 0.
void yuvToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t rgb[3]) {
  const double c = 1.164 * (y - 16);
  const double d = u - 128;
  const double e = v - 128;
  const double r = c + 1.596 * e;
  const double g = c - 0.392 * d - 0.813 * e;
  const double b = c + 2.017 * d;
  rgb[0] = static_cast<uint8_t>(std::clamp(std::lround(r), 0L, 255L));
  rgb[1] = static_cast<uint8_t>(std::clamp(std::lround(g), 0L, 255L));
  rgb[2] = static_cast<uint8_t>(std::clamp(std::lround(b), 0L, 255L));
}

void drawPlaybackViews(std::vector<uint8_t> &screen, int width, int height) {
  World &w = world();
  const auto &layouts = w.media.multiCamLayouts();
  if (layouts.empty()) {
    return;
  }
  const MultiCamLayout &layout = layouts.back();
  const int32_t pos = w.playback.position();
  const std::vector<PlayChannel> channels = w.playback.channels();
  const int vw = layout.viewWidth, vh = layout.viewHeight;
  if (vw <= 0 || vh <= 0) {
    return;
  }
  const int fw = w.media.frameWidth(), fh = w.media.frameHeight();
  for (size_t c = 0; c < channels.size() && c < 4; ++c) {
    const PlayChannel &ch = channels[c];
    if (ch.record == 0 || (layout.flags & (1 << c)) == 0) {
      continue;
    }
    // Channels advance in step with the first: with channels[0].start 10, ch.start 25 and position
    // 14, the frame is 25 + 4 = 29. A negative position gives ch.start.
    const int32_t frame = ch.start + (pos < 0 ? 0 : pos - channels[0].start);
    const bool picture = ch.hasPicture(frame);
    const Clip &clip = w.media.clips()[static_cast<size_t>(ch.clip)];
    const int32_t mf = ch.materialFirst + frame;
    for (int j = 0; j < vh; ++j) {
      const int sy = layout.views[c].top + j;
      if (sy < 0 || sy >= height) {
        continue;
      }
      for (int i = 0; i < vw; ++i) {
        const int sx = layout.views[c].left + i;
        if (sx < 0 || sx >= width) {
          continue;
        }
        // Takes the nearest source pixel: with frame width 720 and view width 360, i = 100 reads
        // column 200. As i counts from the view's own edge, a view partly off the screen is cut,
        // not shifted.
        const uint32_t px =
            picture ? materialPixel(clip.desc.id, mf, i * fw / vw, j * fh / vh) : kBlackPixel;
        std::memcpy(&screen[(static_cast<size_t>(sy) * width + sx) * 4], &px, 4);
      }
    }
  }
}

std::vector<uint8_t> composeScreen() {
  World &w = world();
  std::vector<uint8_t> screen = w.gui.framebuffer();
  if (w.playback.initialised()) {
    drawPlaybackViews(screen, w.gui.screenWidth(), w.gui.screenHeight());
  }
  return screen;
}

std::vector<uint8_t> screenRgb() {
  const std::vector<uint8_t> yuva = composeScreen();
  std::vector<uint8_t> rgb(yuva.size() / 4 * 3);
  for (size_t i = 0, o = 0; i + 3 < yuva.size(); i += 4, o += 3) {
    yuvToRgb(yuva[i], yuva[i + 1], yuva[i + 2], &rgb[o]);
  }
  return rgb;
}

bool writeScreenPng(const std::string &path) { return writePng(path, renderScreen()); }

} // namespace sim
