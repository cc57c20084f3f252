#include "material.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace sim {

namespace {

constexpr int kWidth = 720;
constexpr uint32_t kAlpha = 255u << 24;
constexpr uint32_t kBlack = 16u | 128u << 8 | 128u << 16 | kAlpha;

constexpr uint32_t yuva(int y, int u, int v) {
  return static_cast<uint32_t>(y) | static_cast<uint32_t>(u) << 8 | static_cast<uint32_t>(v) << 16 |
         kAlpha;
}

// Video-range YUV of an RGB colour.
constexpr uint32_t fromRgb(int r, int g, int b) {
  const double y = 16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256;
  const double u = 128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256;
  const double v = 128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256;
  return yuva(static_cast<int>(y + 0.5), static_cast<int>(u + 0.5), static_cast<int>(v + 0.5));
}

// Clearly different hues, dark enough for a white number to stand out.
constexpr std::array<uint32_t, 8> kPalette = {
    fromRgb(190, 45, 45),  // red
    fromRgb(40, 130, 70),  // green
    fromRgb(45, 80, 185),  // blue
    fromRgb(205, 120, 30), // orange
    fromRgb(125, 60, 170), // purple
    fromRgb(30, 135, 145), // teal
    fromRgb(160, 140, 30), // mustard
    fromRgb(185, 55, 125), // magenta
};

constexpr uint32_t kCounterBox = yuva(40, 128, 128);
constexpr uint32_t kCounterFrame = yuva(170, 128, 128);

// A 5 × 7 font of what the pictures write: the digits, 'F' and the blank. One byte a row, the
// leftmost column in bit 4.
constexpr uint8_t kGlyphs[12][7] = {
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}, // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}, // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}, // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}, // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}, // 9
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, // F
    {0, 0, 0, 0, 0, 0, 0},                      // blank
};
constexpr int kGlyphF = 10;
constexpr int kGlyphBlank = 11;
constexpr int kGlyphRows = 7;
constexpr int kCellColumns = 6; // five of the glyph and one of space

// A line of text as glyph numbers, at most 12 characters.
struct Text {
  uint8_t glyph[12];
  int count = 0;
  int columns() const { return count * kCellColumns - 1; }
  // Whether the font pixel (column, row) of the whole line is set.
  bool bit(int column, int row) const {
    if (column < 0 || row < 0 || row >= kGlyphRows || column >= columns()) {
      return false;
    }
    const int inCell = column % kCellColumns;
    return inCell < 5 && ((kGlyphs[glyph[column / kCellColumns]][row] >> (4 - inCell)) & 1) != 0;
  }
};

