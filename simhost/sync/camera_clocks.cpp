/*
 * Turns a stored calibration file into clock offsets in two passes. The reader walks the file's
 * tagged chunks within a bounded buffer and keeps whole records even when the file is cut short,
 * putting the first problem found into the damage text. The offset pass then uses those records
 * and the counter rate to place each clock's step on the host's counter, and compares every placed
 * step with the first one.
 */
#include "camera_clocks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "media/input_file.h"

namespace sim {

namespace {

uint32_t bigEndian(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

template <typename T> T little(const uint8_t *p) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<T>(T(p[i]) << (8 * i));
  return value;
}

} // namespace

StoredCalibrationFile readStoredCalibration(const std::string &path) {
  StoredCalibrationFile result;
  // Only a regular file of a bounded size: a FIFO in its place would block the host.
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!readBoundedFile(path, kMostCalibrationBytes, bytes, reason))
    return result;
  // The four zero bytes hold the place of the size field, which the prefix test skips because any
  // size may stand there.
  static const char kHead[] = "FORM\0\0\0\0MCCL";
  if (bytes.size() < 12) {
    // What is there of the header is a calibration file's: a file cut short, not another kind.
    bool prefix = true;
    for (size_t i = 0; i < bytes.size(); ++i)
      prefix = prefix && ((i >= 4 && i < 8) || bytes[i] == static_cast<uint8_t>(kHead[i]));
    if (prefix)
      result.damage = bytes.empty() ? "it is empty" : "it ends inside its header";
    return result;
  }
  if (std::memcmp(bytes.data(), "FORM", 4) != 0 || std::memcmp(bytes.data() + 8, "MCCL", 4) != 0)
    return result;
  // The size field leaves out the first 8 bytes, so a field of 176 means a file of 184.
  const uint64_t declared = uint64_t{8} + bigEndian(bytes.data() + 4);
  if (declared > bytes.size())
    result.damage = "it ends after " + std::to_string(bytes.size()) + " of its " +
                    std::to_string(declared) + " bytes";
  // Bytes after the declared length are ignored, and a short file is walked only as far as it
  // reaches.
  const uint64_t end = std::min<uint64_t>(bytes.size(), declared);
  result.valid = true;
  uint64_t at = 12;
  for (; at + 8 <= end;) {
    const uint8_t *header = bytes.data() + at;
    const uint32_t size = bigEndian(header + 4);
    const uint8_t *data = header + 8;
    if (at + 8 + size > end) {
      if (result.damage.empty())
        result.damage = "its chunk at byte " + std::to_string(at) + " runs past its end";
      break;
    }
    if (std::memcmp(header, "MCCV", 4) == 0 && size >= 32) {
      StoredCalibration c;
      c.startTime = little<uint32_t>(data);
      c.startTsc = little<uint64_t>(data + 4);
      c.recordingTime = little<uint32_t>(data + 12);
      c.microseconds = little<uint32_t>(data + 16);
      c.receiveTsc = little<uint64_t>(data + 20);
      c.receiveLatency = little<uint32_t>(data + 28);
      result.cameras.push_back(c);
    } else if (std::memcmp(header, "MCAC", 4) == 0 && size >= 4) {
      result.selected = static_cast<int32_t>(little<uint32_t>(data));
    }
    // Chunks are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
    at += 8 + uint64_t{size} + (size & 1);
  }
  if (at < end && result.damage.empty())
    result.damage = "it ends inside a chunk's header";
  return result;
}

std::vector<ClockOffset> clockOffsets(const StoredCalibrationFile &file, uint64_t counterRate) {
  std::vector<ClockOffset> offsets;
  if (counterRate == 0)
    return offsets;
  const double rate = static_cast<double>(counterRate);
  for (size_t k = 0; k < file.cameras.size() && k < 4; ++k) {
    const StoredCalibration &c = file.cameras[k];
    if (c.recordingTime == 0)
      continue;
    // The step to recordingTime happened `microseconds` past a whole number of seconds after
    // the capture's start; the counters give that whole number.
    const double sinceStartUs = static_cast<double>(c.receiveTsc - c.startTsc) * 1e6 / rate -
                                static_cast<double>(c.receiveLatency);
    // Rounding absorbs latency error below half a second: 5,300,200 us since the start with
    // microseconds at 300,000 gives 5.0002, hence 5.
    const double wholeSeconds =
        std::round((sinceStartUs - static_cast<double>(c.microseconds)) / 1e6);
    ClockOffset o;
    // Numbered by place in the file, so a skipped record still uses up its number.
    o.camera = static_cast<int>(k) + 1;
    o.recordingTime = c.recordingTime;
    o.stepUs = static_cast<double>(c.startTsc) * 1e6 / rate + wholeSeconds * 1e6 +
               static_cast<double>(c.microseconds);
    offsets.push_back(o);
  }
  for (ClockOffset &o : offsets) {
    // The reference gets offset 0. A clock stepping to second 101 when 400 ms earlier the
    // reference stepped to 100 is 1000 - 400 = 600 ms ahead.
    const ClockOffset &ref = offsets.front();
    // A clock that reached the same second earlier runs ahead.
    o.offsetMs =
        ((static_cast<double>(o.recordingTime) - static_cast<double>(ref.recordingTime)) * 1e6 -
         (o.stepUs - ref.stepUs)) /
        1000.0;
  }
  return offsets;
}

} // namespace sim
