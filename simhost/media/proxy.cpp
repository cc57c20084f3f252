/*
 * Decides whether a footage file has a usable small copy, and makes that copy by decoding, scaling
 * and re-encoding its video stream. planProxy opens the source, works out the picture size and the
 * file name, and compares the stored key with a fresh fingerprint. makeProxy takes that plan and
 * runs the frames through decoder, scaler, encoder and muxer into a partial file. The two meet on
 * disk: the key file beside a proxy, written last, is what lets a later planProxy call it current.
 * Without FFmpeg both fail with a problem text.
 */
#include "proxy.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "material.h"
#include "media_file.h"

#ifdef KV_HAVE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#endif

namespace sim {

namespace fs = std::filesystem;

namespace {

#ifdef KV_HAVE_FFMPEG

constexpr size_t kHeadBytes = 1 << 20; // the head of a source that its hash covers

// Xors in each byte, then multiplies, wrapping modulo 2^64. The cast keeps bytes above 127 from
// being sign-extended, so the hash does not depend on whether char is signed.
uint64_t fnv(const char *data, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) {
    h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
  }
  return h;
}

// Sixteen digits with leading zeros and the terminating null fill the 17 characters, so a prefix
// cut from the text has a fixed length.
std::string hex(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// What identifies the source as it is now: its size, its time and a hash of its head.
std::string fingerprint(const std::string &source) {
  std::error_code ec;
  const auto size = fs::file_size(source, ec);
  const auto time = fs::last_write_time(source, ec);
  std::ifstream in(source, std::ios::binary);
  std::string head(kHeadBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A source shorter than the head leaves the rest of the buffer as zeros; cutting it to the bytes
  // read makes the hash cover real content only.
  head.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  std::ostringstream key;
  key << "size " << size << " time " << time.time_since_epoch().count() << " head "
      << hex(fnv(head.data(), head.size())) << "\n";
  return key.str();
}

std::string keyPath(const std::string &proxy) {
  return proxy + ".source";
}

// A proxy's picture: the source's fitted into the largest proxy, aspect kept, even sizes.
void proxySize(int w, int h, double aspect, int &pw, int &ph) {
  // Pixels that are not square are stretched into the width here. The smaller ratio wins, so that
  // neither side passes its limit: 1920 x 804 with square pixels gives a scale of 0.25, so 480 x
  // 201, and the height then becomes 200.
  const double shown = w * (aspect > 0 ? aspect : 1.0);
  const double scale = std::min(kProxyWidth / shown, static_cast<double>(kProxyHeight) / h);
  // Integer division by 2 and multiplication again round down to even, which suits the halved
  // colour planes of 4:2:0; the minimum of 2 keeps a very thin picture from vanishing.
  pw = std::max(2, static_cast<int>(shown * scale) / 2 * 2);
  ph = std::max(2, static_cast<int>(h * scale) / 2 * 2);
}

#endif

} // namespace

std::string proxyFolder(const std::string &projectPath) {
  const fs::path p(projectPath);
  return (p.parent_path() / (p.stem().string() + ".proxies")).string();
}

#ifdef KV_HAVE_FFMPEG

bool planProxy(const std::string &folder, const std::string &source, ProxyPlan &plan,
               std::string &problem) {
  // Cleared first, so that a failure leaves nothing of an earlier source in the plan.
  plan = ProxyPlan{};
  MediaFile file;
  if (!file.open(source, problem)) {
    return false;
  }
  if (file.videoStream() < 0) {
    problem = source + " has no video stream";
    return false;
  }
  const AVStream *st = file.format()->streams[file.videoStream()];
  plan.sourceWidth = st->codecpar->width;
  plan.sourceHeight = st->codecpar->height;
  const AVRational sar = st->codecpar->sample_aspect_ratio;
  proxySize(plan.sourceWidth, plan.sourceHeight, sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0,
            plan.width, plan.height);
  // Judged on the stored pixels, before any aspect; the rest of the plan is filled in even when no
  // proxy is wanted.
  plan.wanted = plan.sourceWidth > kProxyWidth || plan.sourceHeight > kProxyHeight;
  std::error_code ec;
  // The hash is of the absolute, normalised path: one file reached by different relative spellings
  // gets one proxy name, while clips of the same name in two folders get different hashes.
  const std::string absolute = fs::absolute(source, ec).lexically_normal().string();
  plan.path =
      (fs::path(folder) / (fs::path(source).stem().string() + "-" +
                           hex(fnv(absolute.data(), absolute.size())).substr(0, 8) + ".mov"))
          .string();
  std::ifstream key(keyPath(plan.path), std::ios::binary);
  std::stringstream stored;
  stored << key.rdbuf();
  // A missing key file reads as an empty text, which never equals a fingerprint, since that starts
  // with the word size.
  plan.current = fs::exists(plan.path, ec) && stored.str() == fingerprint(source);
  return true;
}

namespace {

// Owns what makeProxy opens, so that it can return at any step. Members still null are fine to
// free, and the output file is closed before the context that points to it goes.
struct Making {
  AVFormatContext *in = nullptr;
  AVCodecContext *decoder = nullptr;
  AVFormatContext *out = nullptr;
  AVCodecContext *encoder = nullptr;
  SwsContext *scaler = nullptr;
  AVPacket *packet = av_packet_alloc();
  AVPacket *encoded = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  AVFrame *small = av_frame_alloc();
  ~Making() {
    sws_freeContext(scaler);
    av_frame_free(&small);
    av_frame_free(&frame);
    av_packet_free(&encoded);
    av_packet_free(&packet);
    avcodec_free_context(&encoder);
    avcodec_free_context(&decoder);
    if (out != nullptr) {
      if (out->pb != nullptr) {
        avio_closep(&out->pb);
      }
      avformat_free_context(out);
    }
    avformat_close_input(&in);
  }
};

} // namespace

bool makeProxy(const std::string &source, const ProxyPlan &plan,
               const std::function<void(double)> &progress, std::string &problem) {
  std::error_code ec;
  fs::create_directories(fs::path(plan.path).parent_path(), ec);
  if (ec) {
    problem = "cannot make the proxy folder " + fs::path(plan.path).parent_path().string() + ": " +
              ec.message();
    return false;
  }
  const std::string partial = plan.path + ".part";
  // Taken before decoding: if the source changes while the proxy is made, the stored key no longer
  // matches and the proxy counts as out of date.
  const std::string key = fingerprint(source);
  Making m;
  if (m.packet == nullptr || m.encoded == nullptr || m.frame == nullptr || m.small == nullptr) {
    problem = "out of memory";
    return false;
  }
  int err = avformat_open_input(&m.in, source.c_str(), nullptr, nullptr);
  if (err < 0 || avformat_find_stream_info(m.in, nullptr) < 0) {
    problem = source + ": " + ffmpegErrorText(err);
    return false;
  }
  const int video = av_find_best_stream(m.in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) {
    problem = source + " has no video stream";
    return false;
  }
  AVStream *ist = m.in->streams[video];
  // The demuxer may then drop the packets of other streams itself instead of handing them over.
  for (unsigned i = 0; i < m.in->nb_streams; ++i) {
    if (static_cast<int>(i) != video) {
      m.in->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  const AVCodec *dec = avcodec_find_decoder(ist->codecpar->codec_id);
  m.decoder = dec != nullptr ? avcodec_alloc_context3(dec) : nullptr;
  if (m.decoder == nullptr || avcodec_parameters_to_context(m.decoder, ist->codecpar) < 0) {
    problem = source + ": its pictures cannot be decoded by this build";
    return false;
  }
  // As many as the machine has: making proxies is all it does.
  m.decoder->thread_count = raceCheckedBuild() ? 1 : 0;
  m.decoder->pkt_timebase = ist->time_base;
  if (avcodec_open2(m.decoder, dec, nullptr) < 0) {
    problem = source + ": its pictures cannot be decoded by this build";
    return false;
  }
  const AVCodec *enc = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  m.encoder = enc != nullptr ? avcodec_alloc_context3(enc) : nullptr;
  if (m.encoder == nullptr) {
    problem = "this build has no Motion JPEG encoder for proxies";
    return false;
  }
  m.encoder->width = plan.width;
  m.encoder->height = plan.height;
  m.encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
  m.encoder->color_range = AVCOL_RANGE_JPEG;
  // With the source's time base, frame times can go to the encoder unconverted.
  m.encoder->time_base = ist->time_base;
  m.encoder->framerate = ist->avg_frame_rate;
  // Square, because proxySize has already worked the source's pixel aspect into the width.
  m.encoder->sample_aspect_ratio = AVRational{1, 1};
  // This flag makes the encoder hold a constant quality, given by global_quality as a quantiser of
  // 4 in lambda units, rather than aim at a bit rate.
  m.encoder->flags |= AV_CODEC_FLAG_QSCALE;
  m.encoder->global_quality = FF_QP2LAMBDA * 4;
  m.encoder->thread_count = raceCheckedBuild() ? 1 : 0;
  // Slice threads share the work within one picture, so they hold back no frames as frame threads
  // do.
  m.encoder->thread_type = FF_THREAD_SLICE;
  // The container is named outright because the ending .part says nothing about it.
  err = avformat_alloc_output_context2(&m.out, nullptr, "mov", partial.c_str());
  if (err < 0 || m.out == nullptr) {
    problem = plan.path + ": " + ffmpegErrorText(err);
    return false;
  }
  // Must be set before the encoder opens, since it decides where the codec's headers are put.
  if (m.out->oformat->flags & AVFMT_GLOBALHEADER) {
    m.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (avcodec_open2(m.encoder, enc, nullptr) < 0) {
    problem = "the proxy's encoder does not open";
    return false;
  }
  AVStream *ost = avformat_new_stream(m.out, nullptr);
  if (ost == nullptr || avcodec_parameters_from_context(ost->codecpar, m.encoder) < 0) {
    problem = "out of memory";
    return false;
  }
  // The source's clock: every frame keeps its own time.
  ost->time_base = ist->time_base;
  ost->avg_frame_rate = ist->avg_frame_rate;
  ost->r_frame_rate = ist->r_frame_rate;
  if ((err = avio_open(&m.out->pb, partial.c_str(), AVIO_FLAG_WRITE)) < 0 ||
      (err = avformat_write_header(m.out, nullptr)) < 0) {
    problem = plan.path + ": " + ffmpegErrorText(err);
    return false;
  }
  m.small->format = m.encoder->pix_fmt;
  m.small->width = plan.width;
  m.small->height = plan.height;
  if (av_frame_get_buffer(m.small, 0) < 0) {
    problem = "out of memory";
    return false;
  }
  // Duration in ticks of the stream, else converted from the container's: 10 s at a time base of
  // 1/25 is 10000000 / 1000000 / 0.04 = 250 ticks. With 0, progress hears nothing before the final
  // 1.0.
  const double duration = ist->duration > 0    ? static_cast<double>(ist->duration)
                          : m.in->duration > 0 ? static_cast<double>(m.in->duration) /
                                                     AV_TIME_BASE / av_q2d(ist->time_base)
                                               : 0;
  const int64_t start = ist->start_time == AV_NOPTS_VALUE ? 0 : ist->start_time;
  bool failed = false;
  // Writes out the packets the encoder has ready; it runs after each frame sent and once more
  // after the flush.
  auto drain = [&]() {
    while (avcodec_receive_packet(m.encoder, m.encoded) == 0) {
      // The muxer may have chosen another time base while writing the header, so packet times are
      // converted to the one it now has.
      av_packet_rescale_ts(m.encoded, m.encoder->time_base, ost->time_base);
      m.encoded->stream_index = ost->index;
      if (av_interleaved_write_frame(m.out, m.encoded) < 0) {
        failed = true;
      }
    }
  };
  auto encodeDecoded = [&]() {
    while (avcodec_receive_frame(m.decoder, m.frame) == 0) {
      // The scaler is kept from frame to frame and rebuilt only when the decoded size or pixel
      // format changes.
      m.scaler = sws_getCachedContext(
          m.scaler, m.frame->width, m.frame->height, static_cast<AVPixelFormat>(m.frame->format),
          plan.width, plan.height, AV_PIX_FMT_YUVJ420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
      // The encoder may still hold a reference to the last picture; this gives the frame a buffer
      // of its own before the scaler overwrites it.
      if (m.scaler == nullptr || av_frame_make_writable(m.small) < 0) {
        failed = true;
        return;
      }
      sws_scale(m.scaler, m.frame->data, m.frame->linesize, 0, m.frame->height, m.small->data,
                m.small->linesize);
      m.small->pts = m.frame->best_effort_timestamp;
      if (duration > 0 && m.small->pts != AV_NOPTS_VALUE) {
        progress(std::clamp(static_cast<double>(m.small->pts - start) / duration, 0.0, 1.0));
      }
      if (avcodec_send_frame(m.encoder, m.small) < 0) {
        failed = true;
      }
      drain();
      av_frame_unref(m.frame);
    }
  };
  while (!failed && av_read_frame(m.in, m.packet) >= 0) {
    if (m.packet->stream_index == video) {
      avcodec_send_packet(m.decoder, m.packet); // a damaged packet costs its frame only
      encodeDecoded();
    }
    av_packet_unref(m.packet);
  }
  // A null packet or frame means the end. The decoder is emptied first, because the frames it
  // still held must reach the encoder before that is flushed in turn.
  avcodec_send_packet(m.decoder, nullptr);
  encodeDecoded();
  avcodec_send_frame(m.encoder, nullptr);
  drain();
  // The trailer is written only when nothing failed before it.
  if (failed || (err = av_write_trailer(m.out)) < 0) {
    problem = plan.path + ": the proxy could not be written";
    fs::remove(partial, ec);
    return false;
  }
  // Closing flushes the last bytes before the rename, and nulls the pointer so that the destructor
  // does not close it again.
  avio_closep(&m.out->pb);
  // The old key goes first: if the work stops before the new key is written, the proxy has none
  // and planProxy does not take it for current.
  fs::remove(keyPath(plan.path), ec);
  fs::rename(partial, plan.path, ec);
  std::ofstream keyFile(keyPath(plan.path), std::ios::binary | std::ios::trunc);
  keyFile << key;
  if (ec || !keyFile.flush()) {
    problem = plan.path + ": the proxy could not be kept";
    return false;
  }
  progress(1.0);
  return true;
}

#else // no FFmpeg in this build

bool planProxy(const std::string &, const std::string &source, ProxyPlan &plan,
               std::string &problem) {
  plan = ProxyPlan{};
  problem = source + ": this build has no footage clips";
  return false;
}

bool makeProxy(const std::string &source, const ProxyPlan &, const std::function<void(double)> &,
               std::string &problem) {
  problem = source + ": this build has no footage clips";
  return false;
}

#endif

} // namespace sim
