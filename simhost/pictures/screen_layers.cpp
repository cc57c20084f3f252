#include "screen_layers.h"

#include "render.h"
#include "world/world.h"

namespace sim {

namespace {

uint64_t mixIn(uint64_t h, uint64_t v) {
  return (h ^ v) * 1099511628211ull;
}

uint64_t mixText(uint64_t h, const std::u16string &text) {
  for (char16_t c : text) {
    h = mixIn(h, c);
  }
  return mixIn(h, text.size());
}

uint64_t mixRect(uint64_t h, int x, int y, int w, int ht) {
  return mixIn(h, static_cast<uint64_t>(static_cast<uint16_t>(x)) << 48 ^
                      static_cast<uint64_t>(static_cast<uint16_t>(y)) << 32 ^
                      static_cast<uint64_t>(static_cast<uint16_t>(w)) << 16 ^
                      static_cast<uint64_t>(static_cast<uint16_t>(ht)));
}

// Everything the overlay's mask reads: where the windows lie, the operator's drawing calls
// and the camera views. A camera key changes none of it.
uint64_t overlayKey() {
  const Gui &gui = world().gui;
  uint64_t h = 1469598103934665603ull;
  h = mixIn(h, static_cast<uint64_t>(gui.screenWidth()) << 16 | gui.screenHeight());
  for (const auto &[handle, w] : gui.windows()) {
    h = mixIn(h, handle);
    h = mixRect(h, w.x, w.y, w.w, w.h);
  }
  // The operator's drawing calls are only ever added to.
  h = mixIn(h, gui.draws().size());
  for (const MultiCamLayout &l : world().engine.multiCamLayouts()) {
    h = mixIn(h, l.flags);
    for (int c = 0; c < 4; ++c) {
      h = mixIn(h, static_cast<uint64_t>(l.views[c].left) << 32 ^
                       static_cast<uint64_t>(static_cast<uint32_t>(l.views[c].top)));
    }
    h = mixIn(h, static_cast<uint64_t>(l.viewWidth) << 32 ^ static_cast<uint32_t>(l.viewHeight));
  }
  return h;
}

// Everything the windows' painting reads, but the time displays of the top window.
uint64_t windowsKey(uint64_t overlay, uint32_t top) {
  const Gui &gui = world().gui;
  uint64_t h = mixIn(overlay, static_cast<uint64_t>(gui.fontHeight()));
  for (const auto &[handle, w] : gui.windows()) {
    h = mixText(h, w.title);
  }
  for (const auto &[handle, p] : gui.panels()) {
    h = mixIn(h, handle);
    h = mixRect(h, p.x, p.y, p.w, p.h);
    h = mixIn(h, p.flags);
  }
  for (const auto &[id, g] : gui.gadgets()) {
    h = mixIn(h, id);
    h = mixRect(h, g.x, g.y, g.w, g.h);
    h = mixIn(h, static_cast<uint64_t>(g.kind) | (g.selected ? 16u : 0u) | (g.active ? 32u : 0u) |
                     (g.beeped ? 64u : 0u));
    h = mixIn(h, static_cast<uint64_t>(static_cast<uint32_t>(g.imageId)));
    h = mixText(h, g.label);
    h = mixText(h, g.helpText);
    if (!(g.kind == GadgetKind::Time && g.window == top)) {
      h = mixIn(h, g.timeValue);
    }
  }
  return h;
}

} // namespace

const RgbImage &ScreenLayers::render() {
  const Window *topWindow = world().gui.openWindow();
  const uint32_t top = topWindow == nullptr ? 0 : topWindow->handle;
  const uint64_t overlay = overlayKey();
  const uint64_t key = windowsKey(overlay, top);
  if (!valid_ || key != key_ || top != top_) {
    ++repaints_;
    windows_ = renderWindows(top);
    key_ = key;
    top_ = top;
  }
  if (!valid_ || overlay != overlayKey_) {
    mask_ = screenOverlayMask();
    overlayKey_ = overlay;
  }
  valid_ = true;
  // Each picture is drawn into the memory of the one before: a window shows one at every frame.
  picture_ = windows_;
  Canvas canvas(std::move(picture_));
  if (top != 0) {
    renderTimes(canvas, top);
  }
  picture_ = canvas.take();
  putOverlay(picture_, mask_, overlay_, true);
  return picture_;
}

} // namespace sim
