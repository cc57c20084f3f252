// The clip engine's pictures in the quad view's camera views of the overlay: the host draws
// them while playback runs, and the overlay keeps them until something draws over them.
#include "playback_views.h"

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

void drawPlaybackViews(std::vector<uint8_t> &screen, int width, int height) {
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
      drawMaterialFrame(clip.desc.id, mf, fw, fh, material.data());
    }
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
        const uint32_t px =
            picture ? material[static_cast<size_t>(j * fh / vh) * static_cast<size_t>(fw) +
                               static_cast<size_t>(i * fw / vw)]
                    : kBlackPixel;
        std::memcpy(&screen[(static_cast<size_t>(sy) * width + sx) * 4], &px, 4);
      }
    }
  }
}

} // namespace sim
