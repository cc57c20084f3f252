// Fuzz target of the calibration file reader: each input is tried as two files "cameras.dat",
// its own bytes and the chunk file it describes (described_file.h), which readCalibrationFile
// reads into four records (followed by a guard record) and a selected camera, both filled with
// a pattern first. The target requires:
//   - of the described file, the result, records and selected camera that follow from what
//     went into it: one record per "MCCV" chunk in chunk order, at most four, the others
//     untouched; the selected camera only from an "MCAC" value of 0 to 3; one error in the log
//     exactly when the file is damaged (no "FORM" tag, or cut or wrong inside the FORM);
//   - of any file, at most one error, a failed read never without one, nothing written past
//     the fourth record, and the same records when the caller does not ask for the selected
//     camera;
//   - after a full read, that writing the records gives the 184-byte file which reads back
//     to the same records;
//   - no open stream, no stray file and no misuse of the host afterwards.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "described_file.h"
#include "einmessen.h"
#include "fuzz_support.h"
#include "iff.h"
#include "world/world.h"

namespace {

constexpr uint32_t kFormType = iffId("MCCL");
constexpr uint32_t kChunkCamera = iffId("MCCV");
constexpr uint32_t kChunkSelected = iffId("MCAC");
constexpr uint32_t kSelectedUnset = 0xA5A5A5A5u;
constexpr uint8_t kPattern = 0xA5;
constexpr const char *kCalibrationSource = "src/einmessen";

// The caller's room for four records, and one more that the reader must never touch.
struct Records {
  CameraCalibration records[kCameraCount];
  CameraCalibration guard;
  Records() { std::memset(this, kPattern, sizeof *this); }
  bool operator==(const Records &other) const {
    return std::memcmp(this, &other, sizeof *this) == 0;
  }
};
static_assert(sizeof(Records) == 5 * sizeof(CameraCalibration));

struct Outcome {
  bool result = true;
  int errors = 0;
  Records records;
  uint32_t selected = kSelectedUnset;
};

// What reading the described file gives, from what went into it.
Outcome expectedRead(const kvfuzz::DescribedFile &file) {
  Outcome e;
  int read = 0;
  const kvfuzz::Walk walk = kvfuzz::walkDescribed(
      file,
      [&](const kvfuzz::DescribedChunk &c) -> size_t {
        if (!c.known)
          return 0;
        return c.id == kChunkSelected || read < kCameraCount ? c.data.size() : 0;
      },
      [&](const kvfuzz::DescribedChunk &c) {
        if (!c.known)
          return;
        if (c.id == kChunkSelected) {
          const uint32_t value = kvfuzz::littleEndian32(c.data.data());
          if (value <= 3)
            e.selected = value;
        } else if (read < kCameraCount) {
          std::memcpy(&e.records.records[read++], c.data.data(), sizeof(CameraCalibration));
        }
      });
  e.errors = walk == kvfuzz::Walk::Whole ? 0 : 1;
  e.result = walk != kvfuzz::Walk::Failed;
  return e;
}

// A known chunk's data from the input; a selected camera mostly 0 to 3.
std::vector<uint8_t> knownData(kvfuzz::InputBytes &in, const kvfuzz::ChunkKind &kind) {
  if (kind.id != kChunkSelected)
    return in.bytes(kind.size);
  std::vector<uint8_t> data;
  const uint8_t pick = in.byte();
  kvfuzz::putLittle32(data, pick < 0xC0 ? pick % 4 : in.word());
  return data;
}

int calibrationErrors() {
  int n = 0;
  for (const sim::LogEntry &entry : sim::world().log.entries()) {
    KVFUZZ_CHECK(entry.level == 4 && entry.source == kCalibrationSource, "an unexpected log entry");
    ++n;
  }
  sim::world().log.clear();
  return n;
}

Outcome operatorRead(const char *path, bool wantSelected) {
  Outcome o;
  o.result = readCalibrationFile(path, o.records.records, wantSelected ? &o.selected : nullptr);
  o.errors = calibrationErrors();
  return o;
}

std::vector<uint8_t> readWholeFile(const std::filesystem::path &file) {
  std::vector<uint8_t> bytes;
  FILE *in = std::fopen(file.c_str(), "rb");
  if (in == nullptr)
    return bytes;
  uint8_t chunk[256];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(in);
  return bytes;
}

// The file the calibration writes for its records.
std::vector<uint8_t> writtenFile(const CameraCalibration *records, uint32_t selected) {
  std::vector<uint8_t> out;
  auto big = [&out](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(uint8_t(v >> shift));
  };
  big(iffId("FORM"));
  big(176);
  big(kFormType);
  for (int k = 0; k < kCameraCount; ++k) {
    big(kChunkCamera);
    big(32);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&records[k]);
    out.insert(out.end(), bytes, bytes + sizeof records[k]);
  }
  big(kChunkSelected);
  big(4);
  for (int shift = 0; shift <= 24; shift += 8)
    out.push_back(uint8_t(selected >> shift));
  return out;
}

