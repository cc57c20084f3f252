/*
 * Decodes a file's audio stream, resamples it to one rate and float format, and lines it up with
 * the first video frame. SoundReader::read asks its State for enough sample frames; State pulls
 * packets through decoder and resampler into a Window, which drops what lies before the wanted
 * start and appends the rest to a pending buffer. Leading silence is kept as a count and is handed
 * out before the pending samples. readSound is one read over a temporary reader. Without FFmpeg
 * the same calls succeed and give no sound.
 */
#include "sound.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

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
  // Multiplying before dividing rounds once, at the end: 5 NTSC frames give 8008, where five
  // single frames of 1601 would add up to 8005.
  return ntsc ? frames * Sound::kRate * 1001 / 30000 : frames * Sound::kRate / 25;
}

#ifdef KV_HAVE_FFMPEG

namespace {

// Sound as it is resampled, put into the window [first, first + count) of the output. Silence
// before the sound's first sample (sound that starts later than the picture, perhaps hours
// later) is only counted: it is handed out as zeros when read, never held.
class Window {
public:
  // Keeps a pointer to the Sound, which must outlive the window and stay where it is. A negative
  // count means no end.
  Window(Sound &out, int64_t first, int64_t count) : out_(&out), first_(first), count_(count) {}
  bool full() const { return count_ >= 0 && pos_ >= first_ + count_; }
  bool placed() const { return placed_; }
  // Sets where the first sample lies, before the first add. With first 24000, a start at 48000
  // leaves 24000 frames of silence; with first 96000 there is none, and add drops samples until it
  // gets there. A negative start is sound before the picture.
  void place(int64_t pos) {
    placed_ = true;
    if (pos > 0) {
      const int64_t end = count_ < 0 ? pos : std::min(pos, first_ + count_);
      silence_ = std::max<int64_t>(0, end - std::max<int64_t>(first_, 0));
    }
    pos_ = pos;
  }
  // Sample frames of silence still to come before the samples held.
  int64_t silence() const { return silence_; }
  // Takes n of them (at most silence()).
  void takeSilence(int64_t n) { silence_ -= n; }
  // n sample frames of interleaved samples.
  void add(const float *data, int64_t n) {
    const int ch = out_->channels;
    // Only the overlap with the window is copied: at position -480 with first 0, a block of 1024
    // frames loses its first 480 and adds 544.
    const int64_t from = std::max(pos_, first_);
    const int64_t to = count_ < 0 ? pos_ + n : std::min(pos_ + n, first_ + count_);
    if (to > from) {
      out_->samples.insert(out_->samples.end(), data + (from - pos_) * ch, data + (to - pos_) * ch);
    }
    // Moves on by the whole block, dropped frames included, or later blocks would land too early.
    pos_ += n;
  }

private:
  Sound *out_;
  int64_t first_, count_;
  int64_t pos_ = 0;
  int64_t silence_ = 0;
  bool placed_ = false;
};

// Owns the FFmpeg objects, so a half-finished openDecoder needs no cleanup of its own; the buffer
// is reused between frames.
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
  // The resampler needs a definite layout, so a stream that gives only a channel count gets the
  // default one for it, and a count of 0 is taken as mono.
  if (d.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || d.codec->ch_layout.nb_channels == 0) {
    av_channel_layout_default(&in, std::max(d.codec->ch_layout.nb_channels, 1));
  } else {
    av_channel_layout_copy(&in, &d.codec->ch_layout);
  }
  // One channel stays one; any other count becomes two, so 6 channels are mixed down to stereo.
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
    // Not a number stands for an unknown start; State::drain then places the sound at 0.
    return NAN;
  }
  const AVStream *st = file.format()->streams[v];
  return static_cast<double>(st->start_time) * av_q2d(st->time_base);
}

// Resamples the decoder's frame (null = what the resampler still holds) into the window.
void resample(Decoder &d, const AVFrame *frame, int channels, Window &w) {
  const int in = frame == nullptr ? 0 : frame->nb_samples;
  // An upper bound that includes samples the resampler still holds, so the buffer is large enough
  // for whatever the conversion gives.
  const int room = swr_get_out_samples(d.resampler, in);
  if (room <= 0) {
    return;
  }
  d.buffer.resize(static_cast<size_t>(room) * static_cast<size_t>(channels));
  // One plane is enough, as the output format is interleaved.
  uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(d.buffer.data())};
  const int got = swr_convert(
      d.resampler, outPlanes, room,
      frame == nullptr ? nullptr : const_cast<const uint8_t **>(frame->extended_data), in);
  if (got > 0) {
    w.add(d.buffer.data(), got);
  }
}

} // namespace

struct SoundReader::State {
  MediaFile file;
  Decoder d;
  int channels = 0;
  double zero = NAN;
  Sound pending; // decoded, not yet handed out
  Window window{pending, 0, -1};
  bool ended = false;

