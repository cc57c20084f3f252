/*
 * Turns a flattened scene into a video file: each frame is composed as full-size Y, U and V
 * planes, converted to the encoder's pixel format and muxed together with the scene's sound.
 * renderScene drives the work through an Encoder, whose calls must come in the order open,
 * writeFrame for frames 0 upwards, finish, close. The muxer's bytes go through the writeMuxed and
 * seekMuxed callbacks into an output file that is committed after success and discarded after
 * failure. A picture comes from a clip's footage file where that can be read, else from the
 * simulated host's own material, else it is black. Without KV_HAVE_FFMPEG the two entry points
 * that need the libraries just report an error, while the helpers for sizes, presets and progress
 * text still work.
 */
#include "export/render.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "media/footage.h"
#include "media/media_file.h"
#include "media/output_file.h"
#include "media/sound.h"
#include "world/media.h"
#include "world/world.h"

#ifdef KV_HAVE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#endif

namespace kvhost {

// Draws one frame at the host's own size, scene.width by scene.height, so each of y, u and v must
// have room for that many bytes. The clip index is checked against the world's media, and an
// unknown clip or a frame without a picture gives black.
void scenePicture(const FlatScene &scene, const ScenePicture &shown, uint8_t *y, uint8_t *u,
                  uint8_t *v) {
  const sim::Media &media = sim::world().media;
  const size_t n = static_cast<size_t>(scene.width) * static_cast<size_t>(scene.height);
  const bool known = shown.clip >= 0 && static_cast<size_t>(shown.clip) < media.clips().size();
  if (!known || !media.clips()[static_cast<size_t>(shown.clip)].hasPicture(shown.materialFrame)) {
    // Black in video range is Y 16 with both chroma planes at their neutral 128; zeros in the
    // chroma planes would show as green.
    std::memset(y, 16, n);
    std::memset(u, 128, n);
    std::memset(v, 128, n);
    return;
  }
  const uint32_t id = media.clips()[static_cast<size_t>(shown.clip)].desc.id;
  std::vector<uint32_t> frame(n);
  sim::drawMaterialFrame(id, shown.materialFrame, scene.width, scene.height, frame.data());
  for (size_t i = 0; i < n; ++i) {
    // A pixel packs Y in its low byte, then U, then V: 0x00808010 is the black above, Y 16 and U
    // and V 128.
    const uint32_t px = frame[i];
    y[i] = static_cast<uint8_t>(px);
    u[i] = static_cast<uint8_t>(px >> 8);
    v[i] = static_cast<uint8_t>(px >> 16);
  }
}

// The null at the end stops the loop in knownRenderPreset, so a new preset must go before it.
const char *const kRenderPresets[] = {"ultrafast", "superfast", "veryfast", "faster",   "fast",
                                      "medium",    "slow",      "slower",   "veryslow", nullptr};

// Compares whole names and minds the case: "Fast" is not known.
bool knownRenderPreset(const std::string &name) {
  for (const char *const *p = kRenderPresets; *p != nullptr; ++p) {
    if (name == *p) {
      return true;
    }
  }
  return false;
}

// Reads text such as "1920x1080". Both sides must be even, as 4:2:0 chroma halves them, and lie
// between 16 and sim::kMostFootageSide. After a false result width and height may already have
// been overwritten, so a caller must not use them then.
bool parseRenderSize(const std::string &text, int &width, int &height) {
  const size_t x = text.find('x');
  if (x == std::string::npos || x == 0 || x + 1 >= text.size() || text.size() > 11) {
    return false;
  }
  const auto side = [](const std::string &digits, int &out) {
    // At most four digits reach std::stoi, so it can neither overflow nor throw. Signs, spaces and
    // a second "x" fail the digit test, and a leading zero is refused.
    if (digits.empty() || digits.size() > 4 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(),
                     [](unsigned char ch) { return std::isdigit(ch) != 0; })) {
      return false;
    }
    out = std::stoi(digits);
    return out >= 16 && out <= sim::kMostFootageSide && out % 2 == 0;
  };
  return side(text.substr(0, x), width) && side(text.substr(x + 1), height);
}