int digitCount(uint32_t n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// The decimal digits of n, at least `width` of them.
void appendNumber(Text &t, uint32_t n, int width) {
  const int digits = std::max(digitCount(n), width);
  for (int i = digits - 1; i >= 0; --i) {
    t.glyph[t.count + i] = static_cast<uint8_t>(n % 10);
    n /= 10;
  }
  t.count += digits;
}

int floorDiv(int a, int b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Where a line of text sits and how big its font pixels are.
struct Placement {
  int left, top, sx, sy;
  int width(const Text &t) const { return t.columns() * sx; }
  int height() const { return kGlyphRows * sy; }
};

enum class Ink { None, Outline, Fill };

// The text's ink at (x, line); with an outline of `outline` pixels around the glyphs (0 = none).
Ink inkAt(const Text &t, const Placement &p, int x, int line, int outline) {
  const int gx = x - p.left, gy = line - p.top;
  if (gx < -outline || gy < -outline || gx >= p.width(t) + outline || gy >= p.height() + outline) {
    return Ink::None;
  }
  const int c = floorDiv(gx, p.sx), r = floorDiv(gy, p.sy);
  if (t.bit(c, r)) {
    return Ink::Fill;
  }
  if (outline == 0) {
    return Ink::None;
  }
  // Within `outline` of a set font pixel next to it: round corners, the same thickness around.
  const int reach = outline * outline;
  for (int dr = -1; dr <= 1; ++dr) {
    for (int dc = -1; dc <= 1; ++dc) {
      if (!t.bit(c + dc, r + dr)) {
        continue;
      }
      const int x0 = (c + dc) * p.sx, x1 = x0 + p.sx - 1;
      const int y0 = (r + dr) * p.sy, y1 = y0 + p.sy - 1;
      const int dx = std::max({x0 - gx, 0, gx - x1});
      const int dy = std::max({y0 - gy, 0, gy - y1});
      if (dx * dx + dy * dy <= reach) {
        return Ink::Outline;
      }
    }
  }
  return Ink::None;
}

// The camera number, centred, about half the picture's height.
Placement numberPlacement(const Text &t, int frameLines) {
  const int sx = std::min(36, 600 / t.columns());
  const int sy = 40 * frameLines / 576;
  return {(kWidth - t.columns() * sx) / 2, (frameLines - kGlyphRows * sy) / 2, sx, sy};
}
constexpr int kNumberOutline = 7;

Text numberText(int position) {
  Text t;
  appendNumber(t, static_cast<uint32_t>(position), 1);
  return t;
}

// A hue for a clip the project does not know, from its id: fully saturated at 70 % value.
uint32_t hueOfId(uint32_t id) {
  const uint32_t h = (id * 137u) % 360u;
  const int hi = static_cast<int>(h / 60), f = static_cast<int>(h % 60);
  const int v = 180, lo = 50;
  const int up = lo + (v - lo) * f / 60, down = v - (v - lo) * f / 60;
  switch (hi) {
  case 0:
    return fromRgb(v, up, lo);
  case 1:
    return fromRgb(down, v, lo);
  case 2:
    return fromRgb(lo, v, up);
  case 3:
    return fromRgb(lo, down, v);
  case 4:
    return fromRgb(up, lo, v);
  default:
    return fromRgb(v, lo, down);
  }
}

uint32_t withLuma(uint32_t px, int y) {
  return (px & ~0xFFu) | static_cast<uint32_t>(std::clamp(y, 16, 235));
}

} // namespace

uint32_t materialBackground(uint32_t clipId, int position) {
  return position > 0 ? kPalette[static_cast<size_t>(position - 1) % kPalette.size()]
                      : hueOfId(clipId);
}

bool cameraNumberCovers(int position, int32_t x, int32_t line, int frameLines) {
  if (position <= 0) {
    return false;
  }
  const Text t = numberText(position);
  return inkAt(t, numberPlacement(t, frameLines), x, line, 0) == Ink::Fill;
}

namespace {

// What a synthetic frame shows, laid out once: the text and the places that every pixel of the
// frame looks up.
struct SyntheticLayout {
  uint32_t code;  // the code strip's pixel
  uint32_t frame; // the frame number, not below 0
  int frameLines;
  Text counter;
  Placement counterText;
  int boxX, boxY, boxW, boxH;
  bool hasNumber;
  Text number;
  Placement numberAt;
  uint32_t background;
  int barLeft;
  // The number's ink over its box and outline, the same in every frame of the clip.
  std::shared_ptr<const std::vector<Ink>> numberInk;
  int inkX = 0, inkY = 0, inkW = 0, inkH = 0;

  // wholeFrame: the layout serves a whole frame, worth the number's ink worked out once.
  SyntheticLayout(uint32_t clipId, int position, int32_t f, int lines, bool wholeFrame);
  uint32_t pixel(int32_t x, int32_t line) const;
  // The background's luma on a line: lighter at the top.
  int shade(int32_t line) const {
    return static_cast<int>(background & 0xFFu) + 14 - 28 * line / frameLines;
  }
  // Pixels x0 .. x0 + n - 1 of a line, the same as pixel() gives: painted span by span, the
  // background first and the counter's box last, as pixel() lets each cover the one before.
  void row(int32_t line, int32_t x0, int n, uint32_t *out) const;
};

constexpr int kCounterBorder = 2;
constexpr int kBarWidth = 40;

// The ink of a camera number over its box with the outline, worked out once for each number
// and picture height: every frame shows it, and working it out is most of a frame's cost.
std::shared_ptr<const std::vector<Ink>> numberInkOf(const Text &t, const Placement &p, int position,
                                                    int lines) {
  static std::mutex mutex;
  static std::map<std::pair<int, int>, std::shared_ptr<const std::vector<Ink>>> known;
  std::lock_guard lock(mutex);
  auto &slot = known[{position, lines}];
  if (slot == nullptr) {
    const int x0 = p.left - kNumberOutline, y0 = p.top - kNumberOutline;
    const int w = p.width(t) + 2 * kNumberOutline, h = p.height() + 2 * kNumberOutline;
    auto ink = std::make_shared<std::vector<Ink>>(static_cast<size_t>(w) * h);
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        (*ink)[static_cast<size_t>(j) * w + i] = inkAt(t, p, x0 + i, y0 + j, kNumberOutline);
      }
    }
    slot = ink;
  }
  return slot;
}

