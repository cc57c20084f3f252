// The times a footage or sound file's container records, read with FFmpeg's libraries: its
// start timecode (a MOV/MP4 timecode track or tag, or a broadcast WAV's time reference) and
// its creation date and time.
#pragma once

#include <string>

namespace sim::sync {

struct FileTimes {
  // The start timecode as seconds since midnight (drop-frame timecodes counted as the frames
  // they name), and as written ("10:00:00:00", "01:00:00;00", or a time reference's seconds).
  bool hasTimecode = false;
  double timecodeSeconds = 0;
  std::string timecode;
  // The creation date and time, seconds since 1970 (UTC), to the second as cameras write it.
  bool hasCreationTime = false;
  double creationSeconds = 0;
  std::string creationTime;
};

// False and a one-line problem when the file cannot be opened.
bool readFileTimes(const std::string &path, FileTimes &times, std::string &problem);

} // namespace sim::sync
