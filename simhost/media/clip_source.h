// simhost/media: the pictures and sound of clips, the synthetic material a person can read, DV
// (libdv), footage files FFmpeg's libraries read, and the bounded frame cache in front of
// them. It may use those libraries and the standard library, never the world model, so the
// world can hold its material without a cycle.
//
// Where a clip's picture comes from: the synthetic picture, a DV file (libdv) or any footage
// file FFmpeg reads. Every place that opens a clip's material opens it here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dv_footage.h"
#include "footage.h"

namespace sim {

// The most frames a clip of the host can have: a longer file shows its first ones.
constexpr int32_t kMostClipFrames = 10'000'000;

struct ClipSource {
  std::unique_ptr<DvFootage> dv;
  std::unique_ptr<Footage> footage;
  // Frames the file holds; 0 = the synthetic picture, which has as many as the clip says.
  int32_t frames() const;
  // The file, "" = synthetic.
  std::string file() const;
};

// Opens the material of a clip that names a DV file (`dv`), a footage file (`media`) or
// neither (""), for a project of the given standard. False and a one-line problem when the
// file cannot be shown, or when the clip names both.
bool openClipSource(const std::string &dv, const std::string &media, bool ntsc, ClipSource &out,
                    std::string &problem);

} // namespace sim