SyntheticLayout::SyntheticLayout(uint32_t clipId, int position, int32_t f, int lines,
                                 bool wholeFrame)
    : code(yuva(128, materialClipCode(clipId), materialFrameCode(f))),
      frame(static_cast<uint32_t>(std::max(f, 0))), frameLines(lines), hasNumber(position > 0),
      background(materialBackground(clipId, position)) {
  counter.glyph[0] = kGlyphF;
  counter.glyph[1] = kGlyphBlank;
  counter.count = 2;
  appendNumber(counter, frame, 4);
  const int sy = 8 * frameLines / 576;
  const int padX = 12, padY = 10;
  boxW = counter.columns() * 7 + 2 * padX;
  boxH = kGlyphRows * sy + 2 * padY;
  boxX = 28;
  boxY = frameLines - 28 - boxH;
  counterText = {boxX + padX, boxY + padY, 7, sy};
  if (hasNumber) {
    number = numberText(position);
    numberAt = numberPlacement(number, frameLines);
    inkX = numberAt.left - kNumberOutline;
    inkY = numberAt.top - kNumberOutline;
    inkW = numberAt.width(number) + 2 * kNumberOutline;
    inkH = numberAt.height() + 2 * kNumberOutline;
    if (wholeFrame) {
      numberInk = numberInkOf(number, numberAt, position, frameLines);
    }
  }
  // The bar moves with the frame: a pass takes four seconds at 25 frames a second.
  barLeft = static_cast<int>(frame * 8u % static_cast<uint32_t>(kWidth + kBarWidth)) - kBarWidth;
}

uint32_t SyntheticLayout::pixel(int32_t x, int32_t line) const {
  if (line < kMaterialCodeLines) {
    return code;
  }
  // The frame counter in its box, lower left.
  if (x >= boxX && x < boxX + boxW && line >= boxY && line < boxY + boxH) {
    if (x < boxX + kCounterBorder || x >= boxX + boxW - kCounterBorder ||
        line < boxY + kCounterBorder || line >= boxY + boxH - kCounterBorder) {
      return kCounterFrame;
    }
    return inkAt(counter, counterText, x, line, 0) == Ink::Fill ? kMaterialWhite : kCounterBox;
  }
  if (hasNumber) {
    const bool inBox = x >= inkX && x < inkX + inkW && line >= inkY && line < inkY + inkH;
    const Ink ink = !inBox ? Ink::None
                    : numberInk == nullptr
                        ? inkAt(number, numberAt, x, line, kNumberOutline)
                        : (*numberInk)[static_cast<size_t>(line - inkY) * inkW + (x - inkX)];
    switch (ink) {
    case Ink::Fill:
      return kMaterialWhite;
    case Ink::Outline:
      return kMaterialOutline;
    case Ink::None:
      break;
    }
  }
  // The background with its shading, and the lighter bar.
  const bool bar = x >= barLeft && x < barLeft + kBarWidth;
  return withLuma(background, bar ? shade(line) + 50 : shade(line));
}

void SyntheticLayout::row(int32_t line, int32_t x0, int n, uint32_t *out) const {
  if (line < kMaterialCodeLines) {
    std::fill_n(out, n, code);
    return;
  }
  const int32_t x1 = x0 + n;
  // Paints [from, to) of the line with what `at(x)` gives, clipped to the pixels asked for.
  auto span = [&](int32_t from, int32_t to, auto at) {
    for (int32_t x = std::max(from, x0); x < std::min(to, x1); ++x) {
      out[x - x0] = at(x);
    }
  };
  std::fill_n(out, n, withLuma(background, shade(line)));
  const uint32_t lit = withLuma(background, shade(line) + 50);
  span(barLeft, barLeft + kBarWidth, [&](int32_t) { return lit; });
  if (hasNumber && line >= inkY && line < inkY + inkH) {
    span(inkX, inkX + inkW, [&](int32_t x) {
      const Ink ink = numberInk == nullptr
                          ? inkAt(number, numberAt, x, line, kNumberOutline)
                          : (*numberInk)[static_cast<size_t>(line - inkY) * inkW + (x - inkX)];
      return ink == Ink::Fill      ? kMaterialWhite
             : ink == Ink::Outline ? kMaterialOutline
                                   : out[x - x0];
    });
  }
  if (line >= boxY && line < boxY + boxH) {
    span(boxX, boxX + boxW, [&](int32_t x) { return pixel(x, line); });
  }
}

