#include "file_times.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#ifdef KV_HAVE_FFMPEG
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/timecode.h>
}
#endif

namespace sim::sync {

namespace {

#ifdef KV_HAVE_FFMPEG

const char *tag(const AVDictionary *d, const char *key) {
  const AVDictionaryEntry *e = av_dict_get(d, key, nullptr, 0);
  return e != nullptr ? e->value : nullptr;
}

// "2026-12-18T14:00:00.000000Z" (or with a space, without the zone: taken as UTC).
bool parseIsoTime(const std::string &text, double &seconds) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double s = 0;
  char sep = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d:%lf", &y, &mo, &d, &sep, &h, &mi, &s) != 7 ||
      (sep != 'T' && sep != ' ') || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 ||
      s < 0 || s >= 61)
    return false;
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = 0;
  seconds = static_cast<double>(timegm(&t)) + s;
  return true;
}

// A timecode at the rate of the file's pictures (25 when it has none).
bool timecodeSeconds(const std::string &text, AVRational rate, double &seconds) {
  if (rate.num <= 0 || rate.den <= 0)
    rate = AVRational{25, 1};
  AVTimecode tc;
  if (av_timecode_init_from_string(&tc, rate, text.c_str(), nullptr) < 0)
    return false;
  // tc.start counts the frames the timecode names (drop-frame labels skipped).
  seconds = static_cast<double>(tc.start) * rate.den / rate.num;
  return true;
}

#endif

} // namespace

bool readFileTimes(const std::string &path, FileTimes &times, std::string &problem) {
  times = FileTimes();
#ifdef KV_HAVE_FFMPEG
  AVFormatContext *format = nullptr;
  // Media are files: never a protocol or device FFmpeg would take from the name.
  const std::string url = "file:" + path;
  if (avformat_open_input(&format, url.c_str(), nullptr, nullptr) < 0) {
    problem = path + ": cannot be read for its times";
    return false;
  }
  AVRational rate{0, 1};
  const char *timecode = tag(format->metadata, "timecode");
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream *s = format->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && rate.num == 0)
      rate = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
    if (timecode == nullptr)
      timecode = tag(s->metadata, "timecode");
  }
  if (timecode == nullptr) {
    // A timecode track's rate is its own; without pictures, a timecode's rate is not known
    // from the file (25 is taken).
    for (unsigned i = 0; i < format->nb_streams && rate.num == 0; ++i)
      if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_DATA)
        rate = format->streams[i]->avg_frame_rate;
  }
  if (timecode != nullptr && timecodeSeconds(timecode, rate, times.timecodeSeconds)) {
    times.hasTimecode = true;
    times.timecode = timecode;
  }
  if (const char *reference = tag(format->metadata, "time_reference");
      !times.hasTimecode && reference != nullptr) {
    // A broadcast WAV's time reference: sample frames since midnight at its sound's rate.
    int rateHz = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && rateHz == 0)
        rateHz = format->streams[i]->codecpar->sample_rate;
    char *end = nullptr;
    const unsigned long long samples = std::strtoull(reference, &end, 10);
    if (rateHz > 0 && end != reference && *end == 0) {
      times.hasTimecode = true;
      times.timecodeSeconds = static_cast<double>(samples) / rateHz;
      times.timecode = std::string(reference) + " samples at " + std::to_string(rateHz) + " Hz";
    }
  }
  const char *created = tag(format->metadata, "creation_time");
  for (unsigned i = 0; i < format->nb_streams && created == nullptr; ++i)
    created = tag(format->streams[i]->metadata, "creation_time");
  if (created != nullptr && parseIsoTime(created, times.creationSeconds)) {
    times.hasCreationTime = true;
    times.creationTime = created;
  }
  avformat_close_input(&format);
  return true;
#else
  (void)path;
  (void)problem;
  return true;
#endif
}

} // namespace sim::sync
