/*
 * Checks a path, opens it with FFmpeg's demuxer and judges the frame rate of its streams. open
 * must succeed before the other calls mean anything: it fills the format context that
 * frameRateProblem reads, and picks the stream numbers callers pass back in. Failures come back as
 * text that names the path. The object owns the context and closes it when destroyed, also after
 * an open that failed halfway.
 */
#include "media_file.h"

#ifdef KV_HAVE_FFMPEG

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace sim {

namespace {

std::string errorText(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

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

MediaFile::~MediaFile() {
  avformat_close_input(&format_);
}

bool MediaFile::open(const std::string &path, std::string &problem) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The overload with an error code does not throw, and it follows symbolic links, so a link to a
  // regular file passes.
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) {
    problem = path + " does not exist";
    return false;
  }
  if (fs::is_directory(status)) {
    problem = path + " is a folder, not a video file";
    return false;
  }
  if (!fs::is_regular_file(status)) {
    problem = path + " is not a regular file";
    return false;
  }
  av_log_set_level(AV_LOG_QUIET); // problems are reported here, one line each
  int err = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
  if (err < 0) {
    problem = path + " is not a video file FFmpeg can read (" + errorText(err) + ")";
    return false;
  }
  err = avformat_find_stream_info(format_, nullptr);
  if (err < 0) {
    problem = path + " cannot be read (" + errorText(err) + ")";
    return false;
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVStream *st = format_->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    // The first stream of each kind wins. Cover art in a sound file is a video stream too, hence
    // the disposition test.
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
