// Footage behind a clip: any file FFmpeg's libraries read. Its first video stream gives the
// pictures, addressed by frame index exactly whatever the codec; each picture is scaled to the
// project's frame (720 × 576 or 720 × 480) in the host's YUVA pixels. Builds without FFmpeg
// (Windows) know such clips but refuse them with one clear line.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sim {

// False in builds without FFmpeg's libraries: footage clips cannot be shown there.
bool footageSupported();
// The one-line reason given for a footage clip in such a build.
extern const char *const kFootageUnsupported;

// The largest picture a footage file may have, on either side: a picture of 8192 × 8192 takes
// 100 MB in the decoder alone, and bigger ones would not leave a 32-bit host room for the rest.
constexpr int kMostFootageSide = 8192;

class Footage {
public:
  // Opens a file for a project of the given standard and indexes its frames. Null and a
  // one-line problem naming the file (as given) when it is missing, not a regular file, not
  // readable as media, has no video stream, no frame, pictures larger than kMostFootageSide
  // on a side, or a frame rate other than the project's (25 or 30000/1001).
  static std::unique_ptr<Footage> open(const std::string &path, bool projectNtsc,
                                       std::string &problem);
  ~Footage();
  Footage(const Footage &) = delete;
  Footage &operator=(const Footage &) = delete;

  const std::string &path() const { return path_; }
  // Frames of the clip on the project's frame grid, from the first picture to the last: one a
  // picture for steady footage; a clip whose pictures came unevenly (a phone that dropped
  // some) repeats or leaves out pictures to keep their time.
  int32_t frames() const {
    return static_cast<int32_t>(grid_.empty() ? pts_.size() : grid_.size());
  }
  // The picture of the file (0 = the first in presentation order) that frame `frame` shows.
  int32_t sourceOf(int32_t frame) const;
  // The size decode() gives: the project's frame unless scaleTo chose another.
  int width() const { return outWidth_ > 0 ? outWidth_ : 720; }
  int lines() const { return outLines_ > 0 ? outLines_ : ntsc_ ? 480 : 576; }
  // Pictures from now on at width × lines (a render at the footage's own size), in high
  // definition's colours (BT.709) when `hd`: a picture the file gives in standard definition's
  // (BT.601) is converted as editors do. Not thread-safe, as decode.
  void scaleTo(int width, int lines, bool hd) {
    outWidth_ = width;
    outLines_ = lines;
    hd_ = hd;
  }
  // The picture of the file itself, upright, before scaling.
  int sourceWidth() const;
  int sourceHeight() const;

  // Decodes frame `frame` (0 = the first) into width() × lines() YUVA pixels
  // (Y | U << 8 | V << 16 | A << 24), upright as the file's display matrix turns it (a quarter,
  // a half or three quarters). Reading on from the frame decoded last costs one
  // frame; any other frame seeks to the key frame before it and decodes forward. False when
  // the frame cannot be decoded (it is counted); `out` is then left alone. Not thread-safe:
  // one caller at a time.
  bool decode(int32_t frame, uint32_t *out);
  // One decoding thread (true) or as many as the machine has (false, the default). Clips
  // decoded ahead each on a thread of their own do better with one each: frame threads of
  // every clip would only compete for the same processors. Not thread-safe, as decode.
  void decodeOnOneThread(bool one);
  // Gives up the decoder and its buffers until a frame is asked for again (then decoded from
  // its key frame): for a clip no channel shows now. Not thread-safe, as decode.
  void release();
  // `threads` decoding threads (0 = as many as the machine has): what decodeOnOneThread does,
  // for a read-ahead that has processors to spare. Not thread-safe, as decode.
  void decodeOnThreads(int threads);
  // Frames asked for that could not be decoded so far, each counted once however often it
  // was asked for.
  int32_t undecodable() const { return static_cast<int32_t>(undecodable_.size()); }

private:
  struct Codec; // FFmpeg's state
  Footage();
  enum class Forward { Found, Missing, Early };
  bool indexOnce(std::string &problem); // index() or the index of this file made before
  bool index(std::string &problem);
  void placeOnGrid(bool timed);
  int32_t frameAt(int64_t pts) const;
  bool seekBefore(int32_t frame, int back);
  Forward decodeForward(int32_t frame, bool afterSeek);
  bool decodeNext(int64_t &pts); // the next picture into the decoder's frame, and its time
  void convert(uint32_t *out);

  std::string path_;
  bool ntsc_ = false;
  int outWidth_ = 0, outLines_ = 0; // 0 = the project's frame
  bool hd_ = false;                 // pictures in BT.709's colours
  std::vector<int64_t> pts_;        // presentation time of each frame, in presentation order
  std::vector<int64_t> keys_;       // presentation times of the key frames, ascending
  std::vector<int32_t> grid_;       // the picture each frame of the clip shows; empty = one to one
  int32_t next_ = -1;               // frame the decoder gives next without seeking, -1 = unknown
  std::set<int32_t> undecodable_;
  std::unique_ptr<Codec> c_;
};

} // namespace sim
