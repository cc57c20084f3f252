#include "sync_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace sim::sync {

namespace {

std::string format(const char *pattern, double a, double b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

std::string pad(std::string text, size_t width) {
  if (text.size() < width)
    text.append(width - text.size(), ' ');
  return text;
}

std::string inQuotes(const std::string &name) {
  return "\"" + name + "\"";
}

} // namespace

bool placeClips(std::vector<ClipTiming> &clips, size_t reference, std::string &problem) {
  ClipTiming &ref = clips[reference];
  ref.isReference = true;
  for (ClipTiming &c : clips) {
    const bool bySound = c.hasSound && !c.soundRefused;
    // A recording time counts against the reference clip's only when that one has its own.
    const bool byTime = c.hasTime && ref.hasTime;
    c.timePlaced = byTime;
    if (byTime) {
      const double start = c.fit.start - c.clockOffsetMs / 1000.0;
      const double refStart = ref.fit.start - ref.clockOffsetMs / 1000.0;
      c.timeOffsetMs = (start - refStart) * 1000.0;
    }
    if (&c == &ref) {
      c.method = ref.hasTime ? Method::RecordingTime : Method::Sound;
      c.offsetMs = 0;
    } else if (bySound) {
      c.method = Method::Sound;
      c.offsetMs = c.soundOffsetMs;
    } else if (byTime) {
      c.method = Method::RecordingTime;
      c.offsetMs = c.timeOffsetMs;
    } else if (c.soundRefused) {
      problem = "clip " + inQuotes(c.name) + ": its sound does not match the reference clip " +
                inQuotes(ref.name) + "'s (confidence " + format("%.2f", c.confidence) +
                ", at least " + format("%.1f", kLeastConfidence) + " needed)" +
                (c.hasTime ? " and the reference clip has no recording times" : "");
      return false;
    } else {
      problem = "clip " + inQuotes(c.name) + " cannot be placed: " +
                (c.hasTime ? "the reference clip " + inQuotes(ref.name) +
                                 " has no recording times to place it against"
                           : "it has no recording times and was not matched by sound");
      return false;
    }
  }
  return true;
}

bool computeTrims(std::vector<ClipTiming> &clips, double fps, bool trimEnd, std::string &problem) {
  double latest = clips.front().offsetMs;
  for (const ClipTiming &c : clips)
    latest = std::max(latest, c.offsetMs);
  int64_t common = INT64_MAX;
  for (ClipTiming &c : clips) {
    const int64_t in = std::llround((latest - c.offsetMs) * fps / 1000.0);
    if (in >= c.frames) {
      problem = "clip " + inQuotes(c.name) +
                " ends before the latest clip starts: the clips share " + "no frame";
      return false;
    }
    c.trimIn = static_cast<int32_t>(in);
    common = std::min<int64_t>(common, c.frames - in);
  }
  for (ClipTiming &c : clips) {
    if (trimEnd)
      c.trimOut = static_cast<int32_t>(c.trimIn + common - 1);
    else
      c.trimOut = c.trimOutGiven >= c.trimIn ? c.trimOutGiven : c.frames - 1;
  }
  return true;
}

std::string syncTable(const std::vector<ClipTiming> &clips, double fps) {
  size_t nameWidth = 4;
  for (const ClipTiming &c : clips)
    nameWidth = std::max(nameWidth, c.name.size());
  std::string table = pad("clip", nameWidth) +
                      "  camera  method          offset frames     offset ms  trimIn  trimOut  "
                      "fit\n";
  for (const ClipTiming &c : clips) {
    std::string fit;
    if (c.method == Method::Sound) {
      fit = c.isReference ? "reference" : "confidence " + format("%.2f", c.confidence);
      if (!c.isReference && c.driftMeasured)
        fit +=
            ", drift " + format("%+.1f ppm", c.driftPpm) + " (" +
            format("%.2f frames over %.1f s",
                   std::fabs(c.driftPpm) * 1e-6 * c.commonMs * fps / 1000.0, c.commonMs / 1000.0) +
            ")";
    } else
      fit = "residual " + format("%.1f ms", c.fit.residualMs) + ", " +
            std::to_string(c.fit.stepsUsed) + (c.fit.stepsUsed == 1 ? " step" : " steps") +
            (c.fit.stepsOff > 0
                 ? ", " + std::to_string(c.fit.stepsOff) + " after a dropped or repeated frame"
                 : "");
    const std::string method = c.method == Method::Sound ? "sound" : "recording time";
    table += pad(c.name, nameWidth) + "  " + pad(std::to_string(c.camera), 6) + "  " +
             pad(method, 14) + "  " + format("%+13.2f", c.offsetMs * fps / 1000.0) + " " +
             format("%+13.1f", c.offsetMs) + "  " + format("%6.0f", c.trimIn) + "  " +
             format("%7.0f", c.trimOut) + "  " + fit + "\n";
  }
  for (const ClipTiming &c : clips) {
    if (c.isReference || !c.hasSound || !c.timePlaced)
      continue;
    table += c.name + ": recording time " + format("%+.1f ms", c.timeOffsetMs) + ", sound " +
             format("%+.1f ms", c.soundOffsetMs) + (c.soundRefused ? " (refused)" : "") +
             ", difference " + format("%+.1f ms", c.soundOffsetMs - c.timeOffsetMs) + "\n";
  }
  for (const ClipTiming &c : clips) {
    if (c.method != Method::Sound || c.isReference || !c.lineUpAtMiddle)
      continue;
    // The error grows with the distance from the middle, by the drift.
    const double frameMs = 1000.0 / fps;
    const double within = frameMs / (std::fabs(c.driftPpm) * 1e-6);
    const double half = c.commonMs / 2;
    table += c.name + ": drift " + format("%+.1f ppm", c.driftPpm) +
             ", lined up at the middle of the " + format("%.1f s", c.commonMs / 1000.0) +
             " it shares with the reference clip";
    if (within < half)
      table += "; off by more than a frame in its first and last " +
               format("%.1f s", (half - within) / 1000.0);
    else
      table += "; off by at most " +
               format("%.2f frames", std::fabs(c.driftPpm) * 1e-6 * half / frameMs);
    table += "\n";
  }
  return table;
}

} // namespace sim::sync
