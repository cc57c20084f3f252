/*
 * Checks a file as DV and turns any one of its frames into packed YUVA pixels, with libdv doing
 * the decoding. Opening tests the file in steps from cheap to costly and keeps the stream, the
 * buffers and the decoder in the object it returns. Each decode then seeks, reads into one buffer,
 * has libdv write a second and repacks that into the caller's pixels. These buffers, the stream
 * and the decoder are reused by every call, so calls on one object must not overlap. Without
 * libdv, opening just fails.
 */
#include "dv_footage.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "clip_source.h"
#include "dv.h"

#ifdef KV_HAVE_LIBDV
#include <libdv/dv.h>
#endif

namespace sim {

// Stands outside the #ifdef because the header declares it for both kinds of build.
const char *const kDvFootageUnsupported = "DV clips need libdv, which this build of kvhost lacks";

#ifdef KV_HAVE_LIBDV

namespace {

// The first DIF sequence must hold the blocks of a DV frame in their places: a file that only
// happens to begin like a header block is not DV.
bool looksLikeDv(const uint8_t *sequence) {
  for (size_t b = 0; b < dv::kBlocksPerSequence; ++b) {
    const uint8_t *block = sequence + b * dv::kBlockSize;
    // The top three bits of the first byte give the section, so a video block (4) starts with 0x80
    // to 0x9F. The high four bits of the second byte must be 0 in each block of this first
    // sequence.
    if ((block[0] >> 5) != static_cast<uint8_t>(dv::sectionOfBlock(b)) || (block[1] >> 4) != 0) {
      return false;
    }
  }
  return true;
}

const char *standardName(bool ntsc) {
  return ntsc ? "NTSC" : "PAL";
}

} // namespace

bool dvFootageSupported() {
  return true;
}

std::unique_ptr<DvFootage> DvFootage::open(const std::string &path, bool projectNtsc,
                                           std::string &problem) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) {
    problem = path + " does not exist";
    return nullptr;
  }
  if (!fs::is_regular_file(status)) {
    problem = path + " is not a file";
    return nullptr;
  }
  const uintmax_t size = fs::file_size(path, ec);
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<DvFootage> f(new DvFootage());
  f->path_ = path;
  f->file_.open(path, std::ios::binary);
  // `ec` now holds the outcome of file_size, so a failed size query ends here before `size` is
  // used.
  if (ec || !f->file_) {
    problem = path + " cannot be read";
    return nullptr;
  }
  std::vector<uint8_t> head(dv::kSequenceSize);
  if (size < head.size() ||
      !f->file_.read(reinterpret_cast<char *>(head.data()),
                     static_cast<std::streamsize>(head.size())) ||
      !looksLikeDv(head.data())) {
    problem = path + " is not a DV file";
    return nullptr;
  }
  f->ntsc_ = dv::frameIsNtsc(head.data());
  f->frameSize_ = dv::frameSize(f->ntsc_);
  if (size < f->frameSize_) {
    problem = path + " is not a DV file (shorter than one frame)";
    return nullptr;
  }
  // The minimum is taken in uintmax_t, before the cast, so a huge file cannot overflow int32_t. A
  // PAL file of 300000 bytes gives 300000 / 144000 = 2 frames.
  f->frames_ = static_cast<int32_t>(std::min<uintmax_t>(size / f->frameSize_, kMostClipFrames));
  f->dif_.resize(f->frameSize_);
  f->yuy2_.resize(static_cast<size_t>(f->width()) * 2 * static_cast<size_t>(f->lines()));
  dv_decoder_t *decoder = dv_decoder_new(0, 0, 0);
  if (decoder == nullptr) {
    problem = path + ": libdv has no decoder to give";
    return nullptr;
  }
  dv_set_quality(decoder, DV_QUALITY_BEST);
  // From here the destructor frees the decoder, also on the early returns below.
  f->decoder_ = decoder;
  // The check above left the stream one sequence in; the trial read needs the whole first frame.
  f->file_.seekg(0);
  if (!f->file_.read(reinterpret_cast<char *>(f->dif_.data()),
                     static_cast<std::streamsize>(f->frameSize_)) ||
      dv_parse_header(decoder, f->dif_.data()) < 0) {
    problem = path + " is not a DV file";
    return nullptr;
  }
  if (f->ntsc_ != projectNtsc) {
    problem =
        path + " is " + standardName(f->ntsc_) + " DV, the project is " + standardName(projectNtsc);
    return nullptr;
  }
  return f;
}

DvFootage::~DvFootage() {
  if (decoder_ != nullptr) {
    dv_decoder_free(static_cast<dv_decoder_t *>(decoder_));
  }
}

bool DvFootage::decode(int32_t frame, uint32_t *out) {
  if (frame < 0 || frame >= frames_ || decoder_ == nullptr) {
    return false;
  }
  auto *decoder = static_cast<dv_decoder_t *>(decoder_);
  // A read that ran past the end leaves the fail bit set, and seekg would then do nothing.
  file_.clear();
  // Widened before multiplying: PAL frame 14914 starts at byte 2147616000, beyond a 32-bit int.
  file_.seekg(static_cast<std::streamoff>(frame) * static_cast<std::streamoff>(frameSize_));
  // `yuy2_` was sized from the first frame, so a later frame of another standard or size is
  // refused before libdv writes to it.
  if (!file_.read(reinterpret_cast<char *>(dif_.data()),
                  static_cast<std::streamsize>(frameSize_)) ||
      dv_parse_header(decoder, dif_.data()) < 0 ||
      (decoder->system == e_dv_system_525_60) != ntsc_ || decoder->width != width() ||
      decoder->height != lines()) {
    return false;
  }
  uint8_t *pixels[3] = {yuy2_.data(), nullptr, nullptr};
  int pitches[3] = {width() * 2, 0, 0};
  dv_decode_full_frame(decoder, dif_.data(), e_dv_color_yuv, pixels, pitches);
  const size_t count = static_cast<size_t>(width()) * static_cast<size_t>(lines());
  // Two pixels share one U and V, so pixels i and i + 1 come from the four bytes at i * 2. Bytes
  // 16, 128, 16, 128 give 0xFF808010 twice.
  for (size_t i = 0; i < count; i += 2) {
    const uint8_t *p = &yuy2_[i * 2];
    const uint32_t chroma =
        static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[3]) << 16 | 255u << 24;
    out[i] = p[0] | chroma;
    out[i + 1] = p[2] | chroma;
  }
  return true;
}

#else // no libdv in this build

bool dvFootageSupported() {
  return false;
}

std::unique_ptr<DvFootage> DvFootage::open(const std::string &, bool, std::string &problem) {
  problem = kDvFootageUnsupported;
  return nullptr;
}

// No decoder is ever made in this build, so there is none to free.
DvFootage::~DvFootage() = default;

bool DvFootage::decode(int32_t, uint32_t *) {
  return false;
}

#endif

} // namespace sim
