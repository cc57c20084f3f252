// The result scene as an editor reads it: timecodes, reel names and the scene as a CMX 3600
// edit decision list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/scene.h"
#include "pictures/render.h"

namespace kvhost {

// HH:MM:SS:FF of a frame count at a timecode base; hours go on past 23.
inline std::string timecode(int64_t frames, int rate) {
  return sim::timecode(frames, rate);
}

// CMX reel names: at most 8 characters of A-Z, 0-9 and '_', one per clip name, unique among
// the given names (same order as the input); "BL" is kept for black.
std::vector<std::string> reelNames(const std::vector<std::string> &clipNames);

// One cut event per stretch of the scene in record order; record times contiguous from
// edlRecordStart, source and record outs exclusive, a reel for each clip (reelNames).
std::string writeEdl(const FlatScene &scene);

// Record start of the EDLs kvhost writes: 01:00:00:00, the usual start of a programme.
inline int64_t edlRecordStart(int rate) {
  return int64_t{3600} * rate;
}

} // namespace kvhost