// The time left assumes the average speed so far. With 100 of 2000 frames done in 4 seconds the
// speed is 25 fps, the other 1900 frames take 76 seconds, and the text ends in "1:16 left". With
// no time passed or no frame done, speed or time left falls back to 0 instead of dividing by zero.
std::string renderProgressText(int32_t done, int32_t total, double seconds) {
  const double fps = seconds > 0 ? done / seconds : 0;
  const int left = fps > 0 ? static_cast<int>((total - done) / fps + 0.5) : 0;
  char text[96];
  std::snprintf(text, sizeof text, "render %d/%d frames, %.0f fps, %d:%02d left", done, total, fps,
                left / 60, left % 60);
  return text;
}

#ifndef KV_HAVE_FFMPEG

// Stands in for the renderer in a build without the libraries: it fails before touching the path
// and gives the same message as renderFormatKnown below.
bool renderScene(const FlatScene &, const std::string &path, const RenderQuality &,
                 const RenderProgress &, std::string &error) {
  error = path + ": this host cannot render: it is built without FFmpeg's libraries";
  return false;
}

bool renderFormatKnown(const std::string &path, std::string &error) {
  error = path + ": this host cannot render: it is built without FFmpeg's libraries";
  return false;
}

#else

namespace {

// The sound is mixed to this one rate and channel count whatever the source holds; sample
// positions in the encoder are counted in it.
constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;

// What a container holds, by the file's extension.
struct Container {
  const char *video = nullptr;
  const char *audio = nullptr;
  AVPixelFormat pixels = AV_PIX_FMT_YUV420P;
};

// Picks encoders and pixel format from the extension, in either case of letters, so ".MOV" equals
// ".mov". The ntsc flag matters for DV alone, whose 525-line form stores 4:1:1 chroma where the
// 625-line form uses 4:2:0.
bool containerOf(const std::string &path, bool ntsc, Container &c, std::string &error) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  if (ext == ".mkv" || ext == ".mov") {
    c = {"libx264", "pcm_s16le", AV_PIX_FMT_YUV420P};
  } else if (ext == ".mp4") {
    c = {"libx264", "aac", AV_PIX_FMT_YUV420P};
  } else if (ext == ".dv") {
    c = {"dvvideo", "pcm_s16le", ntsc ? AV_PIX_FMT_YUV411P : AV_PIX_FMT_YUV420P};
  } else {
    error =
        path + ": unknown extension \"" + ext + "\": the renderer writes .mkv, .mp4, .mov or .dv";
    return false;
  }
  return true;
}

// The muxer writes into the output's own temporary (made exclusively, renamed when whole)
// rather than opening a file by name.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using MuxedBytes = const uint8_t *;
#else
using MuxedBytes = uint8_t *;
#endif

// The muxer's file and why a write to it failed, so that the error names the file's fault (a
// full disk) rather than the encoding that noticed it.
struct MuxedFile {
  sim::OutputFile file;
  std::string failure;
};

// The muxer's write callback. It must return a negative code on failure, and AVERROR(0) would be
// 0, hence EIO when errno is not set. The reason stays in MuxedFile::failure, where renderScene
// prefers it to the encoder's message.
int writeMuxed(void *opaque, MuxedBytes bytes, int size) {
  auto *out = static_cast<MuxedFile *>(opaque);
  if (!out->file.write(bytes, static_cast<size_t>(size), out->failure)) {
    return errno != 0 ? AVERROR(errno) : AVERROR(EIO);
  }
  return size;
}

