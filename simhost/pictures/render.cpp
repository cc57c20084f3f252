/*
 * Paints the host's GUI state as an RGB image. `renderScreenImage` first paints the windows
 * through ScreenPainter, in layers from shadow and title to gadgets, then replaces the pixels
 * where the display overlay shows. Those pixels come from a mask built out of the recorded draw
 * calls and camera layouts, and `putOverlay` converts the composed overlay from YUV there.
 * Windows, time displays and overlay can also be rendered separately, so a caller can keep one
 * part and redo another. All of it reads the shared world, so that state must not change during a
 * call.
 */
#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "font.h"
#include "screen.h"
#include "world/world.h"

namespace sim {

// ---- Times ----------------------------------------------------------------------------------

std::string timecode(int64_t frames, int fps) {
  if (frames < 0) {
    frames = 0;
  }
  fps = std::max(fps, 1);
  const int64_t ff = frames % fps;
  const int64_t seconds = frames / fps;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld",
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60), static_cast<long long>(ff));
  return text;
}

// NTSC is counted as a full 30 frames a second, which suits the non-drop count in `timecode`.
int worldFps() {
  return world().media.ntsc() ? 30 : 25;
}

// ---- The screen -----------------------------------------------------------------------------

namespace {

// The host's look: dark grey windows on a neutral grey screen.
constexpr Rgb kScreen{92, 96, 102};
constexpr Rgb kWindowEdge{14, 15, 17};
constexpr Rgb kWindowFace{40, 42, 46};
constexpr Rgb kPanelFace{48, 51, 55};
constexpr Rgb kPanelEdge{60, 63, 68};
constexpr Rgb kTitleTop{32, 34, 38};
constexpr Rgb kTitleBottom{24, 25, 28};
constexpr Rgb kTitleText{228, 230, 233};
constexpr Rgb kButtonTop{86, 90, 97};
constexpr Rgb kButtonBottom{70, 73, 79};
constexpr Rgb kButtonEdge{20, 21, 24};
constexpr Rgb kButtonLight{108, 112, 120};
constexpr Rgb kButtonText{236, 237, 239};
constexpr Rgb kPressedTop{26, 58, 98};
constexpr Rgb kPressedBottom{32, 72, 120};
constexpr Rgb kPressedEdge{96, 172, 255};
constexpr Rgb kPressedText{255, 255, 255};
constexpr Rgb kMark{232, 64, 64};
constexpr Rgb kDisplayFace{10, 11, 13};
constexpr Rgb kDisplayShade{6, 6, 7};
constexpr Rgb kDisplayLight{80, 84, 90};
constexpr Rgb kDisplayText{132, 232, 156};
constexpr Rgb kDisplayOffFace{32, 34, 37};
constexpr Rgb kDisplayOffText{92, 96, 102};
constexpr Rgb kLabelText{208, 211, 215};
constexpr Rgb kLabelOffText{104, 108, 114};
constexpr Rgb kBoxText{235, 235, 235};
constexpr Rgb kFrameColour{128, 133, 141};
constexpr Rgb kViewFace{0, 0, 0};
// The title bar lies above the window's y and is not part of its height.
constexpr int kTitleHeight = 26;

// Y sits in the lowest byte, then U, then V; the top byte is ignored.
Rgb guiRgb(uint32_t packed) {
  uint8_t rgb[3];
  yuvToRgb(static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
           static_cast<uint8_t>(packed >> 16), rgb);
  return {rgb[0], rgb[1], rgb[2]};
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

Rect intersect(Rect a, Rect b) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// The requester's own buttons sit in a strip below what the operator lays out, so that they
// never cover its panels.
int footerHeight(const Gui &gui, const Window &win) {
  int footer = 0;
  for (const Gadget *g : gui.gadgetsOf(win.handle)) {
    if (g->kind == GadgetKind::Standard) {
      footer = std::max(footer, g->h + 12);
    }
  }
  return footer;
}

// Paints windows onto a canvas it does not own, so the canvas must outlive it. Each drawing step
// sets the clip it needs, and the public painting methods reset it at the end, so no clip leaks
// into what is drawn next.
class ScreenPainter {
public:
  explicit ScreenPainter(Canvas &canvas) : c_(canvas), gui_(world().gui) {
    font_ = std::max(8, gui_.fontHeight());
  }

  // A window's x, y, w and h describe its content alone: the title goes above, the button strip
  // below and a one-pixel edge around all three. The order of the steps is the stacking order, so
  // moving one changes what covers what.
  void window(const Window &win) {
    const std::vector<const Gadget *> gadgets = gui_.gadgetsOf(win.handle);
    const int footer = footerHeight(gui_, win);
    const Rect content{win.x, win.y, win.w, win.h};
    const Rect outer{win.x - 1, win.y - kTitleHeight - 1, win.w + 2,
                     win.h + kTitleHeight + footer + 2};
    // The shadow and edge lie outside the content, and a clip left on the canvas would cut them
    // off.
    c_.resetClip();
    c_.shadow(outer.x + 4, outer.y + 6, outer.w, outer.h, 10);
    c_.fill(outer.x, outer.y, outer.w, outer.h, kWindowEdge);
    c_.gradient(win.x, win.y - kTitleHeight, win.w, kTitleHeight, kTitleTop, kTitleBottom);
    // This line takes the lowest row of the title bar, which is why the title text is centred in
    // one pixel less.
    c_.fill(win.x, win.y - 1, win.w, 1, kWindowEdge);
    c_.setClip(win.x + 8, win.y - kTitleHeight, std::max(0, win.w - 16), kTitleHeight);
    drawTextInBox(c_, FontFace::SansBold, font_, win.x + 10, win.y - kTitleHeight,
                  std::max(0, win.w - 20), kTitleHeight - 1, win.title, kTitleText, Align::Left);
    c_.setClip(content.x, content.y, content.w, content.h + footer);
    c_.fill(content.x, content.y, content.w, content.h + footer, kWindowFace);
    if (footer > 0) {
      c_.fill(content.x, content.y + content.h, content.w, 1, kWindowEdge);
      for (const Gadget *g : gadgets) {
        if (g->kind == GadgetKind::Standard) {
          // Only the gadget's x is used; its y is replaced by centring in the strip.
          const Rect r{win.x + g->x, win.y + win.h + (footer - g->h) / 2, g->w, g->h};
          clipTo(intersect(r, {content.x, content.y + content.h, content.w, footer}));
          button(r, g->selected, g->beeped);
          drawTextInBox(c_, FontFace::Sans, font_, r.x + 4, r.y, std::max(0, r.w - 8), r.h,
                        g->label, kButtonText, Align::Centre);
        }
      }
    }
    c_.setClip(content.x, content.y, content.w, content.h);
    for (const auto &[handle, panel] : gui_.panels()) {
      // A root panel gets no face or frame, so the window's own face shows through.
      if (panel.window == win.handle && !panel.root) {
        panelFace(win, panel);
      }
    }
    // The camera views lie under the frames the operator draws around them.
    for (const Gadget *g : gadgets) {
      if (g->kind == GadgetKind::Click) {
        gadget(win, *g);
      }
    }
    // The list holds the draw calls of all windows; the panel tells which window a call belongs
    // to, and calls whose panel is gone are skipped.
    for (const DrawCall &d : gui_.draws()) {
      const Panel *p = gui_.panel(d.panel);
      if (p != nullptr && p->window == win.handle) {
        drawCall(win, *p, d);
      }
    }
    // Click areas and standard buttons are already painted, so they are left out here. The rest
    // come last and lie over the operator's drawing.
    for (const Gadget *g : gadgets) {
      const bool later = g->kind == GadgetKind::Time && win.handle == skipTimesOf_;
      if (g->kind != GadgetKind::Click && g->kind != GadgetKind::Standard && !later) {
        gadget(win, *g);
      }
    }
    c_.resetClip();
  }

  // The time displays of a window painted over what lies there, as window() paints them.
  void times(const Window &win) {
    for (const Gadget *g : gui_.gadgetsOf(win.handle)) {
      if (g->kind == GadgetKind::Time) {
        gadget(win, *g);
      }
    }
    c_.resetClip();
  }
  // window() leaves out the time displays of this window (times() paints them).
  void skipTimesOf(VZHANDLE window) { skipTimesOf_ = window; }

private:
  // The visible part of a panel: its position is relative to the window, and what reaches past the
  // window's content is cut off.
  Rect panelRect(const Window &win, const Panel &p) const {
    return intersect({win.x + p.x, win.y + p.y, p.w, p.h}, {win.x, win.y, win.w, win.h});
  }
  void clipTo(Rect r) { c_.setClip(r.x, r.y, r.w, r.h); }
  Rgb panelBackground(const Panel &p) const { return p.root ? kWindowFace : kPanelFace; }

  void panelFace(const Window &win, const Panel &p) {
    const Rect r = panelRect(win, p);
    clipTo(r);
    c_.fill(r.x, r.y, r.w, r.h, kPanelFace);
    // The frame uses the panel's full size, not the clipped one, so a panel cut off by the window
    // shows no false border at the cut.
    c_.frame(win.x + p.x, win.y + p.y, p.w, p.h, kPanelEdge);
  }

  // Replays one recorded call in panel coordinates, clipped to the panel. Operations not named
  // here draw nothing; the overlay ones among them are picked up by `overlayMask`.
  void drawCall(const Window &win, const Panel &p, const DrawCall &d) {
    const Rect area = panelRect(win, p);
    clipTo(area);
    const int px = win.x + p.x, py = win.y + p.y;
    // Arguments that were not given read as 0.
    auto arg = [&d](size_t i) { return i < d.args.size() ? static_cast<int>(d.args[i]) : 0; };
    // Numbers 2 and 11 follow this renderer's own look; the others come from the GUI's colour
    // table.
    auto colour = [&](int number) {
      if (number == 2) {
        return panelBackground(p);
      }
      if (number == 11) {
        return kFrameColour;
      }
      return guiRgb(gui_.guiColour(number));
    };
    if (d.op == "cgDrawBoxNew") {
      // Corners may come in either order and both belong to the box, hence the + 1: from 3 to 7 is
      // 5 pixels.
      const int x0 = std::min(arg(0), arg(2)), x1 = std::max(arg(0), arg(2));
      const int y0 = std::min(arg(1), arg(3)), y1 = std::max(arg(1), arg(3));
      c_.frame(px + x0, py + y0, x1 - x0 + 1, y1 - y0 + 1, colour(arg(4)));
    } else if (d.op == "cgFillBackground") {
      const int x0 = std::min(arg(0), arg(2)), x1 = std::max(arg(0), arg(2));
      const int y0 = std::min(arg(1), arg(3)), y1 = std::max(arg(1), arg(3));
      c_.fill(px + x0, py + y0, x1 - x0 + 1, y1 - y0 + 1, colour(arg(4)));
    } else if (d.op == "cgBoxText") {
      // A box text replaces what the box showed.
      const Rect box = intersect({px + arg(0), py + arg(1), arg(2), arg(3)}, area);
      clipTo(box);
      c_.fill(box.x, box.y, box.w, box.h, panelBackground(p));
      // Text is wrapped to the full box even when part of it is hidden, so clipping does not
      // change the line breaks.
      drawWrappedText(c_, FontFace::Sans, font_, px + arg(0) + 2, py + arg(1),
                      std::max(0, arg(2) - 4), arg(3), d.text, kBoxText);
    }
  }

  void button(Rect r, bool pressed, bool marked) {
    if (pressed) {
      c_.gradient(r.x, r.y, r.w, r.h, kPressedTop, kPressedBottom);
      c_.frame(r.x, r.y, r.w, r.h, kPressedEdge, 2);
    } else {
      c_.gradient(r.x, r.y, r.w, r.h, kButtonTop, kButtonBottom);
      c_.frame(r.x, r.y, r.w, r.h, kButtonEdge);
      c_.fill(r.x + 1, r.y + 1, r.w - 2, 1, kButtonLight);
    }
    // The mark comes last and is three pixels wide, so it covers the pressed frame's two.
    if (marked) {
      c_.frame(r.x, r.y, r.w, r.h, kMark, 3);
    }
  }

  void symbol(Rect r, int imageId, Rgb colour) {
    // The symbol leaves about 5 pixels free on each side of the shorter dimension, but is at least
    // 6 pixels: a 40 by 28 button gives 18.
    const double s = std::max(6, std::min(r.w, r.h) - 10);
    const double cx = r.x + r.w / 2.0, cy = r.y + r.h / 2.0;
    switch (imageId) {
    case kImagePlay:
      c_.polygon({{cx - s * 0.38, cy - s / 2}, {cx + s * 0.5, cy}, {cx - s * 0.38, cy + s / 2}},
                 colour);
      break;
    case kImagePause:
      c_.fillArea(cx - s * 0.40, cy - s / 2, cx - s * 0.10, cy + s / 2, colour);
      c_.fillArea(cx + s * 0.10, cy - s / 2, cx + s * 0.40, cy + s / 2, colour);
      break;
    case kImageStop:
      c_.fillArea(cx - s * 0.40, cy - s * 0.40, cx + s * 0.40, cy + s * 0.40, colour);
      break;
    default: {
      // An image this host has no drawing for: its number, small.
      drawTextInBox(c_, FontFace::Sans, std::max(8, font_ - 4), r.x, r.y, r.w, r.h,
                    imageId < 0 ? u"?" : fromUtf8(std::to_string(imageId)), colour, Align::Centre);
      break;
    }
    }
  }

  // Draws one gadget at its place in its panel, clipped to the visible part of the panel. Gadgets
  // without a panel are skipped.
  void gadget(const Window &win, const Gadget &g) {
    const Panel *p = gui_.panel(g.panel);
    if (p == nullptr) {
      return;
    }
    const Rect area = panelRect(win, *p);
    const Rect r{win.x + p->x + g.x, win.y + p->y + g.y, g.w, g.h};
    clipTo(intersect(r, area));
    const int shift = g.selected ? 1 : 0; // a pressed face sinks a little
    const Rect label{r.x + 4, r.y + shift, std::max(0, r.w - 8), r.h};
    switch (g.kind) {
    case GadgetKind::TextButton:
    case GadgetKind::Standard: // drawn in the window's button strip
      button(r, g.selected, g.beeped);
      drawTextInBox(c_, FontFace::Sans, font_, label.x, label.y, label.w, label.h, g.label,
                    g.selected ? kPressedText : kButtonText, Align::Centre);
      break;
    case GadgetKind::ImageButton:
      button(r, g.selected, g.beeped);
      symbol({r.x, r.y + shift, r.w, r.h}, g.imageId, g.selected ? kPressedText : kButtonText);
      break;
    case GadgetKind::Time: {
      // What the display shows, named left of it where the panel leaves room.
      const int room = r.x - area.x - 8;
      if (!g.helpText.empty() && room >= 40) {
        // The name lies outside the gadget, so the clip is widened to the panel for it and
        // narrowed again afterwards.
        clipTo(area);
        drawTextInBox(c_, FontFace::Sans, std::max(8, font_ - 2), area.x + 4, r.y, room - 4, r.h,
                      g.helpText, kLabelOffText, Align::Right);
        clipTo(intersect(r, area));
      }
      c_.fill(r.x, r.y, r.w, r.h, g.active ? kDisplayFace : kDisplayOffFace);
      // Dark lines at the top and left with light ones at the bottom and right make the display
      // look sunk in.
      c_.fill(r.x, r.y, r.w, 1, kDisplayShade);
      c_.fill(r.x, r.y, 1, r.h, kDisplayShade);
      c_.fill(r.x, r.y + r.h - 1, r.w, 1, kDisplayLight);
      c_.fill(r.x + r.w - 1, r.y, 1, r.h, kDisplayLight);
      // Two units of `timeValue` make one frame: 50 is frame 25, shown as 00:00:01:00 at 25 frames
      // a second.
      const std::string tc = timecode(static_cast<int64_t>(g.timeValue / 2), worldFps());
      drawTextInBox(c_, FontFace::Mono, font_, r.x + 2, r.y, std::max(0, r.w - 4), r.h,
                    fromUtf8(tc), g.active ? kDisplayText : kDisplayOffText, Align::Centre);
      if (g.beeped) {
        c_.frame(r.x, r.y, r.w, r.h, kMark, 2);
      }
      break;
    }
    case GadgetKind::Text:
      drawTextInBox(c_, FontFace::Sans, font_, r.x + 2, r.y, std::max(0, r.w - 4), r.h, g.label,
                    g.active ? kLabelText : kLabelOffText, Align::Left);
      if (g.beeped) {
        c_.frame(r.x, r.y, r.w, r.h, kMark, 2);
      }
      break;
    case GadgetKind::Click:
      // The picture itself is the overlay's; without one the view is black.
      c_.fill(r.x + 4, r.y + 4, r.w - 8, r.h - 8, kViewFace);
      if (g.beeped) {
        c_.frame(r.x, r.y, r.w, r.h, kMark, 2);
      }
      break;
    }
  }

  Canvas &c_;
  const Gui &gui_;
  int font_ = 14;
  VZHANDLE skipTimesOf_ = 0;
};

// Where the display overlay shows: every rectangle the operator filled or copied into it and
// every camera view the clip engine played into, inside an open window.
std::vector<uint8_t> overlayMask() {
  const Gui &gui = world().gui;
  const int sw = gui.screenWidth(), sh = gui.screenHeight();
  std::vector<uint8_t> mask(static_cast<size_t>(sw) * static_cast<size_t>(sh), 0);
  // Cuts the rectangle to the screen first, so one lying partly outside marks just its visible
  // part.
  auto mark = [&](int x, int y, int w, int h) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, sw), y1 = std::min(y + h, sh);
    for (int j = y0; j < y1; ++j) {
      std::fill_n(mask.begin() + static_cast<ptrdiff_t>(j) * sw + x0, std::max(0, x1 - x0), 1);
    }
  };
  for (const DrawCall &d : gui.draws()) {
    if (d.op == "cgRectFill" && d.args.size() >= 4) {
      // Two corners in either order, both included. Overlay coordinates are screen coordinates, so
      // no window or panel offset is added.
      const int64_t x0 = std::min(d.args[0], d.args[2]), x1 = std::max(d.args[0], d.args[2]);
      const int64_t y0 = std::min(d.args[1], d.args[3]), y1 = std::max(d.args[1], d.args[3]);
      mark(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0 + 1),
           static_cast<int>(y1 - y0 + 1));
    } else if (d.op == "cgmxYUVAtoOvl" && d.args.size() >= 5) {
      mark(static_cast<int>(d.args[1]), static_cast<int>(d.args[2]), static_cast<int>(d.args[3]),
           static_cast<int>(d.args[4]));
    }
  }
  for (const MultiCamLayout &layout : world().engine.multiCamLayouts()) {
    for (int c = 0; c < 4; ++c) {
      // Bit c of the flags switches view c on: flags of 5 mark views 0 and 2.
      if ((layout.flags & (1 << c)) != 0) {
        mark(layout.views[c].left, layout.views[c].top, layout.viewWidth, layout.viewHeight);
      }
    }
  }
  // A second mask of the windows' content areas, without title bars and button strips, removes
  // overlay marks that lie outside them.
  std::vector<uint8_t> inWindow(mask.size(), 0);
  for (const auto &[handle, win] : gui.windows()) {
    const int x0 = std::max<int>(win.x, 0), y0 = std::max<int>(win.y, 0);
    const int x1 = std::min(win.x + win.w, sw), y1 = std::min(win.y + win.h, sh);
    for (int j = y0; j < y1; ++j) {
      std::fill_n(inWindow.begin() + static_cast<ptrdiff_t>(j) * sw + x0, std::max(0, x1 - x0), 1);
    }
  }
  for (size_t i = 0; i < mask.size(); ++i) {
    mask[i] &= inWindow[i];
  }
  return mask;
}

} // namespace

