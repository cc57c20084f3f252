/*
 * Turns UTF-16 text into pixels on a canvas, or only into its metrics, with the same code doing
 * both so that a measured width matches what is drawn. Text becomes code points, then `layout`
 * walks a pen along the baseline, fetching shapes from caches that fill on first use. The faces,
 * the folder and both glyph caches sit in one shared object behind a mutex. Box and wrapping
 * functions are built on top: they measure repeatedly to choose what to show and then draw. They
 * take no lock themselves, since the functions they call lock it in turn and the mutex is not
 * recursive.
 */
#include "font.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

#include <stb/stb_easy_font.h>

namespace sim {

namespace {

const char *faceFile(FontFace face) {
  switch (face) {
  case FontFace::Sans:
    return "DejaVuSans.ttf";
  case FontFace::SansBold:
    return "DejaVuSans-Bold.ttf";
  case FontFace::Mono:
    return "DejaVuSansMono.ttf";
  }
  return "DejaVuSans.ttf";
}

struct Glyph {
  int x0 = 0, y0 = 0, w = 0, h = 0; // bitmap box relative to the pen on the baseline
  std::vector<uint8_t> coverage;
};

struct LoadedFont {
  // Stays true until a file has been read and accepted, so a fresh entry is already a usable
  // fallback.
  bool builtIn = true;
  // `info` points into these bytes, so they must stay unchanged in memory for as long as the face
  // is used.
  std::vector<unsigned char> data;
  stbtt_fontinfo info{};
  // (pixel height, code point, quarter-pixel shift) -> glyph
  std::map<std::tuple<int, uint32_t, int>, Glyph> glyphs;
};

// The built-in font's strokes of one character, in its own units (a cell 12 high, capitals
// 7 high above the baseline at 7).
struct BuiltInGlyph {
  // Corners are sorted, with x0 <= x1 and y0 <= y1, and y grows downwards from the top of the
  // cell.
  std::vector<std::array<float, 4>> quads; // x0, y0, x1, y1
  float advance = 0;
};
constexpr float kBuiltInBaseline = 7.0f;
constexpr float kBuiltInCapHeight = 7.0f;

std::string defaultFolder() {
  const char *env = std::getenv("KV_FONT_DIR");
  return env != nullptr ? std::string(env) : std::string("/usr/share/fonts/truetype/dejavu");
}

struct Fonts {
  std::mutex mutex;
  std::string folder = defaultFolder();
  // The pointers are stable while other faces are added; clearing the map ends the life of every
  // LoadedFont reference.
  std::map<FontFace, std::unique_ptr<LoadedFont>> faces;
  std::map<char, BuiltInGlyph> builtIn;
};

Fonts &fonts() {
  static Fonts f;
  return f;
}

// Returns the cached face or tries once to read its file. Each failure leaves the fresh entry in
// the map with `builtIn` still true, so a missing file is not looked for again until the folder
// changes. The caller must hold the mutex.
LoadedFont &loadFace(Fonts &f, FontFace face) {
  auto &slot = f.faces[face];
  if (slot) {
    return *slot;
  }
  slot = std::make_unique<LoadedFont>();
  if (f.folder.empty()) {
    return *slot;
  }
  const std::string path = f.folder + "/" + faceFile(face);
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return *slot;
  }
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  size_t n;
  // Fonts are a few hundred kilobytes; anything far larger is not one of ours.
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() < (64u << 20)) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  std::fclose(file);
  // A TrueType file starts with a 12-byte header, so anything shorter cannot be one. The upper
  // test matches the read loop, which stops at 64 MiB and would otherwise leave a truncated font
  // here.
  if (bytes.size() < 12 || bytes.size() >= (64u << 20)) {
    return *slot;
  }
  // The bytes move to their final place before stb sees them, because `info` keeps a pointer to
  // them.
  slot->data = std::move(bytes);
  const int offset = stbtt_GetFontOffsetForIndex(slot->data.data(), 0);
  if (offset < 0 || stbtt_InitFont(&slot->info, slot->data.data(), offset) == 0) {
    slot->data.clear();
    return *slot;
  }
  slot->builtIn = false;
  return *slot;
}

