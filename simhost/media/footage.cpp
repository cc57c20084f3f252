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
  bool drained = false; // the decoder has given its last frame since the last seek
  bool flushing = false;
  std::vector<uint8_t> planes; // Y, U, V of the scaled picture, width × lines each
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
  return c_->decoder->width;
}

int Footage::sourceHeight() const {
  return c_->decoder->height;
}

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
  const std::string rate = c.file.frameRateProblem(stream, projectNtsc);
  if (!rate.empty()) {
    problem = path + " " + rate;
    return nullptr;
  }
  c.decoder = openDecoder(*st, 0);
  c.packet = av_packet_alloc();
  c.frame = av_frame_alloc();
  if (c.decoder == nullptr || c.packet == nullptr || c.frame == nullptr) {
    problem = path + ": its video (" + avcodec_get_name(st->codecpar->codec_id) +
              ") cannot be decoded by this build";
    return nullptr;
  }
  if (!f->indexOnce(problem)) {
    return nullptr;
  }
  c.planes.resize(static_cast<size_t>(f->width()) * static_cast<size_t>(f->lines()) * 3);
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
    indexes[key] = FrameIndex{pts_, keys_};
  }
  return true;
}

// The frames of the stream by their presentation times: every packet of the stream is a
// frame. A container that does not say how many frames it holds has its stream decoded once,
// and frames the decoder gives beyond the packets (packed pictures) count as well.
bool Footage::index(std::string &problem) {
  Codec &c = *c_;
  const int stream = c.file.videoStream();
  AVStream *st = c.file.format()->streams[stream];
  const bool verify = st->nb_frames <= 0;
  std::vector<int64_t> times;
  std::vector<int64_t> keys;
  int64_t dts = 0;
  auto take = [&](AVPacket *p) {
    int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (t == AV_NOPTS_VALUE) {
      t = dts; // a stream without times: the order of its packets
    }
    dts = t + std::max<int64_t>(p->duration, 1);
    times.push_back(t);
    if ((p->flags & AV_PKT_FLAG_KEY) != 0) {
      keys.push_back(t);
    }
  };
  int64_t pts = 0;
  while (av_read_frame(c.file.format(), c.packet) >= 0) {
    if (c.packet->stream_index == stream) {
      take(c.packet);
      if (verify) {
        avcodec_send_packet(c.decoder, c.packet);
        while (avcodec_receive_frame(c.decoder, c.frame) >= 0) {
          times.push_back(c.frame->best_effort_timestamp);
        }
      }
    }
    av_packet_unref(c.packet);
    if (times.size() > 2 * static_cast<size_t>(kMostClipFrames)) {
      break;
    }
  }
  if (verify) {
    c.drained = false;
    while (decodeNext(pts)) {
      times.push_back(pts);
    }
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  times.erase(std::remove(times.begin(), times.end(), AV_NOPTS_VALUE), times.end());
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
  next_ = -1;
  return true;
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

bool Footage::decode(int32_t frame, uint32_t *out) {
  if (frame < 0 || frame >= frames()) {
    return false;
  }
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
    undecodable_.insert(frame);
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
  const int w = width(), h = lines();
  c.scaler = sws_getCachedContext(c.scaler, src->width, src->height,
                                  static_cast<AVPixelFormat>(src->format), w, h, AV_PIX_FMT_YUV444P,
                                  kScaleFlags, nullptr, nullptr, nullptr);
  const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (c.scaler == nullptr) {
    std::fill(out, out + plane, 16u | 128u << 8 | 128u << 16 | 255u << 24);
    return;
  }
  if (src->color_range == AVCOL_RANGE_JPEG) {
    int *inv = nullptr, *table = nullptr, srcRange = 0, dstRange = 0, b = 0, ct = 0, s = 0;
    if (sws_getColorspaceDetails(c.scaler, &inv, &srcRange, &table, &dstRange, &b, &ct, &s) >= 0) {
      sws_setColorspaceDetails(c.scaler, inv, 1, table, dstRange, b, ct, s);
    }
  }
  uint8_t *dst[4] = {c.planes.data(), c.planes.data() + plane, c.planes.data() + 2 * plane,
                     nullptr};
  const int strides[4] = {w, w, w, 0};
  sws_scale(c.scaler, src->data, src->linesize, 0, src->height, dst, strides);
  const uint8_t *y = dst[0], *u = dst[1], *v = dst[2];
  for (size_t i = 0; i < plane; ++i) {
    out[i] = static_cast<uint32_t>(y[i]) | static_cast<uint32_t>(u[i]) << 8 |
             static_cast<uint32_t>(v[i]) << 16 | 255u << 24;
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

bool Footage::decode(int32_t, uint32_t *) {
  return false;
}

#endif

} // namespace sim