// Muxers such as those for MP4 and Matroska go back to fill in sizes and indexes once these are
// known. AVSEEK_SIZE asks for the file's size and must not move the position; AVSEEK_FORCE is a
// mere hint and is masked off so that a plain whence remains.
int64_t seekMuxed(void *opaque, int64_t offset, int whence) {
  auto *out = static_cast<MuxedFile *>(opaque);
  if ((whence & AVSEEK_SIZE) != 0) {
    return out->file.size();
  }
  const int64_t at = out->file.seek(offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

constexpr int kMuxBuffer = 1 << 16;

// The scene's sound (FlatScene::sound: the project's separate sound file, else the master
// clip's own), read on a piece at a time as the frames are encoded. Clips without
// sound give silence, and so does the time before a separate sound file starts.
class SceneSoundReader {
public:
  // A negative source.first means that the file starts after the scene does. With first at -4800
  // the reader opens at sample 0 and 4800 samples of silence, a tenth of a second, go before it;
  // with first at 9600 there is no silence and reading starts at 9600. A scene without a sound
  // file succeeds with the reader left unopened.
  bool open(const FlatScene &scene, std::string &error) {
    const sim::SceneSoundSource &source = scene.sound.source;
    if (source.file.empty()) {
      return true;
    }
    silence_ = std::max<int64_t>(0, -source.first);
    return reader_.open(source.file, std::max<int64_t>(0, source.first), error);
  }
  // `count` sample frames of interleaved stereo, 16 bits, the next ones in order.
  void read(int count, int16_t *out) {
    // The block is zeroed first, so whatever the code below does not fill, such as the part after
    // the file's end, is silence.
    std::fill(out, out + static_cast<size_t>(count) * kChannels, int16_t{0});
    const int channels = reader_.channels();
    if (channels == 0) {
      return;
    }
    // Uses up the leading silence across calls. With 1500 samples of it and blocks of 1024, the
    // first call is all silence, and the second has 476 silent samples followed by 548 from the
    // file.
    const int64_t quiet = std::min<int64_t>(silence_, count);
    silence_ -= quiet;
    out += quiet * kChannels;
    count -= static_cast<int>(quiet);
    piece_.clear();
    const int64_t got = reader_.read(count, piece_);
    for (int64_t i = 0; i < got; ++i) {
      for (int ch = 0; ch < kChannels; ++ch) {
        // Mono goes to both sides, as min(ch, 0) is 0 for each; of a source with more than two
        // channels the first two are taken.
        const float v = piece_[static_cast<size_t>(i * channels + std::min(ch, channels - 1))];
        out[i * kChannels + ch] =
            static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
      }
    }
  }

private:
  sim::SoundReader reader_;
  std::vector<float> piece_;
  int64_t silence_ = 0; // sample frames before the sound file starts
};

// Owns the FFmpeg contexts for one output file. It keeps a pointer to the scene, and the muxer
// keeps one to the MuxedFile, so both must outlive its use. A failed open may leave some members
// set and others null, which close copes with. The destructor calls close again, which does no
// harm because the pointers are cleared.
class Encoder {
public:
  ~Encoder() { close(); }

  Encoder(const RenderQuality &quality, const RenderFrame &frame)
      : frame_(frame), quality_(quality) {}
  bool open(const FlatScene &scene, const std::string &path, MuxedFile &file, std::string &error);
  bool writeFrame(const ScenePicture &shown, int32_t frame, std::string &error);
  bool finish(std::string &error);
  void close();

private:
  bool openVideo(const FlatScene &scene, const AVCodec *codec, AVPixelFormat pixels);
  void drawPicture(const ScenePicture &shown);
  bool drawFootage(const ScenePicture &shown);
  void fitMaterial(const ScenePicture &shown);
  bool openAudio(const AVCodec *codec);
  bool send(AVCodecContext *ctx, AVStream *stream, const AVFrame *frame, std::string &error);
  bool writeAudioUntil(int64_t sample, std::string &error);

  AVFormatContext *format_ = nullptr;
  AVCodecContext *video_ = nullptr, *audio_ = nullptr;
  AVStream *videoStream_ = nullptr, *audioStream_ = nullptr;
  AVFrame *picture_ = nullptr, *sound_ = nullptr;
  AVPacket *packet_ = nullptr;
  SwsContext *scaler_ = nullptr;
  SwsContext *fitter_ = nullptr; // the host's frame into the render's
  std::vector<uint8_t> planes_;  // Y, U, V at full size
  RenderFrame frame_;
  // Each footage clip's file, read at the size its picture takes in the render's frame.
  std::map<int, std::unique_ptr<sim::Footage>> footage_;
  // Filled together with footage_ under the same clip index; a clip whose file did not open has an
  // entry here too, but it is not used.
  std::map<int, PictureBox> boxes_;
  std::vector<uint32_t> picture32_; // one decoded picture
  std::vector<uint8_t> hostPlanes_; // the host's frame, for clips without files
  std::vector<int16_t> samples_;    // one block of interleaved sound
  SceneSoundReader master_;
  // Both count sample frames from the scene's start: how far the sound has been encoded, and where
  // it ends.
  int64_t nextSample_ = 0, totalSamples_ = 0;
  const FlatScene *scene_ = nullptr;
  int rateNum_ = 25, rateDen_ = 1;
  RenderQuality quality_;
};

// Sets up the encoder, its stream, the frame it is fed and the scaler. It needs format_ to exist,
// and the codec must be opened before its parameters are copied to the stream, as opening fills in
// the headers that the container stores.
bool Encoder::openVideo(const FlatScene &s, const AVCodec *codec, AVPixelFormat pixels) {
  video_ = avcodec_alloc_context3(codec);
  if (video_ == nullptr) {
    return false;
  }
  video_->width = frame_.width;
  video_->height = frame_.height;
  // One tick is one frame, so a frame's number serves as its timestamp: 1/25 s at 25 fps,
  // 1001/30000 s at 30000/1001.
  video_->time_base = AVRational{s.rateDen, s.rateNum};
  video_->framerate = AVRational{s.rateNum, s.rateDen};
  video_->pix_fmt = pixels;
  // The pixels' aspect and the colours' matrix: a player that is told neither shows the host's
  // frame as 5:4 and guesses the matrix.
  video_->sample_aspect_ratio = AVRational{frame_.aspectNum, frame_.aspectDen};
  if (frame_.hd) {
    video_->colorspace = AVCOL_SPC_BT709;
    video_->color_primaries = AVCOL_PRI_BT709;
    video_->color_trc = AVCOL_TRC_BT709;
  } else {
    video_->colorspace = s.ntsc ? AVCOL_SPC_SMPTE170M : AVCOL_SPC_BT470BG;
    video_->color_primaries = s.ntsc ? AVCOL_PRI_SMPTE170M : AVCOL_PRI_BT470BG;
  }
  video_->color_range = AVCOL_RANGE_MPEG;
  // Preset and crf are private options of libx264; the DV encoder has neither, so the quality
  // settings do not affect it.
  if (std::strcmp(codec->name, "libx264") == 0) {
    av_opt_set(video_->priv_data, "preset", quality_.preset.c_str(), 0);
    av_opt_set(video_->priv_data, "crf", std::to_string(quality_.crf).c_str(), 0);
  }
  // Containers with this flag keep the codec's headers once at the front instead of in the stream.
  // The encoder has to know before it is opened.
  if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
    video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (avcodec_open2(video_, codec, nullptr) < 0) {
    return false;
  }
  videoStream_ = avformat_new_stream(format_, nullptr);
  if (videoStream_ == nullptr ||
      avcodec_parameters_from_context(videoStream_->codecpar, video_) < 0) {
    return false;
  }
  videoStream_->time_base = video_->time_base;
  videoStream_->avg_frame_rate = video_->framerate;
  videoStream_->sample_aspect_ratio = video_->sample_aspect_ratio;
  picture_ = av_frame_alloc();
  if (picture_ == nullptr) {
    return false;
  }
  picture_->format = pixels;
  picture_->width = frame_.width;
  picture_->height = frame_.height;
  // Source and target have the same size here: this step only reduces the chroma from 4:4:4 to
  // what the encoder takes. Fitting into the frame has happened earlier.
  scaler_ = sws_getContext(frame_.width, frame_.height, AV_PIX_FMT_YUV444P, frame_.width,
                           frame_.height, pixels, SWS_BILINEAR, nullptr, nullptr, nullptr);
  planes_.resize(static_cast<size_t>(frame_.width) * static_cast<size_t>(frame_.height) * 3);
  return scaler_ != nullptr && av_frame_get_buffer(picture_, 0) >= 0;
}

bool Encoder::openAudio(const AVCodec *codec) {
  audio_ = avcodec_alloc_context3(codec);
  if (audio_ == nullptr) {
    return false;
  }
  audio_->sample_rate = kSampleRate;
  av_channel_layout_default(&audio_->ch_layout, kChannels);
  // FFmpeg's AAC encoder takes floats with a plane for each channel, the PCM encoder interleaved
  // 16-bit samples; writeAudioUntil branches on this format.
  audio_->sample_fmt =
      std::strcmp(codec->name, "aac") == 0 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
  audio_->bit_rate = 192000;
  audio_->time_base = AVRational{1, kSampleRate};
  if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
    audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (avcodec_open2(audio_, codec, nullptr) < 0) {
    return false;
  }
  audioStream_ = avformat_new_stream(format_, nullptr);
  if (audioStream_ == nullptr ||
      avcodec_parameters_from_context(audioStream_->codecpar, audio_) < 0) {
    return false;
  }
  audioStream_->time_base = audio_->time_base;
  sound_ = av_frame_alloc();
  if (sound_ == nullptr) {
    return false;
  }
  // AAC dictates its block size, while PCM reports 0 for any size, and then 1024 is used.
  const int block = audio_->frame_size > 0 ? audio_->frame_size : 1024;
  sound_->format = audio_->sample_fmt;
  sound_->sample_rate = kSampleRate;
  sound_->nb_samples = block;
  av_channel_layout_copy(&sound_->ch_layout, &audio_->ch_layout);
  samples_.resize(static_cast<size_t>(block) * kChannels);
  return av_frame_get_buffer(sound_, 0) >= 0;
}

// Builds everything up to the written header. Both streams must be added before
// avformat_write_header, which fixes the layout and may change the streams' time bases. What a
// failure leaves half made is released by close.
bool Encoder::open(const FlatScene &s, const std::string &path, MuxedFile &file,
                   std::string &error) {
  Container c;
  if (!containerOf(path, s.ntsc, c, error)) {
    return false;
  }
  const AVCodec *videoCodec = avcodec_find_encoder_by_name(c.video);
  const AVCodec *audioCodec = avcodec_find_encoder_by_name(c.audio);
  if (videoCodec == nullptr || audioCodec == nullptr) {
    error = path + ": the encoder " + (videoCodec == nullptr ? c.video : c.audio) +
            " is missing from this FFmpeg";
    return false;
  }
  if (avformat_alloc_output_context2(&format_, nullptr, nullptr, path.c_str()) < 0 ||
      format_ == nullptr) {
    error = path + ": this FFmpeg has no muxer for the extension";
    return false;
  }
  scene_ = &s;
  rateNum_ = s.rateNum;
  rateDen_ = s.rateDen;
  // 100 frames at 25 fps give 192000 samples, and 30 frames at 30000/1001 give 48048. The product
  // starts in 64 bits because it soon outgrows 32.
  totalSamples_ = int64_t{s.frames} * kSampleRate * s.rateDen / s.rateNum;
  if (!master_.open(s, error)) {
    return false;
  }
  if (!openVideo(s, videoCodec, c.pixels) || !openAudio(audioCodec)) {
    error = path + ": the encoders cannot be set up for " + std::to_string(frame_.width) + "x" +
            std::to_string(frame_.height);
    return false;
  }
  auto *buffer = static_cast<unsigned char *>(av_malloc(kMuxBuffer));
  format_->pb = buffer == nullptr ? nullptr
                                  : avio_alloc_context(buffer, kMuxBuffer, 1, &file, nullptr,
                                                       writeMuxed, seekMuxed);
  // When only the context could not be made, the buffer is still ours to free; av_free accepts
  // null for the other case.
  if (format_->pb == nullptr) {
    av_free(buffer);
    error = "out of memory";
    return false;
  }
  // Tells libavformat that the I/O context belongs to the caller, which is why close frees it by
  // hand.
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  const int header = avformat_write_header(format_, nullptr);
  if (header < 0) {
    error = path + ": cannot be written (" + sim::ffmpegErrorText(header) + ")";
    return false;
  }
  packet_ = av_packet_alloc();
  return packet_ != nullptr;
}

// Feeds one frame, or null to drain the encoder at the end, and writes out the packets that are
// ready. Because it empties the encoder each time, the next avcodec_send_frame finds room.
bool Encoder::send(AVCodecContext *ctx, AVStream *stream, const AVFrame *frame,
                   std::string &error) {
  int r = avcodec_send_frame(ctx, frame);
  while (r >= 0) {
    r = avcodec_receive_packet(ctx, packet_);
    // Both are normal ends: EAGAIN means that the encoder wants more input before it gives another
    // packet, EOF that draining is complete.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
      return true;
    }
    if (r < 0) {
      break;
    }
    // The muxer may have chosen its own time base. Matroska counts milliseconds, so frame 3 at 25
    // fps becomes timestamp 120.
    av_packet_rescale_ts(packet_, ctx->time_base, stream->time_base);
    packet_->stream_index = stream->index;
    // This call takes over the packet's data and leaves packet_ blank, so the loop can use it
    // again.
    r = av_interleaved_write_frame(format_, packet_);
  }
  error = "encoding failed (" + sim::ffmpegErrorText(r) + ")";
  return false;
}

// Encodes whole blocks until the sound reaches the given sample, so it may run ahead by less than
// a block. At 25 fps with blocks of 1024, frame 0 asks for 1920 samples and gets 2048; frame 1
// asks for 3840 and gets to 4096.
bool Encoder::writeAudioUntil(int64_t until, std::string &error) {
  const bool smallLast = (audio_->codec->capabilities &
                          (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
  const int block = static_cast<int>(samples_.size() / kChannels);
  while (nextSample_ < std::min(until, totalSamples_)) {
    // Only the scene's end shortens a block: of 192000 samples, 187 blocks of 1024 leave 512 for
    // the last one.
    const int count = static_cast<int>(std::min<int64_t>(block, totalSamples_ - nextSample_));
    // The encoder may still hold the buffer from the previous block; this gives us a copy of our
    // own rather than changing data in use.
    if (av_frame_make_writable(sound_) < 0) {
      error = "out of memory";
      return false;
    }
    std::fill(samples_.begin(), samples_.end(), int16_t{0});
    master_.read(count, samples_.data());
    // An encoder that cannot take a short last block gets a full one, its tail silent from the
    // fill above.
    sound_->nb_samples = count < block && !smallLast ? block : count;
    for (int i = 0; i < sound_->nb_samples; ++i) {
      for (int ch = 0; ch < kChannels; ++ch) {
        const int16_t v = samples_[static_cast<size_t>(i) * kChannels + static_cast<size_t>(ch)];
        if (audio_->sample_fmt == AV_SAMPLE_FMT_FLTP) {
          reinterpret_cast<float *>(sound_->data[ch])[i] = static_cast<float>(v) / 32768.0f;
        } else {
          reinterpret_cast<int16_t *>(sound_->data[0])[i * kChannels + ch] = v;
        }
      }
    }
    sound_->pts = nextSample_;
    if (!send(audio_, audioStream_, sound_, error)) {
      return false;
    }
    nextSample_ += count;
  }
  return true;
}

// Black over the whole frame, then the picture in its box.
void fillBlack(std::vector<uint8_t> &planes) {
  const size_t n = planes.size() / 3;
  std::memset(planes.data(), 16, n);
  std::memset(planes.data() + n, 128, 2 * n);
}

// Returns true when planes_ holds the final picture, black included, and false when the file could
// not be opened and the caller must draw something else. The file is opened at a clip's first
// picture and kept for the later ones.
bool Encoder::drawFootage(const ScenePicture &shown) {
  const SceneClip &clip = scene_->clips[static_cast<size_t>(shown.clip)];
  auto it = footage_.find(shown.clip);
  if (it == footage_.end()) {
    std::string problem;
    std::unique_ptr<sim::Footage> f = sim::Footage::open(clip.footage, scene_->ntsc, problem);
    PictureBox box;
    if (f != nullptr) {
      const int64_t parNum = clip.pixelAspectNum > 0 ? clip.pixelAspectNum : 1;
      const int64_t parDen = clip.pixelAspectDen > 0 ? clip.pixelAspectDen : 1;
      // The shape on screen is the size times the pixel aspect: 720x576 with pixels of 16:15 gives
      // 11520 to 8640, which is 4:3. An unset aspect counts as square pixels.
      box = fitPicture(frame_, f->sourceWidth() * parNum, f->sourceHeight() * parDen);
      f->scaleTo(box.width, box.height, frame_.hd);
    }
    boxes_[shown.clip] = box;
    // A failed open is stored as null, so the file is not tried again for each frame.
    it = footage_.emplace(shown.clip, std::move(f)).first;
  }
  if (it->second == nullptr) {
    return false; // not readable now: the host's own material stands in
  }
  const PictureBox &box = boxes_[shown.clip];
  picture32_.resize(static_cast<size_t>(box.width) * static_cast<size_t>(box.height));
  fillBlack(planes_);
  if (!it->second->decode(shown.materialFrame, picture32_.data())) {
    return true; // black, as the host shows a frame it cannot decode
  }
  const size_t n = planes_.size() / 3;
  for (int line = 0; line < box.height; ++line) {
    const uint32_t *row = picture32_.data() + static_cast<size_t>(line) * box.width;
    const size_t at = static_cast<size_t>(box.y + line) * frame_.width + box.x;
    for (int x = 0; x < box.width; ++x) {
      planes_[at + x] = static_cast<uint8_t>(row[x]);
      planes_[n + at + x] = static_cast<uint8_t>(row[x] >> 8);
      planes_[2 * n + at + x] = static_cast<uint8_t>(row[x] >> 16);
    }
  }
  return true;
}

// A clip without a file of its own (synthetic, or one the host reads itself) in a frame other
// than the host's: its picture shows 4:3 on the host's frame, scaled into its box.
void Encoder::fitMaterial(const ScenePicture &shown) {
  const size_t hn = static_cast<size_t>(scene_->width) * static_cast<size_t>(scene_->height);
  hostPlanes_.resize(hn * 3);
  scenePicture(*scene_, shown, hostPlanes_.data(), hostPlanes_.data() + hn,
               hostPlanes_.data() + 2 * hn);
  const PictureBox box = fitPicture(frame_, 4, 3);
  // Made once and kept, as neither the scene's size nor the render's frame changes during an
  // Encoder's life.
  if (fitter_ == nullptr) {
    fitter_ =
        sws_getContext(scene_->width, scene_->height, AV_PIX_FMT_YUV444P, box.width, box.height,
                       AV_PIX_FMT_YUV444P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (fitter_ != nullptr && frame_.hd) {
      // The host's pictures are in standard definition's colours.
      int *inv = nullptr, *table = nullptr, srcRange = 0, dstRange = 0, b = 0, c = 0, sat = 0;
      if (sws_getColorspaceDetails(fitter_, &inv, &srcRange, &table, &dstRange, &b, &c, &sat) >=
          0) {
        // Source coefficients are BT.601 and target ones BT.709, matching the tags openVideo sets
        // for HD; without this the colours would shift. Ranges, brightness, contrast and
        // saturation are put back as read.
        sws_setColorspaceDetails(fitter_, sws_getCoefficients(SWS_CS_ITU601), srcRange,
                                 sws_getCoefficients(SWS_CS_ITU709), dstRange, b, c, sat);
      }
    }
  }
  fillBlack(planes_);
  if (fitter_ == nullptr) {
    return;
  }
  const size_t n = planes_.size() / 3;
  const size_t at = static_cast<size_t>(box.y) * frame_.width + box.x;
  const uint8_t *src[4] = {hostPlanes_.data(), hostPlanes_.data() + hn, hostPlanes_.data() + 2 * hn,
                           nullptr};
  const int srcStrides[4] = {scene_->width, scene_->width, scene_->width, 0};
  // Pointing at the box's corner while stepping by the full frame's width makes the scaler write
  // inside the box and leave the black around it.
  uint8_t *dst[4] = {planes_.data() + at, planes_.data() + n + at, planes_.data() + 2 * n + at,
                     nullptr};
  const int dstStrides[4] = {frame_.width, frame_.width, frame_.width, 0};
  sws_scale(fitter_, src, srcStrides, 0, scene_->height, dst, dstStrides);
}

// Tries the sources in order: black for an unknown clip or missing picture, then footage, then the
// host's material, copied directly when the sizes agree and scaled when they differ.
void Encoder::drawPicture(const ScenePicture &shown) {
  const sim::Media &media = sim::world().media;
  // The index is used in both the world's media and the scene's clips, so it must be within each.
  const bool known = shown.clip >= 0 && static_cast<size_t>(shown.clip) < media.clips().size() &&
                     static_cast<size_t>(shown.clip) < scene_->clips.size();
  if (!known || !media.clips()[static_cast<size_t>(shown.clip)].hasPicture(shown.materialFrame)) {
    fillBlack(planes_);
    return;
  }
  if (sim::footageSupported() && !scene_->clips[static_cast<size_t>(shown.clip)].footage.empty() &&
      drawFootage(shown)) {
    return;
  }
  if (frame_.width == scene_->width && frame_.height == scene_->height) {
    const size_t n = planes_.size() / 3;
    scenePicture(*scene_, shown, planes_.data(), planes_.data() + n, planes_.data() + 2 * n);
    return;
  }
  fitMaterial(shown);
}

// Frames must come in rising order, since the number becomes the timestamp and the sound is read
// on from where it stopped.
bool Encoder::writeFrame(const ScenePicture &shown, int32_t frame, std::string &error) {
  drawPicture(shown);
  if (av_frame_make_writable(picture_) < 0) {
    error = "out of memory";
    return false;
  }
  const int w = picture_->width, h = picture_->height;
  const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h);
  const uint8_t *src[3] = {planes_.data(), planes_.data() + plane, planes_.data() + 2 * plane};
  const int strides[3] = {w, w, w};
  sws_scale(scaler_, src, strides, 0, h, picture_->data, picture_->linesize);
  picture_->pts = frame;
  if (!send(video_, videoStream_, picture_, error)) {
    return false;
  }
  // The target is reckoned from the scene's start and not added up frame by frame, so rounding
  // cannot build up. At 30000/1001 a frame lasts 1601.6 samples: frame 0 asks for 1601, and frame
  // 4 for exactly 8008.
  return writeAudioUntil(int64_t{frame + 1} * kSampleRate * rateDen_ / rateNum_, error);
}

// Completes the sound, then drains both encoders, which may hold back frames, before the trailer
// closes the container. Committing the file is left to renderScene.
bool Encoder::finish(std::string &error) {
  if (!writeAudioUntil(totalSamples_, error) || !send(video_, videoStream_, nullptr, error) ||
      !send(audio_, audioStream_, nullptr, error)) {
    return false;
  }
  const int trailer = av_write_trailer(format_);
  // The last bytes may still sit in the I/O buffer. Flushing before reading pb->error lets a full
  // disk show up here and not pass as success.
  avio_flush(format_->pb);
  const int written = format_->pb->error;
  if (trailer < 0 || written < 0) {
    error = "cannot be written (" + sim::ffmpegErrorText(written < 0 ? written : trailer) + ")";
    return false;
  }
  return true;
}

// Releases everything without writing, so bytes not flushed by finish are dropped. It may be
// called in any state, and more than once.
void Encoder::close() {
  if (format_ != nullptr && format_->pb != nullptr) {
    // The buffer is freed through the context and not through the pointer allocated in open,
    // because libavformat may have replaced it.
    av_freep(&format_->pb->buffer);
    avio_context_free(&format_->pb);
  }
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  sws_freeContext(fitter_);
  fitter_ = nullptr;
  footage_.clear();
  av_frame_free(&picture_);
  av_frame_free(&sound_);
  av_packet_free(&packet_);
  avcodec_free_context(&video_);
  avcodec_free_context(&audio_);
  avformat_free_context(format_);
  format_ = nullptr;
}

} // namespace

// Checks extension and encoders without creating a file. Passing false for ntsc is enough, as that
// flag changes the pixel format and not the encoders' names.
bool renderFormatKnown(const std::string &path, std::string &error) {
  Container c;
  if (!containerOf(path, false, c, error)) {
    return false;
  }
  for (const char *codec : {c.video, c.audio}) {
    if (avcodec_find_encoder_by_name(codec) == nullptr) {
      error = path + ": the encoder " + codec + " is missing from this FFmpeg";
      return false;
    }
  }
  return true;
}

// Runs a whole render and leaves a file under the path only when each step has succeeded. On
// failure error starts with the path.
bool renderScene(const FlatScene &scene, const std::string &path, const RenderQuality &quality,
                 const RenderProgress &progress, std::string &error) {
  if (scene.frames <= 0) {
    error = path + ": the scene has no frames to render";
    return false;
  }
  av_log_set_level(AV_LOG_ERROR);
  // Declared before the encoder and so destroyed after it, since the muxer holds a pointer to it.
  MuxedFile muxed;
  sim::OutputFile &file = muxed.file;
  std::string reason;
  if (!file.open(path, reason)) {
    error = path + ": cannot be written (" + reason + ")";
    return false;
  }
  Container c;
  // An unknown extension just makes dv false here; encoder.open meets the same error and stops the
  // render.
  const bool dv = containerOf(path, scene.ntsc, c, error) && std::strcmp(c.video, "dvvideo") == 0;
  RenderFrame frame = renderFrameOf(scene, quality.width, quality.height);
  if (dv && (frame.width != scene.width || frame.height != scene.height)) {
    frame = renderFrameOf(scene, scene.width, scene.height); // DV holds its standard's frame only
  }
  Encoder encoder(quality, frame);
  bool ok = encoder.open(scene, path, muxed, error);
  const std::vector<ScenePicture> pictures = picturesOf(scene);
  // Indexing by frame number relies on picturesOf giving an entry for each of the scene's frames.
  for (int32_t p = 0; ok && p < scene.frames; ++p) {
    ok = encoder.writeFrame(pictures[static_cast<size_t>(p)], p, error);
    if (progress) {
      progress(p + 1, scene.frames);
    }
  }
  ok = ok && encoder.finish(error);
  // The muxer lets go of the file before it is committed or discarded.
  encoder.close();
  if (ok && !file.commit(reason)) {
    error = path + ": cannot be written (" + reason + ")";
    ok = false;
  }
  if (!ok) {
    file.discard();
    // A write error usually surfaces as a failed encoding or trailer; the file's own reason says
    // more, so it replaces that message.
    if (!muxed.failure.empty()) {
      error = path + ": cannot be written (" + muxed.failure + ")";
    }
    // Some messages, such as those from send and finish, do not know the path; it is put in front
    // unless it is already there.
    if (error.rfind(path, 0) != 0) {
      error = path + ": " + error;
    }
  }
  return ok;
}

#endif

} // namespace kvhost
