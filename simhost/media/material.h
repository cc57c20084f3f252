// The pictures of the project's clips: a synthetic picture a person can read (the camera's
// number on a colour of its own, a frame counter, a bar that moves with the frame), or the
// frames of the clip's DV or footage file.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dv_footage.h"
#include "frame_cache.h"

namespace sim {

// ---- The synthetic picture ----
//
// Frame coordinates: x 0..719, line 0..575 (PAL) or 0..479 (NTSC). Pixels are YUVA packed as
// Y | U << 8 | V << 16 | A << 24, video range.
//
//  - lines 0 .. kMaterialCodeLines - 1: the code strip, flat over the whole width, so that it
//    survives cropping of the sides and any scaling: U = materialClipCode(clip id),
//    V = materialFrameCode(frame), Y = 128;
//  - below it the clip's background colour (by its place in the project: a fixed palette of
//    eight hues; clips the project does not know get a hue from their id), a faint vertical
//    shading, a lighter bar that moves right with the frame, the camera number (the clip's
//    1-based place in the project; none for unknown clips) big in the middle in white with a
//    dark outline, and a box in the lower left corner with the frame number ("F 0123").

constexpr int kMaterialCodeLines = 16;
constexpr uint32_t kMaterialWhite = 235u | 128u << 8 | 128u << 16 | 255u << 24;
constexpr uint32_t kMaterialOutline = 16u | 128u << 8 | 128u << 16 | 255u << 24;

inline uint8_t materialClipCode(uint32_t clipId) {
  return static_cast<uint8_t>(48 + (clipId * 67u) % 160u);
}
inline uint8_t materialFrameCode(int32_t frame) {
  return static_cast<uint8_t>(16 + static_cast<uint32_t>(frame) % 224u);
}

// The background colour of a clip: by its place in the project (1-based; 0 = not in it),
// else from its id. Without the shading.
uint32_t materialBackground(uint32_t clipId, int position);

// One pixel of the synthetic picture of a clip at `position` (1-based, 0 = not in the
// project) in a frame of `frameLines` lines (576 or 480).
uint32_t syntheticPixel(uint32_t clipId, int position, int32_t frame, int32_t x, int32_t line,
                        int frameLines);

// The whole synthetic frame at once, `width` × `lines` pixels row by row into `out`: what
// syntheticPixel gives for each of them, with the frame's layout worked out only once.
void syntheticFrame(uint32_t clipId, int position, int32_t frame, int width, int lines,
                    int frameLines, uint32_t *out);

// `count` rows of `width` pixels of one colour, each row `rowBytes` after the one before.
void fillPixelRows(uint32_t pixel, int width, int count, uint8_t *out, size_t rowBytes);

// The camera number's glyphs: true where (x, line) is inside the number's fill (white). For
// tests and pictures that want to find the number.
bool cameraNumberCovers(int position, int32_t x, int32_t line, int frameLines);

// The processors this process may run on (its affinity, as taskset sets it).
int usableProcessors();
// Decoding threads for each of `clips` footage clips read ahead on `processors`: what is left
// after one processor for the window and the engine, shared out, at least one each (on two
// processors one each, so that the window's thread comes first).
int readAheadThreads(int processors, int clips);
// Whether this build runs under the race detector, which cannot see FFmpeg's own hand-over of
// frames between its decoding threads (atomics in a library it does not instrument): there the
// decoders that run beside other threads keep to one thread each.
bool raceCheckedBuild();

// ---- The material of a project ----

struct MaterialClip {
  uint32_t id = 0;
  std::unique_ptr<DvFootage> footage; // null = the synthetic picture
  std::unique_ptr<FrameCache> frames; // footage FFmpeg reads, with its own frame cache
};

class Material {
public:
  // Decoded DV frames kept at most (all clips together): a session touches frames mostly in
  // order, a few clips at a time.
  static constexpr size_t kCachedFrames = 8;
  // Footage clips that keep their decoded frames and their decoder: as many as the channels,
  // the four that the editor shows (a clip chosen for a channel is used at once and takes the
  // place of the one it replaces). A clip used longer ago than these gives both up
  // (FrameCache::release), so that memory follows the channels and not the number of clips in
  // the project.
  static constexpr size_t kWarmFootage = 4;

  Material() = default;
  Material(const Material &) = delete;
  Material &operator=(const Material &) = delete;

