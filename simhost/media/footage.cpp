#include "footage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

#include "clip_source.h"
#include "media_file.h"

#ifdef KV_HAVE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#endif

namespace sim {

const char *const kFootageUnsupported =
    "footage files need FFmpeg's libraries, which this build of kvhost lacks";

#ifdef KV_HAVE_FFMPEG

namespace {

// How the pictures are scaled: the scaler FFmpeg's own tools use unless told otherwise, so
// that a clip shows what those tools show.
constexpr int kScaleFlags = SWS_BICUBIC;

} // namespace

struct Footage::Codec {
  MediaFile file;
  AVCodecContext *decoder = nullptr;
  AVPacket *packet = nullptr;
  AVFrame *frame = nullptr;
  SwsContext *scaler = nullptr;
  int threads = 0;      // the decoder's threads as asked for, 0 = as many as the machine has
  int quarters = 0;     // quarter turns clockwise that show the picture upright (0..3)
  bool drained = false; // the decoder has given its last frame since the last seek
  bool flushing = false;
  std::vector<uint8_t> planes;  // Y, U, V of the scaled picture, width × lines each
  std::vector<uint32_t> turned; // the scaled picture before it is turned upright
  ~Codec() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
  }
};

bool footageSupported() {
  return true;
}

namespace {

// A decoder for the stream: `threads` of them, 0 = as many as the machine has. Null when this
// build cannot decode it.
AVCodecContext *openDecoder(const AVStream &st, int threads) {
  const AVCodec *codec = avcodec_find_decoder(st.codecpar->codec_id);
  AVCodecContext *decoder = codec == nullptr ? nullptr : avcodec_alloc_context3(codec);
  if (decoder == nullptr || avcodec_parameters_to_context(decoder, st.codecpar) < 0) {
    avcodec_free_context(&decoder);
    return nullptr;
  }
  decoder->thread_count = threads;
  decoder->pkt_timebase = st.time_base;
  if (avcodec_open2(decoder, codec, nullptr) < 0) {
    avcodec_free_context(&decoder);
  }
  return decoder;
}

} // namespace

Footage::Footage() : c_(new Codec) {}
Footage::~Footage() = default;

int Footage::sourceWidth() const {
  const AVCodecParameters &p = *c_->file.format()->streams[c_->file.videoStream()]->codecpar;
  return c_->quarters % 2 == 0 ? p.width : p.height;
}

int Footage::sourceHeight() const {
  const AVCodecParameters &p = *c_->file.format()->streams[c_->file.videoStream()]->codecpar;
  return c_->quarters % 2 == 0 ? p.height : p.width;
}

namespace {

// Quarter turns clockwise that show the stream's pictures as its display matrix says (a phone
// held upright stores its pictures on their side), as FFmpeg's own tools turn them.
int quarterTurns(const AVStream &st) {
  const uint8_t *matrix = av_stream_get_side_data(&st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (matrix == nullptr) {
    return 0;
  }
  double turn = -std::round(av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix)));
  if (std::isnan(turn)) {
    return 0;
  }
  turn -= 360 * std::floor(turn / 360 + 0.9 / 360);
  const long quarters = std::lround(turn / 90);
  return std::fabs(turn - 90.0 * static_cast<double>(quarters)) < 1 ? static_cast<int>(quarters % 4)
                                                                    : 0;
}

} // namespace