// Computes the place the painter uses and returns whether anything of it is visible. `rect` is
// left untouched when the window or a needed panel is missing, but is filled in when the result is
// merely empty.
bool gadgetScreenRect(const Gadget &g, int rect[4]) {
  const Gui &gui = world().gui;
  const Window *win = gui.window(g.window);
  const Panel *p = gui.panel(g.panel);
  if (win == nullptr || (p == nullptr && g.kind != GadgetKind::Standard)) {
    return false;
  }
  Rect r;
  if (g.kind == GadgetKind::Standard) {
    r = {win->x + g.x, win->y + win->h + (footerHeight(gui, *win) - g.h) / 2, g.w, g.h};
  } else {
    const Rect area =
        intersect({win->x + p->x, win->y + p->y, p->w, p->h}, {win->x, win->y, win->w, win->h});
    r = intersect({win->x + p->x + g.x, win->y + p->y + g.y, g.w, g.h}, area);
  }
  rect[0] = r.x;
  rect[1] = r.y;
  rect[2] = r.w;
  rect[3] = r.h;
  return r.w > 0 && r.h > 0;
}

RgbImage renderWindows(VZHANDLE skipTimesOf) {
  const Gui &gui = world().gui;
  Canvas canvas(gui.screenWidth(), gui.screenHeight(), kScreen);
  ScreenPainter painter(canvas);
  painter.skipTimesOf(skipTimesOf);
  // Windows in the order they were opened: the newest lies on top.
  for (const auto &[handle, win] : gui.windows()) {
    painter.window(win);
  }
  return canvas.take();
}

