// simhost/sync: lining clips up in time, for kvhost sync: the cameras' clocks as the
// calibration file records them (camera_clocks.h, which the calibration's summary shares), the
// recording times of DV clips and the fit of their start (recording_time.h), the match of their
// sound (sound_match.h), and here the placing, the trims and the table. It may use the DV packs
// and the sound of media/, FFTW and the standard library; it knows nothing of the world, the
// sessions or the host program, which calls it.
//
// Lining the clips up: each clip's start on one time line from what was measured of it (its
// recording time on its camera's calibrated clock, or its sound against the reference clip's),
// the trims that make every trimmed clip begin at the latest start (and, if asked, end at the
// earliest end), and the table that tells the user what was found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recording_time.h"
#include "sound_match.h"

namespace sim::sync {

// How a clip was placed. When several apply, a clip goes by the first of its start timecode,
// its recording time on its camera's calibrated clock and its file's creation date that it and
// the reference clip both have; a sure match of its sound then refines that (and places a clip
// none of them places).
enum class Method { Timecode, RecordingTime, Sound, FileDate };
const char *methodName(Method m);

struct ClipTiming {
  std::string name;
  int camera = 0; // 1..4
  int32_t frames = 0;
  int32_t trimOutGiven = -1; // the project's trimOut, -1 = none
  bool isReference = false;  // the clip the others are placed against

  // By recording time: the fit on the camera's clock and the clock's calibrated offset.
  bool hasTime = false;
  bool timesWithoutStep = false; // it has recording times, but none steps to a new second
  StartFit fit;
  double clockOffsetMs = 0; // the camera's clock minus the reference clock
  // By its start timecode and by its file's creation date (seconds; see file_times.h).
  bool hasTimecode = false;
  double timecodeSeconds = 0;
  std::string timecode;
  bool hasFileDate = false;
  double fileSeconds = 0;
  std::string fileDate;
  // By sound, against the reference clip: where this clip starts (ms, positive = later).
  bool hasSound = false;
  double soundOffsetMs = 0;
  double confidence = 0;
  bool soundRefused = false; // its confidence was below the threshold
  std::string whyNoSound;    // why a clip with sound was not matched ("" = it was, or none)
  // Its clock's drift against the reference clip's, over the stretch the two sounds share.
  bool driftMeasured = false;
  double driftPpm = 0, commonMs = 0;
  bool lineUpAtMiddle = false; // the drift passes half a frame: lined up at the middle

  // The outcome.
  Method method = Method::RecordingTime;
  double offsetMs = 0;     // start against the reference clip's, positive = later
  bool timePlaced = false; // placed by a timecode, recording time or file date (coarse)
  Method coarseMethod = Method::RecordingTime; // which, where timePlaced
  double timeOffsetMs = 0;                     // the offset that one gives, where timePlaced
  int32_t trimIn = 0;
  int32_t trimOut = 0;
};

// Places every clip against the reference clip (index `reference`): by sound where the clip
// has a sound match that was not refused, else by recording time. False and a one-line problem
// for a clip that cannot be placed.
bool placeClips(std::vector<ClipTiming> &clips, size_t reference, std::string &problem);

// Trims from the offsets: every trimmed clip starts at the latest start; with trimEnd all end
// at the earliest end, else a clip keeps the project's trimOut where it still lies at or after
// the new trimIn (the last frame otherwise). False and a problem when the clips share no frame.
bool computeTrims(std::vector<ClipTiming> &clips, double fps, bool trimEnd, std::string &problem);

// The table: clip, camera, method, offset in frames and ms, new trimIn (and trimOut), and the
// fit's residual or the match's confidence and drift; then, for clips measured both ways, both
// offsets and their difference, and for clips whose drift passes a frame, where.
std::string syncTable(const std::vector<ClipTiming> &clips, double fps);
// The line of the project's separate sound file (`file`, placed by sound like a clip): its
// offset, the match's confidence and drift.
std::string soundFileLine(const ClipTiming &file, double fps);

} // namespace sim::sync
