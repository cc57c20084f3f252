// Footage files made by ffmpeg at test time, once per test program: a clip in each of the
// containers and codecs people bring (H.264 in MP4, MPEG-4 in MOV, FFV1 in MKV, DV), each from
// ffmpeg's test picture (a frame counter burnt in) in a hue of its own and with a tone of its
// own, short key frame intervals and B-frames so that seeking matters; and what ffmpeg itself
// decodes of them, scaled to the frame as the host scales.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace kvtest {

struct FootageSample {
  const char *file;
  const char *video; // ffmpeg's arguments for the picture
  const char *audio; // and for the sound ("" = none)
  int tone;          // Hz of the sound, 0 = none
};

constexpr int kSampleFrames = 60;

inline const std::vector<FootageSample> &footageSamples() {
  static const std::vector<FootageSample> samples = {
      {"a.mp4",
       "-s 640x360 -vf hue=h=0 -c:v libx264 -preset veryfast -bf 3 -g 12 -sc_threshold 0 "
       "-pix_fmt yuv420p",
       "-c:a aac", 440},
      {"b.mov", "-s 480x270 -vf hue=h=90 -c:v mpeg4 -bf 2 -g 10 -q:v 4", "-c:a pcm_s16le -ar 44100",
       660},
      {"c.mkv", "-s 352x288 -vf hue=h=180 -c:v ffv1 -level 3", "-c:a flac", 880},
      {"d.dv", "-s 720x576 -vf hue=h=270 -c:v dvvideo -pix_fmt yuv420p", "", 0},
  };
  return samples;
}

class FootageFiles {
public:
  static FootageFiles &get() {
    static FootageFiles files;
    return files;
  }
  bool ok = false;
  std::filesystem::path folder;

  std::filesystem::path path(const std::string &name) const { return folder / name; }

  // Runs ffmpeg with the arguments (quiet, overwriting); true = it succeeded.
  static bool ffmpeg(const std::string &args) {
    return std::system(("ffmpeg -nostdin -loglevel error -y " + args).c_str()) == 0;
  }

  // Makes a sample: `frames` frames of the test picture at `rate` with a tone, as `file`.
  bool make(const FootageSample &s, const std::string &rate = "25",
            int frames = kSampleFrames) const {
    const std::string seconds = std::to_string(frames / 25.0 + 2);
    std::string args = "-f lavfi -i testsrc=size=720x576:rate=" + rate + " ";
    if (s.tone > 0) {
      args += "-f lavfi -i sine=frequency=" + std::to_string(s.tone) +
              ":sample_rate=48000:duration=" + seconds + " ";
    }
    // As long as the pictures, the sound too: ffmpeg's frame count would end the sound as
    // soon as the last picture is in, before the encoder has given it.
    const size_t slash = rate.find('/');
    const double fps = slash == std::string::npos
                           ? std::stod(rate)
                           : std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
    args += (s.tone > 0 ? "-t " + std::to_string(frames / fps)
                        : "-frames:v " + std::to_string(frames)) +
            " " + s.video + " ";
    if (s.tone > 0) {
      args += std::string(s.audio) + " ";
    }
    return ffmpeg(args + "'" + path(s.file).string() + "'");
  }

  // Every frame of a file as ffmpeg decodes it, scaled to 720 × lines with FFmpeg's bicubic
  // scaler into planar YUV 4:4:4: frame n at n × 3 × 720 × lines.
  const std::vector<uint8_t> &reference(const std::string &name, int lines = 576) {
    std::vector<uint8_t> &frames = references_[name];
    if (frames.empty()) {
      const std::filesystem::path raw = path(name + ".yuv");
      ffmpeg("-i '" + path(name).string() +
             "' -map 0:v:0 -fps_mode passthrough -vf scale=720:" + std::to_string(lines) +
             ":flags=bicubic,format=yuv444p -f rawvideo '" + raw.string() + "'");
      std::ifstream in(raw, std::ios::binary);
      frames.assign(std::istreambuf_iterator<char>(in), {});
    }
    return frames;
  }

  // Every frame of a file as ffmpeg decodes it through `filters` and then scales it as
  // reference() does (ffmpeg turns pictures upright by their display matrix first).
  std::vector<uint8_t> filtered(const std::string &name, const std::string &filters,
                                int lines = 576) const {
    const std::filesystem::path raw = path(name + "-filtered.yuv");
    ffmpeg("-i '" + path(name).string() + "' -map 0:v:0 -vf '" + filters +
           "scale=720:" + std::to_string(lines) + ":flags=bicubic,format=yuv444p' -f rawvideo '" +
           raw.string() + "'");
    std::ifstream in(raw, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // One frame as ffmpeg's select filter picks it (frame n of the stream), scaled the same way.
  std::vector<uint8_t> selected(const std::string &name, int n, int lines = 576) const {
    const std::filesystem::path raw = path(name + "-" + std::to_string(n) + ".yuv");
    ffmpeg("-i '" + path(name).string() + "' -map 0:v:0 -vf 'select=eq(n\\," + std::to_string(n) +
           "),scale=720:" + std::to_string(lines) +
           ":flags=bicubic,format=yuv444p' -frames:v 1 -f rawvideo '" + raw.string() + "'");
    std::ifstream in(raw, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // A pixel of a planar YUV 4:4:4 frame (720 wide) as the host's YUVA.
  static uint32_t yuva(const uint8_t *frame, int x, int line, int lines = 576) {
    const size_t plane = 720u * static_cast<size_t>(lines);
    const size_t at = static_cast<size_t>(line) * 720 + static_cast<size_t>(x);
    return frame[at] | static_cast<uint32_t>(frame[plane + at]) << 8 |
           static_cast<uint32_t>(frame[2 * plane + at]) << 16 | 255u << 24;
  }

private:
  FootageFiles() {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
      return;
    }
    folder =
        std::filesystem::temp_directory_path() / ("kv-footage-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ok = true;
    for (const FootageSample &s : footageSamples()) {
      ok = ok && make(s);
    }
  }
  ~FootageFiles() {
    std::error_code ignored;
    if (!folder.empty()) {
      std::filesystem::remove_all(folder, ignored);
    }
  }
  std::map<std::string, std::vector<uint8_t>> references_;
};

} // namespace kvtest