void renderTimes(Canvas &canvas, VZHANDLE window) {
  const Window *win = world().gui.window(window);
  // A window that has been closed meanwhile is simply skipped.
  if (win != nullptr) {
    ScreenPainter(canvas).times(*win);
  }
}

std::vector<uint8_t> screenOverlayMask() {
  return overlayMask();
}

void putOverlay(RgbImage &image, const std::vector<uint8_t> &mask) {
  std::vector<uint8_t> overlay;
  putOverlay(image, mask, overlay, false);
}

namespace {

// One run of overlay pixels into RGB. Pictures have long runs of one colour: each is
// converted once.
void overlayRunToRgb(const uint8_t *yuva, uint8_t *rgb, size_t pixels) {
  // Fetched once for the whole run instead of for each pixel.
  const detail::RedBlue &tables = detail::redBlue();
  // Cannot equal a value with the top byte masked off, so the first pixel of a run is always
  // converted.
  uint32_t lastYuv = 0xFFFFFFFFu;
  uint8_t r = 0, g = 0, b = 0;
  for (size_t k = 0; k < pixels; ++k, yuva += 4, rgb += 3) {
    // One load for the three bytes (x86 is little-endian): Y, U and V, the alpha masked off.
    uint32_t yuv;
    std::memcpy(&yuv, yuva, 4);
    yuv &= 0xFFFFFFu;
    if (yuv != lastYuv) {
      lastYuv = yuv;
      uint8_t px[3];
      yuvToRgb(tables, yuva[0], yuva[1], yuva[2], px);
      r = px[0];
      g = px[1];
      b = px[2];
    }
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
  }
}

} // namespace

