// Drawing on RGB pictures: a canvas with clipping, filled and framed rectangles, blended
// pixels and anti-aliased polygons, and the look of the host's screen (windows, panels,
// gadgets, the operator's drawing calls and the display overlay).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pictures.h"

namespace sim {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb &) const = default;
};

// Mixes b into a by t/255.
Rgb mix(Rgb a, Rgb b, int t);

class Canvas {
public:
  Canvas(int width, int height, Rgb background);
  // Draws on a picture that is there already.
  explicit Canvas(RgbImage image);

  int width() const { return image_.width; }
  int height() const { return image_.height; }
  const RgbImage &image() const { return image_; }
  RgbImage take() { return std::move(image_); }

  // Drawing stays inside the clip rectangle (x, y, w, h), itself inside the canvas.
  void setClip(int x, int y, int w, int h);
  void resetClip();

  Rgb get(int x, int y) const; // black outside the canvas
  void put(int x, int y, Rgb c);
  // Blends c over the pixel with coverage 0..255.
  void blend(int x, int y, Rgb c, int coverage);
  void fill(int x, int y, int w, int h, Rgb c);
  // A vertical gradient from top to bottom colour.
  void gradient(int x, int y, int w, int h, Rgb top, Rgb bottom);
  // A frame of the given thickness inside the rectangle.
  void frame(int x, int y, int w, int h, Rgb c, int thickness = 1);
  // A filled polygon (convex or not, even-odd), anti-aliased by 4 × 4 samples a pixel.
  void polygon(const std::vector<std::pair<double, double>> &points, Rgb c);
  // A straight line of the given width, anti-aliased.
  void line(double x0, double y0, double x1, double y1, double width, Rgb c);
  // A filled rectangle with fractional corners, anti-aliased by the covered area.
  void fillArea(double x0, double y0, double x1, double y1, Rgb c);
  // Darkens a soft shadow of a rectangle, `spread` pixels wide.
  void shadow(int x, int y, int w, int h, int spread);

private:
  RgbImage image_;
  int cx0_ = 0, cy0_ = 0, cx1_ = 0, cy1_ = 0; // clip, exclusive ends
};

// Timecode HH:MM:SS:FF of a count of frames at fps frames a second (negative as 0).
std::string timecode(int64_t frames, int fps);
// Frames a second of the world's video standard (25 PAL, 30 NTSC).
int worldFps();

// The screen as a person sees it.
RgbImage renderScreenImage();
// The layers renderScreenImage draws, for a screen drawn again and again: the windows (but
// the time displays of one window, which change with every frame, when skipTimesOf names it),
// then that window's time displays, then the display overlay where the mask shows it.
RgbImage renderWindows(uint32_t skipTimesOf);
void renderTimes(Canvas &canvas, uint32_t window);
std::vector<uint8_t> screenOverlayMask();
void putOverlay(RgbImage &image, const std::vector<uint8_t> &mask);
// The same, the overlay composed into `overlay`, whose memory serves again, in time as a
// window playing in real time shows it (composeScreen).
void putOverlay(RgbImage &image, const std::vector<uint8_t> &mask, std::vector<uint8_t> &overlay,
                bool inTime);

// Where a gadget of an open window shows on the screen (x, y, w, h), as the screen draws it;
// false = not shown.
struct Gadget;
bool gadgetScreenRect(const Gadget &g, int rect[4]);

} // namespace sim