void syntheticLines(uint32_t clipId, int position, int32_t frame, int width, int first, int step,
                    int count, int frameLines, uint8_t *out, size_t rowBytes) {
  const SyntheticLayout layout(clipId, position, frame, frameLines, true);
  // A line is made in a piece of its own and copied: the rows need not be 4-byte aligned.
  constexpr int kMostWidth = 1024;
  uint32_t piece[kMostWidth];
  for (int k = 0; k < count; ++k, out += rowBytes) {
    for (int x0 = 0; x0 < width; x0 += kMostWidth) {
      const int n = std::min(width - x0, kMostWidth);
      layout.row(first + k * step, x0, n, piece);
      std::memcpy(out + static_cast<size_t>(x0) * 4, piece, static_cast<size_t>(n) * 4);
    }
  }
}

} // namespace

uint32_t syntheticPixel(uint32_t clipId, int position, int32_t frame, int32_t x, int32_t line,
                        int frameLines) {
  return SyntheticLayout(clipId, position, frame, frameLines, false).pixel(x, line);
}

void syntheticFrame(uint32_t clipId, int position, int32_t frame, int width, int lines,
                    int frameLines, uint32_t *out) {
  syntheticLines(clipId, position, frame, width, 0, 1, lines, frameLines,
                 reinterpret_cast<uint8_t *>(out), static_cast<size_t>(width) * 4);
}

// ---- The material of a project -------------------------------------------------------------

void Material::setClips(bool ntsc, std::vector<MaterialClip> clips) {
  std::lock_guard lock(cacheMutex_);
  for (Slot &s : cache_) {
    s = Slot{};
  }
  frameLines_ = ntsc ? 480 : 576;
  {
    std::lock_guard warm(warmMutex_);
    warm_.clear();
    last_ = nullptr;
  }
  clips_ = std::move(clips);
  byId_.clear();
  for (size_t i = 0; i < clips_.size(); ++i) {
    byId_.push_back(
        {clips_[i].id, static_cast<int>(i) + 1, clips_[i].footage.get(), clips_[i].frames.get()});
  }
  std::sort(byId_.begin(), byId_.end(), [](const Entry &a, const Entry &b) { return a.id < b.id; });
}

const Material::Entry *Material::find(uint32_t clipId) const {
  auto it = std::lower_bound(byId_.begin(), byId_.end(), clipId,
                             [](const Entry &e, uint32_t id) { return e.id < id; });
  return it != byId_.end() && it->id == clipId ? &*it : nullptr;
}

FrameCache *Material::use(uint32_t clipId) {
  const Entry *e = find(clipId);
  FrameCache *cache = e == nullptr ? nullptr : e->frames;
  if (cache == nullptr || last_.load(std::memory_order_relaxed) == cache) {
    return cache; // a picture is drawn a line or a pixel at a time: its clip was used last
  }
  FrameCache *cold = nullptr;
  {
    std::lock_guard lock(warmMutex_);
    const auto it = std::find(warm_.begin(), warm_.end(), cache);
    if (it != warm_.end()) {
      warm_.erase(it);
    }
    warm_.insert(warm_.begin(), cache);
    last_ = cache;
    if (warm_.size() > kWarmFootage) {
      cold = warm_.back();
      warm_.pop_back();
    }
  }
  if (cold != nullptr) {
    cold->release(); // outside the lock: it waits for a frame being decoded
  }
  return cache;
}

const DvFootage *Material::footage(uint32_t clipId) const {
  const Entry *e = find(clipId);
  return e == nullptr ? nullptr : e->footage;
}

