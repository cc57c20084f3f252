// The result scene as an editor reads it: timecodes, the scene flattened into the stretches
// it really plays, and the scene as a CMX 3600 edit decision list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world/media.h"
#include "pictures/render.h"

namespace kvhost {

// Timecode base of a project: 25 for PAL, 30 for NTSC (non-drop: frames are counted at 30 a
// second, the picture runs at 29.97).
inline int timecodeRate(bool ntsc) { return ntsc ? 30 : 25; }
// HH:MM:SS:FF of a frame count at a timecode base; hours go on past 23.
inline std::string timecode(int64_t frames, int rate) { return sim::timecode(frames, rate); }

// A run of frames of a flattened scene that shows consecutive material of one clip from one
// element (the master or one insert).
struct Stretch {
  int32_t recordIn = 0; // first frame of the scene
  int32_t frames = 0;
  int clip = -1;        // original clip index, -1 = nothing shown (black)
  int32_t sourceIn = 0; // material frame of the first frame
  bool fromInsert = false;
  int insert = -1; // index of the insert among the scene's inserts
};
std::vector<Stretch> stretchesOf(const std::vector<sim::ShownFrame> &frames);

// CMX reel names: at most 8 characters of A-Z, 0-9 and '_', one per clip name, unique among
// the given names (same order as the input); "BL" is kept for black.
std::vector<std::string> reelNames(const std::vector<std::string> &clipNames);

struct EdlInput {
  std::string title;
  int rate = 25;
  int64_t recordStart = 0; // frames; the first event's record in
  std::vector<Stretch> stretches;
  std::vector<std::string> clipNames; // by original clip index
};
// One cut event per stretch in record order; record times contiguous from recordStart,
// source and record outs exclusive.
std::string writeEdl(const EdlInput &input);

// Record start of the EDLs kvhost writes: 01:00:00:00, the usual start of a programme.
inline int64_t edlRecordStart(int rate) { return int64_t{3600} * rate; }

} // namespace kvhost
