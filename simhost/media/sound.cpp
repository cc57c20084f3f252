#include "sound.h"

#include <algorithm>
#include <cmath>

#include "media_file.h"

#ifdef KV_HAVE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}
#endif

namespace sim {

int64_t soundFramesOfVideo(int64_t frames, bool ntsc) {
  return ntsc ? frames * Sound::kRate * 1001 / 30000 : frames * Sound::kRate / 25;
}

#ifdef KV_HAVE_FFMPEG

namespace {

// Sound as it is resampled, put into the window [first, first + count) of the output.
class Window {
public:
  Window(Sound &out, int64_t first, int64_t count) : out_(out), first_(first), count_(count) {}
  bool full() const { return count_ >= 0 && pos_ >= first_ + count_; }
  void moveTo(int64_t pos) { pos_ = pos; }
  bool placed() const { return placed_; }
  void place(int64_t pos) {
    placed_ = true;
    if (pos > 0) {
      silence(pos);
    } else {
      pos_ = pos;
    }
  }
  // n sample frames of interleaved samples.
  void add(const float *data, int64_t n) {
    const int ch = out_.channels;
    const int64_t from = std::max(pos_, first_);
    const int64_t to = count_ < 0 ? pos_ + n : std::min(pos_ + n, first_ + count_);
    if (to > from) {
      out_.samples.insert(out_.samples.end(), data + (from - pos_) * ch, data + (to - pos_) * ch);
    }
    pos_ += n;
  }

private:
  void silence(int64_t n) {
    const std::vector<float> zeros(static_cast<size_t>(std::min<int64_t>(n, 48000)) * 2, 0.0f);
    while (n > 0 && !full()) {
      const int64_t step = std::min<int64_t>(n, 48000);
      add(zeros.data(), step);
      n -= step;
    }
  }
  Sound &out_;
  int64_t first_, count_;
  int64_t pos_ = 0;
  bool placed_ = false;
};

struct Decoder {
  AVCodecContext *codec = nullptr;
  SwrContext *resampler = nullptr;
  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  std::vector<float> buffer;
  ~Decoder() {
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
  }
};

bool openDecoder(const MediaFile &file, Decoder &d, int &channels) {
  const AVStream *st = file.format()->streams[file.audioStream()];
  const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
  d.codec = codec == nullptr ? nullptr : avcodec_alloc_context3(codec);
  if (d.codec == nullptr || d.packet == nullptr || d.frame == nullptr ||
      avcodec_parameters_to_context(d.codec, st->codecpar) < 0) {
    return false;
  }
  d.codec->pkt_timebase = st->time_base;
  if (avcodec_open2(d.codec, codec, nullptr) < 0) {
    return false;
  }
  AVChannelLayout in{};
  if (d.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || d.codec->ch_layout.nb_channels == 0) {
    av_channel_layout_default(&in, std::max(d.codec->ch_layout.nb_channels, 1));
  } else {
    av_channel_layout_copy(&in, &d.codec->ch_layout);
  }
  channels = in.nb_channels == 1 ? 1 : 2;
  AVChannelLayout out{};
  av_channel_layout_default(&out, channels);
  const int err = swr_alloc_set_opts2(&d.resampler, &out, AV_SAMPLE_FMT_FLT, Sound::kRate, &in,
                                      d.codec->sample_fmt, d.codec->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  return err >= 0 && swr_init(d.resampler) >= 0;
}

// Where the first video frame lies, in seconds of the file's clock.
double videoStart(const MediaFile &file) {
  const int v = file.videoStream();
  if (v < 0 || file.format()->streams[v]->start_time == AV_NOPTS_VALUE) {
    return NAN;
  }
  const AVStream *st = file.format()->streams[v];
  return static_cast<double>(st->start_time) * av_q2d(st->time_base);
}

// Resamples the decoder's frame (null = what the resampler still holds) into the window.
void resample(Decoder &d, const AVFrame *frame, int channels, Window &w) {
  const int in = frame == nullptr ? 0 : frame->nb_samples;
  const int room = swr_get_out_samples(d.resampler, in);
  if (room <= 0) {
    return;
  }
  d.buffer.resize(static_cast<size_t>(room) * static_cast<size_t>(channels));
  uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(d.buffer.data())};
  const int got = swr_convert(
      d.resampler, outPlanes, room,
      frame == nullptr ? nullptr : const_cast<const uint8_t **>(frame->extended_data), in);
  if (got > 0) {
    w.add(d.buffer.data(), got);
  }
}

} // namespace

bool readSound(const std::string &path, int64_t first, int64_t count, Sound &out,
               std::string &problem) {
  out = Sound{};
  MediaFile file;
  if (!file.open(path, problem)) {
    return false;
  }
  if (file.audioStream() < 0) {
    return true;
  }
  Decoder d;
  int channels = 0;
  if (!openDecoder(file, d, channels)) {
    const AVStream *st = file.format()->streams[file.audioStream()];
    problem = path + ": its sound (" + avcodec_get_name(st->codecpar->codec_id) +
              ") cannot be decoded by this build";
    return false;
  }
  out.channels = channels;
  const AVStream *st = file.format()->streams[file.audioStream()];
  const double zero = videoStart(file);
  Window w(out, std::max<int64_t>(first, 0), count);
  auto drain = [&] {
    while (avcodec_receive_frame(d.codec, d.frame) >= 0) {
      if (!w.placed()) {
        const int64_t t = d.frame->best_effort_timestamp;
        const double at = t == AV_NOPTS_VALUE ? 0 : static_cast<double>(t) * av_q2d(st->time_base);
        w.place(std::isnan(zero) ? 0 : std::llround((at - zero) * Sound::kRate));
      }
      resample(d, d.frame, channels, w);
      av_frame_unref(d.frame);
    }
  };
  for (unsigned i = 0; i < file.format()->nb_streams; ++i) {
    if (static_cast<int>(i) != file.audioStream()) {
      file.format()->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  while (!w.full() && av_read_frame(file.format(), d.packet) >= 0) {
    if (d.packet->stream_index == file.audioStream()) {
      avcodec_send_packet(d.codec, d.packet); // a packet it refuses is left out
      drain();
    }
    av_packet_unref(d.packet);
  }
  if (!w.full()) {
    avcodec_send_packet(d.codec, nullptr);
    drain();
    resample(d, nullptr, channels, w);
  }
  return true;
}

#else // no FFmpeg in this build

bool readSound(const std::string &, int64_t, int64_t, Sound &out, std::string &) {
  out = Sound{};
  return true;
}

#endif

} // namespace sim