// What the format's rules allow of a read of any file: one error at most, a failed read never
// without one, a selected camera of 0 to 3 or none.
void checkPlausible(const Outcome &o) {
  KVFUZZ_CHECK(o.errors <= 1, "more than one error for one read");
  KVFUZZ_CHECK(o.result || o.errors == 1, "a failed read without an error");
  KVFUZZ_CHECK(o.selected <= 3 || o.selected == kSelectedUnset, "a selected camera past 3");
}

// One file through the reader and the writer. With `exact`, what the read gives is known;
// without it (the input's own bytes), it must be plausible and the same on every read.
void checkFile(const std::string &file, const std::string &copy,
               const std::filesystem::path &scratch, const std::vector<uint8_t> &bytes,
               const Outcome *exact) {
  sim::world().log.clear();
  kvfuzz::writeWholeFile(file, bytes.data(), bytes.size());
  const int freeDescriptor = kvfuzz::lowestFreeDescriptor();

  const Outcome actual = operatorRead(file.c_str(), true);
  const Records untouched;
  KVFUZZ_CHECK(std::memcmp(&actual.records.guard, &untouched.guard, sizeof(CameraCalibration)) == 0,
               "written past the fourth record");
  checkPlausible(actual);
  const Outcome &expected = exact != nullptr ? *exact : actual;
  KVFUZZ_CHECK(actual.result == expected.result, "result of the read");
  KVFUZZ_CHECK(actual.errors == expected.errors, "log of the read");
  KVFUZZ_CHECK(actual.records == expected.records, "records read");
  KVFUZZ_CHECK(actual.selected == expected.selected, "selected camera");

  // Without the selected camera the records come out the same.
  const Outcome withoutSelected = operatorRead(file.c_str(), false);
  KVFUZZ_CHECK(withoutSelected.result == expected.result &&
                   withoutSelected.errors == expected.errors &&
                   withoutSelected.records == expected.records,
               "reading without the selected camera");
  KVFUZZ_CHECK(!readCalibrationFile(file.c_str(), nullptr, nullptr) && calibrationErrors() == 0,
               "reading into no records");

  if (actual.result) {
    const uint32_t selected = actual.selected <= 3 ? actual.selected : 0;
    KVFUZZ_CHECK(writeCalibrationFile(copy.c_str(), actual.records.records, selected) &&
                     calibrationErrors() == 0,
                 "the records could not be written");
    KVFUZZ_CHECK(readWholeFile(copy) == writtenFile(actual.records.records, selected),
                 "the written file");
    const Outcome again = operatorRead(copy.c_str(), true);
    KVFUZZ_CHECK(again.result && again.errors == 0 && again.selected == selected &&
                     std::memcmp(again.records.records, actual.records.records,
                                 sizeof actual.records.records) == 0,
                 "the written file reads back differently");
    std::filesystem::remove(copy);
  }
  KVFUZZ_CHECK(kvfuzz::lowestFreeDescriptor() == freeDescriptor, "a stream was left open");
  std::error_code ec;
  KVFUZZ_CHECK(std::distance(std::filesystem::directory_iterator(scratch, ec),
                             std::filesystem::directory_iterator()) == 1,
               "a stray file in the scratch folder");
  KVFUZZ_CHECK(sim::world().recorder.violations().empty(),
               "the host was misused: " + sim::world().recorder.violations().front());
  // The reader only logs: forgetting the log and the recorded calls keeps the process from
  // growing and libFuzzer's leak check quiet (what the input allocated, the input frees),
  // without the cost of a whole new world per input.
  sim::world().log.clear();
  sim::world().recorder.clearCalls();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static kvfuzz::ScratchDir scratch("calibration");
  static const std::string file = (scratch.path / "cameras.dat").string();
  static const std::string copy = (scratch.path / "copy.dat").string();

  // The input's own bytes as the file, then the file the input describes.
  checkFile(file, copy, scratch.path, std::vector<uint8_t>(data, data + size), nullptr);
  const kvfuzz::DescribedFile described = kvfuzz::describeFile(
      data, size, kFormType, {{kChunkCamera, 32}, {kChunkSelected, 4}}, knownData);
  const Outcome expected = expectedRead(described);
  checkFile(file, copy, scratch.path, described.bytes, &expected);
  return 0;
}