std::unique_ptr<Footage> Footage::open(const std::string &path, bool projectNtsc,
                                       std::string &problem) {
  std::unique_ptr<Footage> f(new Footage());
  f->path_ = path;
  f->ntsc_ = projectNtsc;
  Codec &c = *f->c_;
  if (!c.file.open(path, problem)) {
    return nullptr;
  }
  const int stream = c.file.videoStream();
  if (stream < 0) {
    problem = path + " has no video stream";
    return nullptr;
  }
  AVStream *st = c.file.format()->streams[stream];
  const int w = st->codecpar->width, h = st->codecpar->height;
  if (w > kMostFootageSide || h > kMostFootageSide) {
    // Each such picture would take hundreds of megabytes, decoded and cached.
    problem = path + " has pictures of " + std::to_string(w) + "x" + std::to_string(h) +
              ", more than the " + std::to_string(kMostFootageSide) + " on a side kvhost shows";
    return nullptr;
  }
  const std::string rate = c.file.frameRateProblem(stream, projectNtsc);
  if (!rate.empty()) {
    problem = path + " " + rate;
    return nullptr;
  }
  // The decoder is made when the first frame is asked for: a project of many clips shows few
  // of them at a time (release()). Here only whether it can be made.
  c.decoder = openDecoder(*st, 1);
  c.packet = av_packet_alloc();
  c.frame = av_frame_alloc();
  if (c.decoder == nullptr || c.packet == nullptr || c.frame == nullptr) {
    problem = path + ": its video (" + avcodec_get_name(st->codecpar->codec_id) +
              ") cannot be decoded by this build";
    return nullptr;
  }
  avcodec_free_context(&c.decoder);
  c.quarters = quarterTurns(*st);
  if (!f->indexOnce(problem)) {
    return nullptr;
  }
  return f;
}

namespace {

// The frame index of each file indexed so far in this process, by path, size and time of its
// last change: a project file is checked, then loaded, and a file whose container does not
// count its frames is decoded whole to count them, once.
struct IndexKey {
  std::string path;
  uintmax_t size;
  std::filesystem::file_time_type changed;
  bool operator<(const IndexKey &o) const {
    return std::tie(path, size, changed) < std::tie(o.path, o.size, o.changed);
  }
};
struct FrameIndex {
  std::vector<int64_t> pts, keys;
  std::vector<int32_t> grid;
};
std::mutex indexMutex;
std::map<IndexKey, FrameIndex> indexes;
constexpr size_t kIndexesKept = 64;

} // namespace

bool Footage::indexOnce(std::string &problem) {
  std::error_code ec;
  const std::filesystem::path p(path_);
  const IndexKey key{std::filesystem::absolute(p, ec).string(), std::filesystem::file_size(p, ec),
                     std::filesystem::last_write_time(p, ec)};
  if (!ec) {
    std::lock_guard lock(indexMutex);
    const auto it = indexes.find(key);
    if (it != indexes.end()) {
      pts_ = it->second.pts;
      keys_ = it->second.keys;
      grid_ = it->second.grid;
      next_ = -1;
      return true;
    }
  }
  if (!index(problem)) {
    return false;
  }
  if (!ec) {
    std::lock_guard lock(indexMutex);
    if (indexes.size() >= kIndexesKept) {
      indexes.erase(indexes.begin());
    }
    indexes[key] = FrameIndex{pts_, keys_, grid_};
  }
  return true;
}