  // Only the first decoded frame's time is used; from then on the position follows from counting
  // samples. Sound at 2.0 s with the picture at 1.5 s is placed at 0.5 * 48000 = 24000.
  void drain() {
    const AVStream *st = file.format()->streams[file.audioStream()];
    while (avcodec_receive_frame(d.codec, d.frame) >= 0) {
      if (!window.placed()) {
        const int64_t t = d.frame->best_effort_timestamp;
        const double at = t == AV_NOPTS_VALUE ? 0 : static_cast<double>(t) * av_q2d(st->time_base);
        window.place(std::isnan(zero) ? 0 : std::llround((at - zero) * Sound::kRate));
      }
      resample(d, d.frame, channels, window);
      av_frame_unref(d.frame);
    }
  }
  // Decodes on until `frames` sample frames are pending or the sound ends.
  void decodeUntil(int64_t frames) {
    // Silence counts as available, so a long lead-in can be served without decoding on. The last
    // packet may bring more than asked, which stays pending.
    while (!ended && window.silence() + pending.frames() < frames) {
      // A read error is treated like the end of the file. The decoder is emptied before the
      // resampler, whose tail depends on those last frames.
      if (av_read_frame(file.format(), d.packet) < 0) {
        avcodec_send_packet(d.codec, nullptr);
        drain();
        resample(d, nullptr, channels, window);
        ended = true;
        break;
      }
      if (d.packet->stream_index == file.audioStream()) {
        avcodec_send_packet(d.codec, d.packet); // a packet it refuses is left out
        drain();
      }
      av_packet_unref(d.packet);
    }
  }
};

SoundReader::SoundReader() = default;
// Defined here, where State is complete, because unique_ptr needs that to delete it.
SoundReader::~SoundReader() = default;

bool SoundReader::open(const std::string &path, int64_t first, std::string &problem) {
  state_.reset();
  // Built aside and moved into place only on success, so a failed open leaves the reader closed.
  auto s = std::make_unique<State>();
  if (!s->file.open(path, problem)) {
    return false;
  }
  if (s->file.audioStream() >= 0) {
    if (!openDecoder(s->file, s->d, s->channels)) {
      const AVStream *st = s->file.format()->streams[s->file.audioStream()];
      problem = path + ": its sound (" + avcodec_get_name(st->codecpar->codec_id) +
                ") cannot be decoded by this build";
      return false;
    }
    s->pending.channels = s->channels;
    s->zero = videoStart(s->file);
    // The window is replaced before anything is decoded; a negative first counts as 0.
    s->window = Window(s->pending, std::max<int64_t>(first, 0), -1);
    for (unsigned i = 0; i < s->file.format()->nb_streams; ++i) {
      if (static_cast<int>(i) != s->file.audioStream()) {
        s->file.format()->streams[i]->discard = AVDISCARD_ALL;
      }
    }
  }
  state_ = std::move(s);
  return true;
}

int SoundReader::channels() const {
  return state_ == nullptr ? 0 : state_->channels;
}

int64_t SoundReader::read(int64_t count, std::vector<float> &out) {
  // Also keeps decodeUntil from running on a file without an audio stream, where there is no
  // stream to index.
  if (state_ == nullptr || state_->channels == 0 || count <= 0) {
    return 0;
  }
  State &s = *state_;
  s.decodeUntil(count);
  // Silence goes out first, being earlier than the pending samples. With 1000 frames of silence
  // and a count of 1600, 1000 are zeros and up to 600 come from pending.
  const int64_t quiet = std::min(count, s.window.silence());
  s.window.takeSilence(quiet);
  out.insert(out.end(), static_cast<size_t>(quiet * s.channels), 0.0f);
  count -= quiet;
  const int64_t n = std::min(count, s.pending.frames());
  const auto end = s.pending.samples.begin() + static_cast<std::ptrdiff_t>(n * s.channels);
  out.insert(out.end(), s.pending.samples.begin(), end);
  s.pending.samples.erase(s.pending.samples.begin(), end);
  return quiet + n;
}

bool readSound(const std::string &path, int64_t first, int64_t count, Sound &out,
               std::string &problem) {
  out = Sound{};
  SoundReader reader;
  if (!reader.open(path, first, problem)) {
    return false;
  }
  out.channels = reader.channels();
  // A negative count becomes the largest one, so decoding runs to the end of the file and the
  // reader returns what there is.
  reader.read(count < 0 ? std::numeric_limits<int64_t>::max() : count, out.samples);
  return true;
}

#else // no FFmpeg in this build

struct SoundReader::State {};
SoundReader::SoundReader() = default;
SoundReader::~SoundReader() = default;

// Answers as for a file without an audio stream, so callers carry on without sound.
bool SoundReader::open(const std::string &, int64_t, std::string &) {
  state_.reset();
  return true;
}

int SoundReader::channels() const {
  return 0;
}

int64_t SoundReader::read(int64_t, std::vector<float> &) {
  return 0;
}

bool readSound(const std::string &, int64_t, int64_t, Sound &out, std::string &) {
  out = Sound{};
  return true;
}

#endif

} // namespace sim
