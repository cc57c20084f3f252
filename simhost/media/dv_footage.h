// Real DV footage behind a clip: a DV file of the project's video standard, decoded frame by
// frame with libdv into the host's YUVA pixels. Builds without libdv (Windows) know the files
// but refuse them with one clear line.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// False in builds without libdv: DV clips cannot be shown there.
bool dvFootageSupported();
// The one-line reason given for a DV clip in such a build.
extern const char *const kDvFootageUnsupported;

class DvFootage {
public:
  // Opens a DV file for a project of the given standard. Null and a one-line problem that
  // names the file (as given) when it is missing, is not DV (no DIF header, or libdv cannot
  // read its first frame), holds not even one frame, or is of the other standard.
  static std::unique_ptr<DvFootage> open(const std::string &path, bool projectNtsc,
                                         std::string &problem);
  ~DvFootage();
  DvFootage(const DvFootage &) = delete;
  DvFootage &operator=(const DvFootage &) = delete;

  const std::string &path() const { return path_; }
  bool ntsc() const { return ntsc_; }
  // Whole frames in the file (a trailing part of a frame is not counted).
  int32_t frames() const { return frames_; }
  int width() const { return 720; }
  int lines() const { return ntsc_ ? 480 : 576; }

  // Decodes one frame into width() × lines() YUVA pixels (Y | U << 8 | V << 16 | A << 24).
  // False when the frame cannot be read or libdv refuses it; `out` is then left alone.
  bool decode(int32_t frame, uint32_t *out);

private:
  DvFootage() = default;

  std::string path_;
  bool ntsc_ = false;
  int32_t frames_ = 0;
  size_t frameSize_ = 0;
  std::ifstream file_;
  std::vector<uint8_t> dif_;  // one frame as read from the file
  std::vector<uint8_t> yuy2_; // libdv's picture: Y0 U Y1 V per two pixels
  void *decoder_ = nullptr;   // dv_decoder_t
};

} // namespace sim