// The frames of the stream by their presentation times: every packet of the stream is a
// frame. Only the packets are read, nothing is decoded, so that opening a file takes as long
// as reading it once, whatever its container. A packet that does not decode shows black when
// its frame is asked for, and is counted (undecodable()).
bool Footage::index(std::string &problem) {
  Codec &c = *c_;
  const int stream = c.file.videoStream();
  AVFormatContext *fmt = c.file.format();
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    fmt->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  std::vector<int64_t> times;
  std::vector<int64_t> keys;
  int64_t dts = 0;
  bool timed = false; // the packets carry times of their own
  while (av_read_frame(fmt, c.packet) >= 0) {
    if (c.packet->stream_index == stream) {
      int64_t t = c.packet->pts != AV_NOPTS_VALUE ? c.packet->pts : c.packet->dts;
      if (t == AV_NOPTS_VALUE) {
        t = dts; // a stream without times: the order of its packets
      } else {
        timed = true;
      }
      dts = t + std::max<int64_t>(c.packet->duration, 1);
      times.push_back(t);
      if ((c.packet->flags & AV_PKT_FLAG_KEY) != 0) {
        keys.push_back(t);
      }
    }
    av_packet_unref(c.packet);
    if (times.size() > 2 * static_cast<size_t>(kMostClipFrames)) {
      break;
    }
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  if (times.size() > static_cast<size_t>(kMostClipFrames)) {
    times.resize(static_cast<size_t>(kMostClipFrames));
  }
  if (times.empty()) {
    problem = path_ + " holds no video frame";
    return false;
  }
  std::sort(keys.begin(), keys.end());
  pts_ = std::move(times);
  keys_ = std::move(keys);
  placeOnGrid(timed);
  next_ = -1;
  return true;
}

// Each frame of the project's grid (a frame each 1/25 s from the first picture) shows the
// picture whose time falls nearest before it: a camera that dropped pictures has the one before
// repeated, pictures that came faster than the grid are left out, so that the pictures keep
// their time and stay with the sound. A clip of steady frames maps one to one (grid_ empty).
void Footage::placeOnGrid(bool timed) {
  grid_.clear();
  const AVStream *st = c_->file.format()->streams[c_->file.videoStream()];
  const AVRational rate = ntsc_ ? AVRational{30000, 1001} : AVRational{25, 1};
  const double period = 1 / (av_q2d(rate) * av_q2d(st->time_base)); // in the stream's ticks
  if (!timed || !(period > 0)) {
    return;
  }
  std::vector<int32_t> grid;
  bool steady = true;
  for (size_t i = 0; i < pts_.size(); ++i) {
    const double slot = std::round(static_cast<double>(pts_[i] - pts_.front()) / period);
    if (slot >= kMostClipFrames) {
      break;
    }
    const auto at = static_cast<size_t>(slot);
    steady = steady && at == i;
    while (grid.size() < at) {
      grid.push_back(grid.back()); // a picture the camera dropped: the one before again
    }
    if (grid.size() == at) {
      grid.push_back(static_cast<int32_t>(i));
    } else {
      grid.back() = static_cast<int32_t>(i); // two in one frame: the later one
    }
  }
  if (!steady) {
    grid_ = std::move(grid);
  }
}

int32_t Footage::sourceOf(int32_t frame) const {
  return grid_.empty() ? frame : grid_[static_cast<size_t>(frame)];
}

// The frame whose presentation time is `pts`, -1 = none.
int32_t Footage::frameAt(int64_t pts) const {
  const auto it = std::lower_bound(pts_.begin(), pts_.end(), pts);
  return it != pts_.end() && *it == pts ? static_cast<int32_t>(it - pts_.begin()) : -1;
}

// Positions the decoder so that decoding forward reaches `frame`: at the last key frame at or
// before it, `back` key frames earlier, or (back < 0, or no key frame that far back) at the
// start of the stream.
bool Footage::seekBefore(int32_t frame, int back) {
  Codec &c = *c_;
  const int64_t target = pts_[static_cast<size_t>(frame)];
  auto key = std::upper_bound(keys_.begin(), keys_.end(), target);
  int steps = back < 0 ? -1 : back + 1;
  while (steps > 0 && key != keys_.begin()) {
    --key;
    --steps;
  }
  const int64_t at = steps != 0 ? pts_.front() : *key;
  AVFormatContext *fmt = c.file.format();
  const int stream = c.file.videoStream();
  int err = av_seek_frame(fmt, stream, at, AVSEEK_FLAG_BACKWARD);
  if (err < 0) {
    err = av_seek_frame(fmt, stream, at, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
  }
  if (err < 0) {
    err = avformat_seek_file(fmt, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE);
  }
  avcodec_flush_buffers(c.decoder);
  c.drained = false;
  c.flushing = false;
  next_ = -1;
  return err >= 0;
}

bool Footage::decodeNext(int64_t &pts) {
  Codec &c = *c_;
  while (!c.drained) {
    const int got = avcodec_receive_frame(c.decoder, c.frame);
    if (got >= 0) {
      pts = c.frame->best_effort_timestamp;
      if ((c.frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        av_frame_unref(c.frame);
        continue; // shown black, as a frame that did not decode
      }
      return true;
    }
    if (got == AVERROR_EOF) {
      c.drained = true;
      break;
    }
    if (c.flushing) {
      c.drained = true;
      break;
    }
    const int stream = c.file.videoStream();
    int read = 0;
    while ((read = av_read_frame(c.file.format(), c.packet)) >= 0 &&
           c.packet->stream_index != stream) {
      av_packet_unref(c.packet);
    }
    if (read < 0) {
      c.flushing = true;
      avcodec_send_packet(c.decoder, nullptr);
    } else {
      avcodec_send_packet(c.decoder, c.packet); // a packet it refuses leaves its frame out
      av_packet_unref(c.packet);
    }
  }
  return false;
}

// Decodes on until `frame` comes: Found (its picture is in the decoder's frame), Missing (a
// later frame came first, or the stream ended: it did not decode) or Early (the first picture
// after a seek is already past it: its key frame lies further back than the index says).
Footage::Forward Footage::decodeForward(int32_t frame, bool afterSeek) {
  const int64_t target = pts_[static_cast<size_t>(frame)];
  int64_t pts = 0;
  bool first = afterSeek;
  while (decodeNext(pts)) {
    const int32_t got = frameAt(pts);
    if (got == frame || (got < 0 && pts == target)) {
      return Forward::Found;
    }
    av_frame_unref(c_->frame);
    if (got > frame) {
      return first ? Forward::Early : Forward::Missing;
    }
    first = first && got < 0;
  }
  return Forward::Missing;
}

void Footage::decodeOnOneThread(bool one) {
  decodeOnThreads(one ? 1 : 0);
}

void Footage::decodeOnThreads(int threads) {
  Codec &c = *c_;
  if (c.threads == threads) {
    return;
  }
  if (c.decoder == nullptr) {
    c.threads = threads; // for the decoder made when a frame is asked for
    return;
  }
  AVCodecContext *decoder = openDecoder(*c.file.format()->streams[c.file.videoStream()], threads);
  if (decoder == nullptr) {
    return; // keeps the decoder it has
  }
  avcodec_free_context(&c.decoder);
  c.decoder = decoder;
  c.threads = threads;
  c.drained = c.flushing = false;
  next_ = -1; // the new decoder starts from a key frame
}

void Footage::release() {
  Codec &c = *c_;
  avcodec_free_context(&c.decoder);
  sws_freeContext(c.scaler);
  c.scaler = nullptr;
  av_frame_unref(c.frame);
  std::vector<uint8_t>().swap(c.planes); // assigning {} would keep the capacity
  std::vector<uint32_t>().swap(c.turned);
  c.drained = c.flushing = false;
  next_ = -1;
}

bool Footage::decode(int32_t shown, uint32_t *out) {
  if (shown < 0 || shown >= frames()) {
    return false;
  }
  Codec &c = *c_;
  if (c.decoder == nullptr) {
    c.decoder = openDecoder(*c.file.format()->streams[c.file.videoStream()], c.threads);
    c.drained = c.flushing = false;
    next_ = -1;
    if (c.decoder == nullptr) {
      undecodable_.insert(shown);
      return false;
    }
  }
  const int32_t frame = sourceOf(shown); // the picture of the file
  // Reading on is cheaper than seeking while no key frame lies between here and there.
  const auto keyAfter = [this](int64_t t) {
    return std::upper_bound(keys_.begin(), keys_.end(), t);
  };
  const bool readOn =
      next_ >= 0 && next_ <= frame &&
      keyAfter(pts_[static_cast<size_t>(frame)]) == keyAfter(pts_[static_cast<size_t>(next_)]);
  // The key frame before it, one further back, then the start of the stream.
  constexpr int kTries[] = {0, 1, -1};
  Forward result = Forward::Missing;
  for (size_t i = readOn ? 0 : 1; i <= std::size(kTries); ++i) {
    const bool seek = i > 0;
    if (seek && !seekBefore(frame, kTries[i - 1])) {
      break;
    }
    result = decodeForward(frame, seek);
    if (result != Forward::Early) {
      break;
    }
  }
  if (result != Forward::Found) {
    next_ = -1;
    undecodable_.insert(shown);
    return false;
  }
  convert(out);
  av_frame_unref(c_->frame);
  next_ = frame + 1;
  return true;
}

void Footage::convert(uint32_t *out) {
  Codec &c = *c_;
  AVFrame *src = c.frame;
  // A picture turned a quarter is scaled on its side, then turned upright.
  const bool side = c.quarters % 2 != 0;
  const int w = side ? lines() : width(), h = side ? width() : lines();
  c.scaler = sws_getCachedContext(c.scaler, src->width, src->height,
                                  static_cast<AVPixelFormat>(src->format), w, h, AV_PIX_FMT_YUV444P,
                                  kScaleFlags, nullptr, nullptr, nullptr);
  const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h);
  c.planes.resize(plane * 3);
  if (c.scaler == nullptr) {
    std::fill(out, out + plane, 16u | 128u << 8 | 128u << 16 | 255u << 24);
    return;
  }
  // A picture says its matrix, or its size tells: below 720 lines standard definition's.
  const bool sourceHd = src->colorspace == AVCOL_SPC_BT709 ||
                        (src->colorspace == AVCOL_SPC_UNSPECIFIED && src->height >= 720);
  const bool toHd = hd_ && !sourceHd;
  if (src->color_range == AVCOL_RANGE_JPEG || toHd) {
    int *inv = nullptr, *table = nullptr, srcRange = 0, dstRange = 0, b = 0, ct = 0, s = 0;
    if (sws_getColorspaceDetails(c.scaler, &inv, &srcRange, &table, &dstRange, &b, &ct, &s) >= 0) {
      if (toHd) {
        inv = const_cast<int *>(sws_getCoefficients(SWS_CS_ITU601));
        table = const_cast<int *>(sws_getCoefficients(SWS_CS_ITU709));
      }
      sws_setColorspaceDetails(c.scaler, inv, src->color_range == AVCOL_RANGE_JPEG ? 1 : srcRange,
                               table, dstRange, b, ct, s);
    }
  }
  uint8_t *dst[4] = {c.planes.data(), c.planes.data() + plane, c.planes.data() + 2 * plane,
                     nullptr};
  const int strides[4] = {w, w, w, 0};
  sws_scale(c.scaler, src->data, src->linesize, 0, src->height, dst, strides);
  const uint8_t *y = dst[0], *u = dst[1], *v = dst[2];
  uint32_t *packed = out;
  if (c.quarters != 0) {
    c.turned.resize(plane);
    packed = c.turned.data();
  }
  for (size_t i = 0; i < plane; ++i) {
    packed[i] = static_cast<uint32_t>(y[i]) | static_cast<uint32_t>(u[i]) << 8 |
                static_cast<uint32_t>(v[i]) << 16 | 255u << 24;
  }
  if (c.quarters == 0) {
    return;
  }
  // (x, line) of the upright picture from the scaled one, which is w × h.
  const int ow = width(), oh = lines();
  for (int line = 0; line < oh; ++line) {
    uint32_t *row = out + static_cast<size_t>(line) * static_cast<size_t>(ow);
    for (int x = 0; x < ow; ++x) {
      int sx = 0, sy = 0;
      switch (c.quarters) {
      case 1: // clockwise
        sx = line;
        sy = h - 1 - x;
        break;
      case 2:
        sx = w - 1 - x;
        sy = h - 1 - line;
        break;
      default: // counter-clockwise
        sx = w - 1 - line;
        sy = x;
        break;
      }
      row[x] = packed[static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)];
    }
  }
}

#else // no FFmpeg in this build

struct Footage::Codec {};

bool footageSupported() {
  return false;
}

Footage::Footage() = default;
Footage::~Footage() = default;

int Footage::sourceWidth() const {
  return 0;
}

int Footage::sourceHeight() const {
  return 0;
}

std::unique_ptr<Footage> Footage::open(const std::string &, bool, std::string &problem) {
  problem = kFootageUnsupported;
  return nullptr;
}

void Footage::decodeOnOneThread(bool) {}
void Footage::decodeOnThreads(int) {}

void Footage::release() {}

int32_t Footage::sourceOf(int32_t frame) const {
  return frame;
}

bool Footage::decode(int32_t, uint32_t *) {
  return false;
}

#endif

} // namespace sim
