// Text on pictures: DejaVu fonts read at run time and rasterised with stb_truetype, or, when
// the font files are not there (a Windows host, a bare machine), a small built-in font, so
// that pictures are always drawn.
#pragma once

#include <string>

#include "render.h"

namespace sim {

enum class FontFace { Sans, SansBold, Mono };

// Where the font files are looked for; "" = use the built-in font only. The default is the
// environment's KV_FONT_DIR when it is set, else Debian's DejaVu folder. Changing it drops the
// fonts loaded so far.
void setFontFolder(const std::string &folder);
const std::string &fontFolder();
// Whether a face comes from the built-in font (its file is missing or unreadable).
bool fontIsBuiltIn(FontFace face);

struct TextMetrics {
  int width = 0;   // advance of the whole text
  int ascent = 0;  // above the baseline
  int descent = 0; // below the baseline (positive)
};
TextMetrics measureText(FontFace face, int pixelHeight, const std::u16string &text);
// Draws a text with its baseline at y, starting at x.
void drawText(Canvas &canvas, FontFace face, int pixelHeight, int x, int baseline,
              const std::u16string &text, Rgb colour);

enum class Align { Left, Centre, Right };
// Draws a text inside a box, vertically centred, cut with "…" when it is too wide.
void drawTextInBox(Canvas &canvas, FontFace face, int pixelHeight, int x, int y, int w, int h,
                   const std::u16string &text, Rgb colour, Align align);
// Draws a text wrapped at word boundaries into the lines that fit the box, the block
// vertically centred; lines that do not fit are left out, the last shown one cut with "…".
void drawWrappedText(Canvas &canvas, FontFace face, int pixelHeight, int x, int y, int w, int h,
                     const std::u16string &text, Rgb colour);

} // namespace sim