// Replaces the image's pixels where the mask is 1. Mask, overlay and image are indexed by the same
// running pixel number, so all three must have the same row width. The caller owns `overlay` and
// can pass the same buffer again to spare an allocation.
void putOverlay(RgbImage &image, const std::vector<uint8_t> &mask, std::vector<uint8_t> &overlay,
                bool inTime) {
  // Composing the overlay is skipped when no pixel would show it; the buffer then keeps its old
  // content.
  if (std::find(mask.begin(), mask.end(), 1) == mask.end()) {
    return;
  }
  composeScreen(overlay, inTime);
  // The smallest of the three sizes bounds the loop: the overlay has 4 bytes a pixel, the image 3.
  const size_t pixels = std::min({mask.size(), overlay.size() / 4, image.rgb.size() / 3});
  // The mask is whole rectangles: it is followed run by run, not pixel by pixel.
  const uint8_t *const m = mask.data();
  size_t i = 0;
  while (i < pixels) {
    const void *shown = std::memchr(m + i, 1, pixels - i);
    if (shown == nullptr) {
      break;
    }
    i = static_cast<size_t>(static_cast<const uint8_t *>(shown) - m);
    const void *hidden = std::memchr(m + i, 0, pixels - i);
    // A mask of 0 0 1 1 1 0 gives i = 2 and end = 5: three pixels, from overlay byte 8 to image
    // byte 6. Without a later 0 the run goes to the end.
    const size_t end =
        hidden == nullptr ? pixels : static_cast<size_t>(static_cast<const uint8_t *>(hidden) - m);
    overlayRunToRgb(&overlay[i * 4], &image.rgb[i * 3], end - i);
    i = end;
  }
}

RgbImage renderScreenImage() {
  RgbImage image = renderWindows(0);
  // Must follow the windows, because it overwrites their pixels.
  putOverlay(image, overlayMask());
  return image;
}

} // namespace sim
