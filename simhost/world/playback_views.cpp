// The clip engine's pictures in the quad view's camera views of the overlay: the host draws
// them while playback runs, and the overlay keeps them until something draws over them.
#include "playback_views.h"

#include <algorithm>
#include <cstring>

#include "world.h"

namespace sim {

bool playbackViewsReady() {
  World &w = world();
  const int32_t pos = w.playback.position();
  const std::vector<PlayChannel> channels = w.playback.channels();
  bool ready = true;
  for (const PlayChannel &ch : channels) {
    const int32_t frame = ch.start + (pos < 0 ? 0 : pos - channels[0].start);
    if (ch.record != 0 && ch.hasPicture(frame)) {
      const Clip &clip = w.media.clips()[static_cast<size_t>(ch.clip)];
      // Every channel asks, so that all four decode side by side.
      ready = w.media.material().frameReady(clip.desc.id, ch.materialFirst + frame) && ready;
    }
  }
  return ready;
}

void drawPlaybackViews(std::vector<uint8_t> &screen, int width, int height, bool inTime) {
  World &w = world();
  const auto &layouts = w.engine.multiCamLayouts();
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
    const int32_t frame = ch.start + (pos < 0 ? 0 : pos - channels[0].start);
    const bool picture = ch.hasPicture(frame);
    const Clip &clip = w.media.clips()[static_cast<size_t>(ch.clip)];
    const int32_t mf = ch.materialFirst + frame;
    // A frame's worth of pixels kept from one picture to the next: a window that shows every
    // frame of playback would otherwise take fresh memory four times a frame.
    thread_local std::vector<uint32_t> material;
    if (picture) {
      material.resize(static_cast<size_t>(fw) * static_cast<size_t>(fh));
      if (!inTime ||
          !w.media.material().drawNewestDecoded(clip.desc.id, mf, fw, fh, material.data())) {
        drawMaterialFrame(clip.desc.id, mf, fw, fh, material.data());
      }
    }
    // The view's columns on the screen and the material column each one shows.
    const int left = layout.views[c].left;
    const int i0 = std::max(0, -left), i1 = std::min(vw, width - left);
    thread_local std::vector<size_t> columns;
    columns.resize(static_cast<size_t>(std::max(vw, 0)));
    for (int i = i0; i < i1; ++i) {
      columns[static_cast<size_t>(i)] = static_cast<size_t>(i * fw / vw);
    }
    for (int j = 0; j < vh; ++j) {
      const int sy = layout.views[c].top + j;
      if (sy < 0 || sy >= height || i0 >= i1) {
        continue;
      }
      uint8_t *row = &screen[static_cast<size_t>(sy) * static_cast<size_t>(width) * 4];
      const uint32_t *line =
          picture ? &material[static_cast<size_t>(j * fh / vh) * static_cast<size_t>(fw)] : nullptr;
      for (int i = i0; i < i1; ++i) {
        const uint32_t px = line != nullptr ? line[columns[static_cast<size_t>(i)]] : kBlackPixel;
        std::memcpy(row + static_cast<size_t>(left + i) * 4, &px, 4);
      }
    }
  }
}

} // namespace sim
