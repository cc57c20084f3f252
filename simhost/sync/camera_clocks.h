// The cameras' clocks as the calibration file records them: the file's records read plainly,
// and where each calibrated camera's clock stands against the first calibrated one. The
// calibration's summary and the sync of recordings share this one reading of the records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The 32-byte records of a calibration file, read plainly for reports and tests; empty when
// the file is missing, not a regular file or not a calibration file. A file cut short keeps
// the records it still holds whole and says what is missing in `damage`.
struct StoredCalibration {
  uint32_t startTime = 0;
  uint64_t startTsc = 0;
  uint32_t recordingTime = 0;
  uint32_t microseconds = 0;
  uint64_t receiveTsc = 0;
  uint32_t receiveLatency = 0;
};
struct StoredCalibrationFile {
  bool valid = false;
  std::vector<StoredCalibration> cameras; // in file order
  int32_t selected = -1;                  // the "MCAC" value, -1 = none
  std::string damage; // "" = whole; else how it is cut short ("it ends after 100 of its 184 bytes")
};
// A calibration file is a few hundred bytes; anything far larger is not one.
constexpr uint64_t kMostCalibrationBytes = 1u << 20;
StoredCalibrationFile readStoredCalibration(const std::string &path);

// Where each calibrated camera's clock stands against the first calibrated one, from the
// records and the host's counter rate (counts per second).
struct ClockOffset {
  int camera = 0;             // 1..4
  uint32_t recordingTime = 0; // the second the clock stepped to
  double stepUs = 0;          // when it stepped, in microseconds on the host's counter
  double offsetMs = 0;        // this clock minus the reference clock; positive = ahead
};
std::vector<ClockOffset> clockOffsets(const StoredCalibrationFile &file, uint64_t counterRate);

} // namespace sim