// Has stb_easy_font print one character at the origin, keeps its rectangles unscaled and caches
// them, so one entry serves all pixel heights. References stay valid as the map grows, since
// std::map does not move its elements.
const BuiltInGlyph &builtInGlyph(Fonts &f, uint32_t codePoint) {
  // The built-in font knows printable ASCII only; everything else shows as '?'.
  const char c = codePoint >= 32 && codePoint < 127 ? static_cast<char>(codePoint) : '?';
  auto it = f.builtIn.find(c);
  if (it != f.builtIn.end()) {
    return it->second;
  }
  BuiltInGlyph g;
  char text[2] = {c, 0};
  // A quad is four vertices of 16 bytes (x, y, z and a colour), 64 bytes in all, so this holds 64
  // quads for the one character.
  std::vector<unsigned char> buffer(64 * 64);
  const int quads =
      stb_easy_font_print(0, 0, text, nullptr, buffer.data(), static_cast<int>(buffer.size()));
  for (int q = 0; q < quads; ++q) {
    float v[4][2];
    for (int k = 0; k < 4; ++k) {
      std::memcpy(&v[k][0], buffer.data() + (q * 4 + k) * 16, sizeof(float));
      std::memcpy(&v[k][1], buffer.data() + (q * 4 + k) * 16 + 4, sizeof(float));
    }
    // Vertices 0 and 2 are opposite corners, which is enough to describe an upright rectangle.
    g.quads.push_back({std::min(v[0][0], v[2][0]), std::min(v[0][1], v[2][1]),
                       std::max(v[0][0], v[2][0]), std::max(v[0][1], v[2][1])});
  }
  g.advance = static_cast<float>(stb_easy_font_width(text));
  return f.builtIn.emplace(c, std::move(g)).first->second;
}