  // The clips of the project in project order; their places give the camera numbers.
  void setClips(bool ntsc, std::vector<MaterialClip> clips);
  // A pixel of a clip's material frame (see above; DV clips: their decoded frame, black for a
  // frame the file cannot give). Clips not in the project get the synthetic picture.
  uint32_t pixel(uint32_t clipId, int32_t frame, int32_t x, int32_t line);
  // A whole material frame at once, `width` × `lines` pixels row by row into `out`: what
  // pixel() gives for each of them, for those who draw whole pictures.
  void drawFrame(uint32_t clipId, int32_t frame, int width, int lines, uint32_t *out);
  // Whether drawFrame would draw the frame now without decoding it (footage read ahead);
  // when not, the read-ahead is sent for it. Synthetic and DV material is always ready.
  bool frameReady(uint32_t clipId, int32_t frame);
  // In time, for a window that plays in real time: where footage has not decoded `frame` yet,
  // draws the newest frame decoded before it as drawFrame would draw a frame (the read-ahead
  // goes on towards `frame`). False = nothing drawn: the frame is ready, the clip is no
  // footage clip, or nothing before it is decoded; drawFrame draws it then.
  bool drawNewestDecoded(uint32_t clipId, int32_t frame, int width, int lines, uint32_t *out);
  // Some lines of a material frame: `count` lines from `first` on, `step` apart (2 = the
  // lines of one field), each `width` pixels into a row of `out` (an image's bytes, rows
  // `rowBytes` apart). What drawFrame gives for those lines, without drawing the others.
  void drawLines(uint32_t clipId, int32_t frame, int width, int first, int step, int count,
                 uint8_t *out, size_t rowBytes);
  // The DV footage of a clip, null = synthetic or not in the project.
  const DvFootage *footage(uint32_t clipId) const;
  // The frame cache of a footage clip, null = no footage clip.
  FrameCache *frames(uint32_t clipId) const;
  // Puts other frames of the same footage behind a clip (the originals back in place of the
  // proxies a live session played) and hands back the ones it had; null back when the clip is
  // no footage clip. Not while anything draws the clip.
  std::unique_ptr<FrameCache> swapFrames(uint32_t clipId, std::unique_ptr<FrameCache> frames);
  // A whole frame of a footage clip at once (width × lines pixels, null = no footage clip,
  // or a frame it cannot give: black), for those who copy whole pictures.
  FrameCache::Frame footageFrame(uint32_t clipId, int32_t frame);
  // Frames of a clip's footage that could not be decoded so far and showed black (0 for
  // synthetic and DV clips).
  int32_t undecodable(uint32_t clipId) const;
  // Footage decoded ahead on threads of its own (real-time mode), or only when asked for.
  void setReadAhead(bool on);

  // What the frame cache did, for tests: frames decoded so far, frames held now.
  size_t decodes() const;
  size_t cachedFrames() const;

private:
  struct Entry {
    uint32_t id = 0;
    int position = 0;
    DvFootage *footage = nullptr;
    FrameCache *frames = nullptr;
  };
  struct Slot {
    const DvFootage *footage = nullptr;
    int32_t frame = -1;
    bool decoded = false; // false: the frame could not be decoded, it shows black
    uint64_t used = 0;
    std::vector<uint32_t> pixels;
  };
  const Entry *find(uint32_t clipId) const;
  // The footage cache of a clip for use now, null = no footage clip; marks it the clip used
  // last, releasing the one used longest ago beyond kWarmFootage.
  FrameCache *use(uint32_t clipId);
  Slot &slotFor(DvFootage &footage, int32_t frame); // cacheMutex_ held
  uint32_t footagePixel(DvFootage &footage, int32_t frame, int32_t x, int32_t line);

  int frameLines_ = 576;
  std::vector<MaterialClip> clips_; // owns the footage
  std::vector<Entry> byId_;         // sorted by id
  mutable std::mutex cacheMutex_;   // the previews and the screen may be drawn from two threads
  std::array<Slot, kCachedFrames> cache_;
  size_t lastSlot_ = 0;
  uint64_t useClock_ = 0;
  size_t decodes_ = 0;
  std::mutex warmMutex_;
  std::vector<FrameCache *> warm_;          // footage used last first, at most kWarmFootage
  std::atomic<FrameCache *> last_{nullptr}; // warm_.front(), read without the lock
};

} // namespace sim
