// When a DV clip was recorded, by its camera's clock: the recording date and time that the
// camera writes into every frame, read without decoding the pictures, and the clip's start
// fitted against the frames where the clock steps to a new second.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::sync {

// A frame that carries a new recording second: the second before it was on the frame just
// before it.
struct ClockStep {
  int64_t frame = 0;
  int64_t second = 0; // calendar seconds (UTC) of the new second
};

struct RecordingTimes {
  bool ntsc = false;
  int64_t frames = 0;         // whole frames read
  int64_t framesWithTime = 0; // of them, frames that carry a recording date and time
  std::vector<ClockStep> steps;
};

// Reads the VAUX packs of every frame of a DV file (at most `maxFrames`, -1 = all), from the
// first sequence's VAUX blocks where they are there, without reading the pictures; frames
// without packs, or whose camera knew no time, are skipped. False and a one-line problem that
// names the file when it cannot be read or is not DV.
bool readRecordingTimes(const std::string &path, int64_t maxFrames, RecordingTimes &out,
                        std::string &problem);

// The recording second of the packs in a frame's first `sequences` sequences (the first
// sequence whose packs carry one), or -1 when none does.
int64_t recordingSecondOfFrame(const uint8_t *frame, int sequences);

// Where frame 0 of a clip lies on its camera's clock, in seconds after `base` (a calendar
// second): every step says the frame that carries a new second is the moment the clock
// stepped, as the calibration takes the frame that carries one. The first steps of the clip
// that agree to within a frame decide, by their median: the steps after a dropped or repeated
// frame are a frame off, and frame 0 lies before it.
struct StartFit {
  bool ok = false;
  double start = 0;      // seconds after base
  double residualMs = 0; // RMS of the used steps' distance from the fit
  int stepsUsed = 0;
  int stepsOff = 0; // of the first steps, those after a dropped or repeated frame
};
StartFit fitClipStart(const std::vector<ClockStep> &steps, double fps, int64_t base);

} // namespace sim::sync
