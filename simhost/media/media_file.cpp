#include "media_file.h"

#ifdef KV_HAVE_FFMPEG

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace sim {

namespace {

// A rate as people say it: "25", "29.97 (30000/1001)", "23.976 (24000/1001)".
std::string rateText(AVRational r) {
  if (r.den == 1) {
    return std::to_string(r.num);
  }
  // Trailing zeros of the decimals go, but one digit stays after the point: 25/2 is printed as
  // "12.500 (25/2)" and ends as "12.5 (25/2)".
  char text[64];
  std::snprintf(text, sizeof text, "%.3f (%d/%d)", av_q2d(r), r.num, r.den);
  std::string s = text;
  const size_t dot = s.find('.');
  size_t end = s.find(' ');
  while (end > dot + 2 && s[end - 1] == '0') {
    s.erase(--end, 1);
  }
  return s;
}

// Within a twentieth of a percent: containers that store durations rather than the rate give
// it rounded, and 30 and 29.97 stay apart.
bool sameRate(AVRational a, AVRational b) {
  // The ratio of 30 to 30000/1001 is 1.001, twice the tolerance away from 1. A rate with a zero or
  // negative part matches nothing, which also keeps the division meaningful.
  return a.num > 0 && a.den > 0 && std::fabs(av_q2d(a) / av_q2d(b) - 1) < 0.0005;
}

} // namespace

struct MediaFile::Opened {
  int fd = -1;
  ~Opened() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

struct MediaFile::Reader {
  std::shared_ptr<Opened> file;
  int64_t pos = 0;
};

namespace {

// The files open now, by their full path: the sound reader of a clip finds the file its
// pictures are read from.
std::mutex openedMutex;
std::map<std::string, std::weak_ptr<MediaFile::Opened>> opened;

std::string fullPath(const std::string &path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : full.string();
}

// Reads at the reader's own position (pread), so that readers of one descriptor on two threads
// do not move each other.
int readPacket(void *opaque, uint8_t *buffer, int size) {
  auto *r = static_cast<MediaFile::Reader *>(opaque);
  for (;;) {
    const ssize_t n = ::pread(r->file->fd, buffer, static_cast<size_t>(size), r->pos);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return AVERROR(errno);
    }
    if (n == 0) {
      return AVERROR_EOF;
    }
    r->pos += n;
    return static_cast<int>(n);
  }
}

int64_t seekTo(void *opaque, int64_t offset, int whence) {
  auto *r = static_cast<MediaFile::Reader *>(opaque);
  struct stat st {};
  const bool sized = ::fstat(r->file->fd, &st) == 0;
  switch (whence & ~AVSEEK_FORCE) {
  case AVSEEK_SIZE:
    return sized ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  case SEEK_SET:
    r->pos = offset;
    break;
  case SEEK_CUR:
    r->pos += offset;
    break;
  case SEEK_END:
    if (!sized) {
      return AVERROR(errno);
    }
    r->pos = static_cast<int64_t>(st.st_size) + offset;
    break;
  default:
    return AVERROR(EINVAL);
  }
  return r->pos;
}

} // namespace

std::string ffmpegErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

MediaFile::MediaFile() = default;

MediaFile::~MediaFile() {
  avformat_close_input(&format_);
  if (io_ != nullptr) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

// The open file of the path: the one already open, else the path opened now. Null and the
// problem when it cannot be opened or is no regular file.
std::shared_ptr<MediaFile::Opened> MediaFile::share(const std::string &path, std::string &problem) {
  const std::string key = fullPath(path);
  std::lock_guard lock(openedMutex);
  if (const auto it = opened.find(key); it != opened.end()) {
    if (std::shared_ptr<Opened> file = it->second.lock()) {
      return file;
    }
  }
  auto file = std::make_shared<Opened>();
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; what was opened
  // is checked on the descriptor, so a file swapped in between is not read either.
  file->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file->fd < 0) {
    problem = errno == ENOENT || errno == ENOTDIR
                  ? path + " does not exist"
                  : path + " cannot be opened (" + std::strerror(errno) + ")";
    return nullptr;
  }
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) {
    problem = path + " cannot be opened (" + std::strerror(errno) + ")";
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    problem = path + " is a folder, not a video file";
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    problem = path + " is not a regular file";
    return nullptr;
  }
  for (auto it = opened.begin(); it != opened.end();) {
    it = it->second.expired() ? opened.erase(it) : std::next(it);
  }
  opened[key] = file;
  return file;
}

bool MediaFile::open(const std::string &path, std::string &problem) {
  file_ = share(path, problem);
  if (file_ == nullptr) {
    return false;
  }
  av_log_set_level(AV_LOG_QUIET); // problems are reported here, one line each
  constexpr int kBufferBytes = 1 << 16;
  reader_ = std::make_unique<Reader>(Reader{file_, 0});
  auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferBytes));
  io_ = buffer == nullptr ? nullptr
                          : avio_alloc_context(buffer, kBufferBytes, 0, reader_.get(), readPacket,
                                               nullptr, seekTo);
  format_ = io_ == nullptr ? nullptr : avformat_alloc_context();
  if (format_ == nullptr) {
    if (io_ == nullptr) {
      av_free(buffer);
    }
    problem = path + " cannot be read (out of memory)";
    return false;
  }
  format_->pb = io_; // read from the file itself: no protocol is looked for in its name
  int err = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
  if (err < 0) {
    problem = path + " is not a video file FFmpeg can read (" + ffmpegErrorText(err) + ")";
    return false;
  }
  err = avformat_find_stream_info(format_, nullptr);
  if (err < 0) {
    problem = path + " cannot be read (" + ffmpegErrorText(err) + ")";
    return false;
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVStream *st = format_->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && video_ < 0 &&
        (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      video_ = static_cast<int>(i);
    } else if (type == AVMEDIA_TYPE_AUDIO && audio_ < 0) {
      audio_ = static_cast<int>(i);
    }
  }
  return true;
}

std::string MediaFile::frameRateProblem(int stream, bool projectNtsc) const {
  const AVStream *st = format_->streams[stream];
  const AVRational want = projectNtsc ? AVRational{30000, 1001} : AVRational{25, 1};
  // One matching rate is enough, the average or the base rate FFmpeg derives. The average is
  // preferred below only for the wording of the problem.
  if (sameRate(st->avg_frame_rate, want) || sameRate(st->r_frame_rate, want)) {
    return "";
  }
  const AVRational has = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0
                             ? st->avg_frame_rate
                             : st->r_frame_rate;
  if (has.num <= 0 || has.den <= 0) {
    return "gives no frame rate, the project runs at " + rateText(want);
  }
  return "runs at " + rateText(has) + " frames a second, the project at " + rateText(want);
}

} // namespace sim

#endif