FrameCache *Material::frames(uint32_t clipId) const {
  const Entry *e = find(clipId);
  return e == nullptr ? nullptr : e->frames;
}

std::unique_ptr<FrameCache> Material::swapFrames(uint32_t clipId,
                                                 std::unique_ptr<FrameCache> frames) {
  std::lock_guard lock(cacheMutex_);
  for (MaterialClip &c : clips_) {
    if (c.id == clipId && c.frames != nullptr && frames != nullptr) {
      std::swap(c.frames, frames);
      for (Entry &e : byId_) {
        if (e.id == clipId) {
          e.frames = c.frames.get();
        }
      }
      return frames;
    }
  }
  return nullptr;
}

FrameCache::Frame Material::footageFrame(uint32_t clipId, int32_t frame) {
  FrameCache *cache = use(clipId);
  return cache == nullptr ? nullptr : cache->get(frame);
}

int usableProcessors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

int readAheadThreads(int processors, int clips) {
  return clips <= 0 ? 1 : std::max(1, (processors - 1) / clips);
}

bool raceCheckedBuild() {
#if defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

void Material::setReadAhead(bool on) {
  int footageClips = 0;
  for (const MaterialClip &c : clips_) {
    footageClips += c.frames != nullptr ? 1 : 0;
  }
  const int threads = raceCheckedBuild() ? 1 : readAheadThreads(usableProcessors(), footageClips);
  for (MaterialClip &c : clips_) {
    if (c.frames != nullptr) {
      c.frames->setReadAhead(on, threads);
    }
  }
}

uint32_t Material::pixel(uint32_t clipId, int32_t frame, int32_t x, int32_t line) {
  const Entry *e = find(clipId);
  if (e != nullptr && e->frames != nullptr) {
    use(clipId);
    const FrameCache::Frame pixels = e->frames->get(frame);
    const Footage &f = e->frames->footage();
    if (pixels == nullptr) {
      return kBlack;
    }
    const int cx = std::clamp(x, 0, f.width() - 1);
    const int cl = std::clamp(line, 0, f.lines() - 1);
    return (*pixels)[static_cast<size_t>(cl) * static_cast<size_t>(f.width()) +
                     static_cast<size_t>(cx)];
  }
  if (e != nullptr && e->footage != nullptr) {
    return footagePixel(*e->footage, frame, x, line);
  }
  return syntheticPixel(clipId, e == nullptr ? 0 : e->position, frame, x, line, frameLines_);
}

Material::Slot &Material::slotFor(DvFootage &footage, int32_t frame) {
  Slot *slot = &cache_[lastSlot_];
  if (slot->footage != &footage || slot->frame != frame) {
    slot = nullptr;
    size_t oldest = 0;
    for (size_t i = 0; i < cache_.size(); ++i) {
      if (cache_[i].footage == &footage && cache_[i].frame == frame) {
        slot = &cache_[i];
        lastSlot_ = i;
        break;
      }
      if (cache_[i].used < cache_[oldest].used) {
        oldest = i;
      }
    }
    if (slot == nullptr) {
      slot = &cache_[oldest];
      lastSlot_ = oldest;
      slot->pixels.resize(static_cast<size_t>(footage.width()) *
                          static_cast<size_t>(footage.lines()));
      slot->footage = &footage;
      slot->frame = frame;
      slot->decoded = footage.decode(frame, slot->pixels.data());
      ++decodes_;
    }
    slot->used = ++useClock_;
  }
  return *slot;
}

uint32_t Material::footagePixel(DvFootage &footage, int32_t frame, int32_t x, int32_t line) {
  if (frame < 0 || frame >= footage.frames()) {
    return kBlack;
  }
  std::lock_guard lock(cacheMutex_);
  const Slot &slot = slotFor(footage, frame);
  if (!slot.decoded) {
    return kBlack;
  }
  const int cx = std::clamp(x, 0, footage.width() - 1);
  const int cl = std::clamp(line, 0, footage.lines() - 1);
  return slot.pixels[static_cast<size_t>(cl) * static_cast<size_t>(footage.width()) +
                     static_cast<size_t>(cx)];
}

namespace {

// Lines of a decoded picture of `srcWidth` × `srcLines` (see drawLines), its last column and
// line repeated where the frame is bigger (as a single pixel read clamps).
void copyClamped(const uint32_t *src, int srcWidth, int srcLines, int width, int first, int step,
                 int count, uint8_t *out, size_t rowBytes) {
  const int n = std::min(width, srcWidth);
  for (int k = 0; k < count; ++k, out += rowBytes) {
    const int line = std::clamp(first + k * step, 0, srcLines - 1);
    const uint32_t *row = src + static_cast<size_t>(line) * static_cast<size_t>(srcWidth);
    std::memcpy(out, row, static_cast<size_t>(n) * 4);
    for (int x = n; x < width; ++x) {
      std::memcpy(out + static_cast<size_t>(x) * 4, &row[srcWidth - 1], 4);
    }
  }
}

} // namespace

void fillPixelRows(uint32_t pixel, int width, int count, uint8_t *out, size_t rowBytes) {
  if (width <= 0 || count <= 0) {
    return;
  }
  for (int x = 0; x < width; ++x) {
    std::memcpy(out + static_cast<size_t>(x) * 4, &pixel, 4);
  }
  for (int k = 1; k < count; ++k) {
    std::memcpy(out + static_cast<size_t>(k) * rowBytes, out, static_cast<size_t>(width) * 4);
  }
}

bool Material::frameReady(uint32_t clipId, int32_t frame) {
  FrameCache *cache = use(clipId);
  return cache == nullptr || cache->ready(frame);
}

bool Material::drawNewestDecoded(uint32_t clipId, int32_t frame, int width, int lines,
                                 uint32_t *out) {
  const Entry *e = find(clipId);
  if (e == nullptr || e->frames == nullptr || use(clipId)->ready(frame)) {
    return false;
  }
  const FrameCache::Frame pixels = e->frames->newestBefore(frame);
  if (pixels == nullptr) {
    return false;
  }
  const Footage &f = e->frames->footage();
  copyClamped(pixels->data(), f.width(), f.lines(), width, 0, 1, lines,
              reinterpret_cast<uint8_t *>(out), static_cast<size_t>(width) * 4);
  return true;
}

void Material::drawFrame(uint32_t clipId, int32_t frame, int width, int lines, uint32_t *out) {
  drawLines(clipId, frame, width, 0, 1, lines, reinterpret_cast<uint8_t *>(out),
            static_cast<size_t>(width) * 4);
}

void Material::drawLines(uint32_t clipId, int32_t frame, int width, int first, int step, int count,
                         uint8_t *out, size_t rowBytes) {
  const Entry *e = find(clipId);
  if (e != nullptr && e->frames != nullptr) {
    const FrameCache::Frame pixels = use(clipId)->get(frame);
    const Footage &f = e->frames->footage();
    if (pixels == nullptr) {
      fillPixelRows(kBlack, width, count, out, rowBytes);
      return;
    }
    copyClamped(pixels->data(), f.width(), f.lines(), width, first, step, count, out, rowBytes);
    return;
  }
  if (e != nullptr && e->footage != nullptr) {
    DvFootage &footage = *e->footage;
    if (frame < 0 || frame >= footage.frames()) {
      fillPixelRows(kBlack, width, count, out, rowBytes);
      return;
    }
    std::lock_guard lock(cacheMutex_);
    const Slot &slot = slotFor(footage, frame);
    if (!slot.decoded) {
      fillPixelRows(kBlack, width, count, out, rowBytes);
      return;
    }
    copyClamped(slot.pixels.data(), footage.width(), footage.lines(), width, first, step, count,
                out, rowBytes);
    return;
  }
  syntheticLines(clipId, e == nullptr ? 0 : e->position, frame, width, first, step, count,
                 frameLines_, out, rowBytes);
}

int32_t Material::undecodable(uint32_t clipId) const {
  const Entry *e = find(clipId);
  return e != nullptr && e->frames != nullptr ? e->frames->undecodable() : 0;
}

size_t Material::decodes() const {
  std::lock_guard lock(cacheMutex_);
  return decodes_;
}

size_t Material::cachedFrames() const {
  std::lock_guard lock(cacheMutex_);
  size_t n = 0;
  for (const Slot &s : cache_) {
    n += s.footage != nullptr ? 1 : 0;
  }
  return n;
}

} // namespace sim
