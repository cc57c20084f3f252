/*
 * Turns what is known about each clip's start into one offset in ms against a reference clip, then
 * into frame ranges that begin together, and reports the result as text. The ClipTiming entries
 * carry all the state: placeClips writes offsetMs, computeTrims reads it to set trimIn and
 * trimOut, and syncTable prints them, so they run in that order. Sound offsets and confidences are
 * only read here, so they must be filled in beforehand. Both placing steps stop at the first clip
 * that fails, leaving a one-line problem and the entries partly updated.
 */
#include "sync_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace sim::sync {

namespace {

// Patterns may hold at most two conversions, both for doubles, which is why frame numbers are
// printed with %.0f. A pattern with one conversion ignores b, and text beyond 63 characters is cut
// off.
std::string format(const char *pattern, double a, double b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

// Text already at or over the width is returned whole, so a long entry shifts its row rather than
// losing characters. Width counts bytes.
std::string pad(std::string text, size_t width) {
  if (text.size() < width)
    text.append(width - text.size(), ' ');
  return text;
}

std::string inQuotes(const std::string &name) {
  return "\"" + name + "\"";
}

} // namespace

const char *methodName(Method m) {
  switch (m) {
  case Method::Timecode:
    return "timecode";
  case Method::RecordingTime:
    return "recording time";
  case Method::Sound:
    return "sound";
  case Method::FileDate:
    return "file date";
  }
  return "";
}

namespace {

// A difference of two times of day, across midnight where that is nearer.
double dayDifference(double a, double b) {
  // 10 s after midnight against 86390 s gives -86380, which becomes +20 s. One correction is
  // enough as long as both times lie within a single day.
  double d = a - b;
  if (d > 43200)
    d -= 86400;
  else if (d < -43200)
    d += 86400;
  return d;
}

// The coarse placing of a clip against the reference clip: the first method both have.
void placeCoarsely(ClipTiming &c, const ClipTiming &ref) {
  c.timePlaced = true;
  // The order is the preference, and both clips must have the same kind of time. The result is
  // kept apart from offsetMs, so that a clip placed by sound can still be compared with its clocks
  // in syncTable.
  if (c.hasTimecode && ref.hasTimecode) {
    c.coarseMethod = Method::Timecode;
    c.timeOffsetMs = dayDifference(c.timecodeSeconds, ref.timecodeSeconds) * 1000.0;
  } else if (c.hasTime && ref.hasTime) {
    // A recording time counts against the reference clip's only when that one has its own.
    const double start = c.fit.start - c.clockOffsetMs / 1000.0;
    const double refStart = ref.fit.start - ref.clockOffsetMs / 1000.0;
    c.coarseMethod = Method::RecordingTime;
    c.timeOffsetMs = (start - refStart) * 1000.0;
  } else if (c.hasFileDate && ref.hasFileDate) {
    c.coarseMethod = Method::FileDate;
    c.timeOffsetMs = (c.fileSeconds - ref.fileSeconds) * 1000.0;
  } else {
    c.timePlaced = false;
  }
}

} // namespace

// The reference must be a valid index into clips. Offsets are positive for clips that start after
// the reference, and accepted sound wins over any clock.
bool placeClips(std::vector<ClipTiming> &clips, size_t reference, std::string &problem) {
  ClipTiming &ref = clips[reference];
  ref.isReference = true;
  for (ClipTiming &c : clips) {
    const bool bySound = c.hasSound && !c.soundRefused;
    placeCoarsely(c, ref);
    if (&c == &ref) {
      // The reference's offset is zero whatever its method, so this choice only labels it for the
      // report. Sound ranks above the file date here, too.
      c.method = ref.hasTimecode   ? Method::Timecode
                 : ref.hasTime     ? Method::RecordingTime
                 : ref.hasSound    ? Method::Sound
                 : ref.hasFileDate ? Method::FileDate
                                   : Method::Sound;
      c.offsetMs = 0;
    } else if (bySound) {
      c.method = Method::Sound;
      c.offsetMs = c.soundOffsetMs;
    } else if (c.timePlaced) {
      c.method = c.coarseMethod;
      c.offsetMs = c.timeOffsetMs;
    } else if (c.soundRefused) {
      // A refused sound is fatal only when no clock could place the clip either. If the clip has a
      // recording time at this point, the reference cannot have one, or placeCoarsely would have
      // used it.
      problem = "clip " + inQuotes(c.name) + ": its sound does not match the reference clip " +
                inQuotes(ref.name) + "'s (confidence " + format("%.2f", c.confidence) +
                ", at least " + format("%.1f", kLeastConfidence) + " needed)" +
                (c.hasTime ? " and the reference clip has no recording times" : "");
      return false;
    } else {
      // Whatever kind of time the clip has, the reference lacks it, since a shared kind would have
      // placed the clip. The first in order of preference is named.
      const char *missing = c.hasTimecode   ? "timecode"
                            : c.hasTime     ? "recording times"
                            : c.hasFileDate ? "file date"
                                            : nullptr;
      problem = "clip " + inQuotes(c.name) + " cannot be placed: " +
                (missing != nullptr ? "the reference clip " + inQuotes(ref.name) + " has no " +
                                          missing + " to place it against"
                                    : std::string("it has no recording times and was not "
                                                  "matched by sound"));
      return false;
    }
  }
  return true;
}

// Needs at least one clip, and offsets already set by placeClips. Frame numbers count from zero
// and trimOut is inclusive.
bool computeTrims(std::vector<ClipTiming> &clips, double fps, bool trimEnd, std::string &problem) {
  double latest = clips.front().offsetMs;
  for (const ClipTiming &c : clips)
    latest = std::max(latest, c.offsetMs);
  int64_t common = INT64_MAX;
  for (ClipTiming &c : clips) {
    // Never negative, as latest is the maximum. At 25 fps, a clip at 0 ms with the latest at 400
    // ms skips 10 frames; rounding leaves up to half a frame of error.
    const int64_t in = std::llround((latest - c.offsetMs) * fps / 1000.0);
    if (in >= c.frames) {
      problem = "clip " + inQuotes(c.name) +
                " ends before the latest clip starts: the clips share " + "no frame";
      return false;
    }
    c.trimIn = static_cast<int32_t>(in);
    common = std::min<int64_t>(common, c.frames - in);
  }
  // A second pass, because the shared length is known only once every trimIn is. Clips of 100 and
  // 95 frames with trimIn 10 and 0 share 90 frames, so they end at 99 and 89.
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
    if (c.method == Method::Timecode) {
      fit = "timecode " + c.timecode + ", to a frame";
    } else if (c.method == Method::FileDate) {
      fit = "file date " + c.fileDate + ", to 1 s";
    } else if (c.method == Method::Sound) {
      fit = c.isReference ? "reference" : "confidence " + format("%.2f", c.confidence);
      // The drift is also given as frames gained or lost over the common stretch: 20 ppm over 600
      // s is 12 ms, or 0.30 frames at 25 fps.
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
    const std::string method = methodName(c.method);
    table += pad(c.name, nameWidth) + "  " + pad(std::to_string(c.camera), 6) + "  " +
             pad(method, 14) + "  " + format("%+13.2f", c.offsetMs * fps / 1000.0) + " " +
             format("%+13.1f", c.offsetMs) + "  " + format("%6.0f", c.trimIn) + "  " +
             format("%7.0f", c.trimOut) + "  " + fit + "\n";
  }
  for (const ClipTiming &c : clips) {
    // Refused sound is listed as well, so its disagreement with the clocks can be seen. Without
    // timePlaced, there is no coarse offset to compare.
    if (c.isReference || !c.hasSound || !c.timePlaced)
      continue;
    table += c.name + ": " + methodName(c.coarseMethod) + " " + format("%+.1f ms", c.timeOffsetMs) +
             ", sound " + format("%+.1f ms", c.soundOffsetMs) +
             (c.soundRefused ? " (refused)" : "") + ", difference " +
             format("%+.1f ms", c.soundOffsetMs - c.timeOffsetMs) + "\n";
  }
  for (const ClipTiming &c : clips) {
    if (c.method != Method::Sound || c.isReference || !c.lineUpAtMiddle)
      continue;
    // The error grows with the distance from the middle, by the drift.
    const double frameMs = 1000.0 / fps;
    // The distance from the middle at which drift adds up to one frame. At 25 fps and 50 ppm that
    // is 40 ms / 0.00005 = 800 s; with 2000 s in common, half is 1000 s, so the first and last 200
    // s are off by more.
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

std::string soundFileLine(const ClipTiming &file, double fps) {
  // The precision claimed depends on whether the timecode text contains the word "samples", so
  // that wording must stay in step with whatever builds the text.
  if (file.method == Method::Timecode)
    return "sound file " + file.name + ": timecode " + format("%+.2f ms", file.soundOffsetMs) +
           " (" + file.timecode + ", to a " +
           (file.timecode.find("samples") != std::string::npos ? "sample" : "frame") + ")\n";
  std::string line = "sound file " + file.name + ": sound " +
                     format("%+.2f ms", file.soundOffsetMs) + ", confidence " +
                     format("%.2f", file.confidence);
  if (file.driftMeasured)
    line += ", drift " + format("%+.1f ppm", file.driftPpm) + " (" +
            format("%.2f frames over %.1f s",
                   std::fabs(file.driftPpm) * 1e-6 * file.commonMs * fps / 1000.0,
                   file.commonMs / 1000.0) +
            ")" + (file.lineUpAtMiddle ? ", lined up at the middle" : "");
  return line + "\n";
}

} // namespace sim::sync