// Decodes UTF-16. A valid surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D
// << 10) + 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD, so bad input still
// yields something to draw.
std::vector<uint32_t> codePoints(const std::u16string &text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      out.push_back(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Rasterises a glyph once for each size and quarter-pixel position and caches it. `scale` is not
// in the key because it follows from the face and `pixelHeight`; callers must keep the two in
// step.
const Glyph &trueTypeGlyph(LoadedFont &font, float scale, int pixelHeight, uint32_t cp,
                           int quarter) {
  const auto key = std::make_tuple(pixelHeight, cp, quarter);
  auto it = font.glyphs.find(key);
  if (it != font.glyphs.end()) {
    return it->second;
  }
  Glyph g;
  const float shift = static_cast<float>(quarter) / 4.0f;
  int x0, y0, x1, y1;
  stbtt_GetCodepointBitmapBoxSubpixel(&font.info, static_cast<int>(cp), scale, scale, shift, 0, &x0,
                                      &y0, &x1, &y1);
  g.x0 = x0;
  g.y0 = y0;
  g.w = std::max(0, x1 - x0);
  g.h = std::max(0, y1 - y0);
  // Blanks have an empty box, and boxes of 1024 pixels or more on a side are not rasterised. Both
  // are cached as empty glyphs, which the drawing loops pass over.
  if (g.w > 0 && g.h > 0 && g.w < 1024 && g.h < 1024) {
    g.coverage.assign(static_cast<size_t>(g.w) * static_cast<size_t>(g.h), 0);
    stbtt_MakeCodepointBitmapSubpixel(&font.info, g.coverage.data(), g.w, g.h, g.w, scale, scale,
                                      shift, 0, static_cast<int>(cp));
  } else {
    g.w = g.h = 0;
  }
  return font.glyphs.emplace(key, std::move(g)).first->second;
}

// Lays a text out and hands each glyph to `draw`; returns the metrics. With a null canvas it
// only measures.
TextMetrics layout(Canvas *canvas, FontFace face, int pixelHeight, int x, int baseline,
                   const std::u16string &text, Rgb colour) {
  Fonts &f = fonts();
  std::lock_guard<std::mutex> lock(f.mutex);
  // Bounds the size for both fonts, and with it the size of the cached bitmaps.
  pixelHeight = std::clamp(pixelHeight, 4, 256);
  LoadedFont &font = loadFace(f, face);
  TextMetrics m;
  const std::vector<uint32_t> cps = codePoints(text);
  if (font.builtIn) {
    // Makes capitals 72% of the pixel height. At 14 pixels s is 14 * 0.72 / 7 = 1.44, so capitals
    // are about 10 pixels high, the ascent is 11 + 1 = 12 and the descent is ceil(4.32) = 5.
    const float s = static_cast<float>(pixelHeight) * 0.72f / kBuiltInCapHeight;
    m.ascent = static_cast<int>(std::ceil(kBuiltInCapHeight * s)) + 1;
    m.descent = static_cast<int>(std::ceil(3.0f * s));
    float pen = static_cast<float>(x);
    for (uint32_t cp : cps) {
      const BuiltInGlyph &g = builtInGlyph(f, cp);
      if (canvas != nullptr) {
        for (const auto &q : g.quads) {
          canvas->fillArea(pen + q[0] * s, baseline + (q[1] - kBuiltInBaseline) * s, pen + q[2] * s,
                           baseline + (q[3] - kBuiltInBaseline) * s, colour);
        }
      }
      // Bold has no strokes of its own here; it differs by half a unit more space after each
      // character.
      pen += (g.advance + (face == FontFace::SansBold ? 0.5f : 0.0f)) * s;
    }
    m.width = static_cast<int>(std::ceil(pen - static_cast<float>(x)));
    return m;
  }
  const float scale = stbtt_ScaleForPixelHeight(&font.info, static_cast<float>(pixelHeight));
  int ascent, descent, gap;
  stbtt_GetFontVMetrics(&font.info, &ascent, &descent, &gap);
  m.ascent = static_cast<int>(std::ceil(static_cast<float>(ascent) * scale));
  // stb gives the descent as a negative number below the baseline; TextMetrics wants it positive.
  m.descent = static_cast<int>(std::ceil(static_cast<float>(-descent) * scale));
  float pen = static_cast<float>(x);
  for (size_t i = 0; i < cps.size(); ++i) {
    uint32_t cp = cps[i];
    // Index 0 means the face has no glyph for this code point. The swap comes before the metrics
    // are read, so measuring and drawing both use the '?'.
    if (stbtt_FindGlyphIndex(&font.info, static_cast<int>(cp)) == 0) {
      cp = '?';
    }
    int advance, bearing;
    stbtt_GetCodepointHMetrics(&font.info, static_cast<int>(cp), &advance, &bearing);
    if (canvas != nullptr) {
      const float floorPen = std::floor(pen);
      // Rounds the pen's fraction down to a quarter: a pen at 10.6 draws at pixel 10 with quarter
      // 2, a shift of 0.5. Using floor keeps the fraction positive left of zero, where -0.25 gives
      // pixel -1 and quarter 3.
      const int quarter = static_cast<int>((pen - floorPen) * 4.0f) & 3;
      const Glyph &g = trueTypeGlyph(font, scale, pixelHeight, cp, quarter);
      const int gx = static_cast<int>(floorPen) + g.x0;
      const int gy = baseline + g.y0;
      for (int row = 0; row < g.h; ++row) {
        for (int col = 0; col < g.w; ++col) {
          const uint8_t c = g.coverage[static_cast<size_t>(row) * g.w + col];
          if (c != 0) {
            canvas->blend(gx + col, gy + row, colour, c);
          }
        }
      }
    }
    pen += static_cast<float>(advance) * scale;
    if (i + 1 < cps.size()) {
      pen += static_cast<float>(stbtt_GetCodepointKernAdvance(&font.info, static_cast<int>(cp),
                                                              static_cast<int>(cps[i + 1]))) *
             scale;
    }
  }
  m.width = static_cast<int>(std::ceil(pen - static_cast<float>(x)));
  return m;
}

} // namespace

// Dropping the faces makes the next use look in the new folder, also for those that had fallen
// back. The built-in strokes stay, as they do not depend on it.
void setFontFolder(const std::string &folder) {
  Fonts &f = fonts();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.folder = folder;
  f.faces.clear();
}

const std::string &fontFolder() {
  return fonts().folder;
}

bool fontIsBuiltIn(FontFace face) {
  Fonts &f = fonts();
  std::lock_guard<std::mutex> lock(f.mutex);
  return loadFace(f, face).builtIn;
}

TextMetrics measureText(FontFace face, int pixelHeight, const std::u16string &text) {
  return layout(nullptr, face, pixelHeight, 0, 0, text, {});
}

void drawText(Canvas &canvas, FontFace face, int pixelHeight, int x, int baseline,
              const std::u16string &text, Rgb colour) {
  layout(&canvas, face, pixelHeight, x, baseline, text, colour);
}

namespace {

// The longest start of a text that fits a width, with "…" when it had to be cut.
std::u16string fitted(FontFace face, int px, const std::u16string &text, int width,
                      bool forceEllipsis = false) {
  if (!forceEllipsis && measureText(face, px, text).width <= width) {
    return text;
  }
  // The built-in font has ASCII only and would show the single character as '?'.
  const std::u16string ellipsis = fontIsBuiltIn(face) ? u"..." : u"\u2026";
  std::u16string cut = text;
  // The whole text is already known to be too wide, so the search starts one unit shorter. A
  // forced ellipsis was not preceded by that test and starts from the full text.
  if (!forceEllipsis && !cut.empty()) {
    cut.pop_back();
  }
  for (;; cut.pop_back()) {
    if (measureText(face, px, cut + ellipsis).width <= width) {
      return cut + ellipsis;
    }
    // Not even the ellipsis fits, so nothing is shown.
    if (cut.empty()) {
      return {};
    }
  }
}

} // namespace

namespace {

void drawFitted(Canvas &canvas, FontFace face, int pixelHeight, int x, int y, int w, int h,
                const std::u16string &text, Rgb colour, Align align, bool forceEllipsis) {
  const std::u16string shown = fitted(face, pixelHeight, text, w, forceEllipsis);
  const TextMetrics m = measureText(face, pixelHeight, shown);
  int tx = x;
  if (align == Align::Centre) {
    tx = x + (w - m.width) / 2;
  } else if (align == Align::Right) {
    tx = x + w - m.width;
  }
  // Centre the capitals rather than the whole cell: labels look centred that way.
  const int cap = pixelHeight * 72 / 100;
  // At 14 pixels `cap` is 10; in a box 20 high the baseline falls at y + 15, leaving 5 pixels
  // above the capitals and 5 below.
  const int baseline = y + (h + cap) / 2;
  drawText(canvas, face, pixelHeight, tx, baseline, shown, colour);
}

} // namespace

void drawTextInBox(Canvas &canvas, FontFace face, int pixelHeight, int x, int y, int w, int h,
                   const std::u16string &text, Rgb colour, Align align) {
  drawFitted(canvas, face, pixelHeight, x, y, w, h, text, colour, align, false);
}

void drawWrappedText(Canvas &canvas, FontFace face, int pixelHeight, int x, int y, int w, int h,
                     const std::u16string &text, Rgb colour) {
  // Words, kept with the blanks before them so that a line keeps its own spacing.
  std::vector<std::u16string> lines;
  std::u16string line;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == u'\n') {
      lines.push_back(line);
      line.clear();
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] == u' ') {
      ++end;
    }
    while (end < text.size() && text[end] != u' ' && text[end] != u'\n') {
      ++end;
    }
    const std::u16string word = text.substr(i, end - i);
    const std::u16string candidate = line + word;
    // The first word of a line is accepted whatever its width, so an overlong word gets a line to
    // itself and is shortened when drawn.
    if (!line.empty() && measureText(face, pixelHeight, candidate).width > w) {
      lines.push_back(line);
      // Blanks at the break are dropped, so the new line starts flush left.
      size_t s = 0;
      while (s < word.size() && word[s] == u' ') {
        ++s;
      }
      line = word.substr(s);
    } else {
      line = candidate;
    }
    i = end;
  }
  // An empty text still gives one line, while a newline at the very end adds none.
  if (!line.empty() || lines.empty()) {
    lines.push_back(line);
  }
  const int lineHeight = pixelHeight + pixelHeight / 4;
  // At 14 pixels a line takes 14 + 3 = 17, so a box 40 high holds two. At least one line is shown
  // even in a box lower than that.
  const int fit = std::max(1, h / lineHeight);
  const bool cut = static_cast<int>(lines.size()) > fit;
  if (cut) {
    lines.resize(static_cast<size_t>(fit));
  }
  const int block = static_cast<int>(lines.size()) * lineHeight;
  int top = y + (h - block) / 2;
  for (size_t k = 0; k < lines.size(); ++k) {
    drawFitted(canvas, face, pixelHeight, x, top, w, lineHeight, lines[k], colour, Align::Left,
               cut && k + 1 == lines.size());
    top += lineHeight;
  }
}

} // namespace sim
