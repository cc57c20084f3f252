// Fuzz target of the calibration file reader: the input is a file "cameras.dat" that
// readCalibrationFile reads into four records (followed by a guard record) and a selected
// camera, both filled with a pattern first. The target requires:
//   - the result, the records and the selected camera that the reference reader expects: one
//     record per "MCCV" chunk in chunk order, at most four, the others untouched; the
//     selected camera only from an "MCAC" value of 0 to 3;
//   - nothing written past the fourth record, one error in the log exactly when the file is
//     damaged, and the same records when the caller does not ask for the selected camera;
//   - after a full read, that writing the records gives the 184-byte file which reads back
//     to the same records;
//   - no open stream, no stray file and no misuse of the host afterwards.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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
constexpr const char* kCalibrationSource = "src/einmessen";

// The caller's room for four records, and one more that the reader must never touch.
struct Records {
  CameraCalibration records[kCameraCount];
  CameraCalibration guard;
  Records() { std::memset(this, kPattern, sizeof *this); }
  bool operator==(const Records& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
};
static_assert(sizeof(Records) == 5 * sizeof(CameraCalibration));

struct Outcome {
  bool result = true;
  int errors = 0;
  Records records;
  uint32_t selected = kSelectedUnset;
};

// The reader's contract, on the bytes of a file (seeks may pass its end).
Outcome expectedRead(const uint8_t* data, size_t size) {
  Outcome e;
  kvfuzz::ModelStream stream(data, size, true);
  uint8_t tag[4];
  if (!stream.read(tag, sizeof tag) || !kvfuzz::hasFormTag(tag, 4)) {
    e.errors = 1;
    return e;
  }
  try {
    kvfuzz::ModelForm form(stream, kFormType);
    int read = 0;
    while (form.hasMoreChunks()) {
      uint32_t id = 0, ckSize = 0;
      form.readChunkHeader(id, ckSize);
      if (id == kChunkSelected) {
        uint8_t value[4];
        form.readBytes(value, sizeof value);
        if (kvfuzz::littleEndian32(value) <= 3) e.selected = kvfuzz::littleEndian32(value);
      } else if (id == kChunkCamera && read < kCameraCount) {
        uint8_t record[sizeof(CameraCalibration)];
        form.readBytes(record, sizeof record);
        std::memcpy(&e.records.records[read++], record, sizeof record);
      } else {
        form.skipChunk(ckSize);
      }
    }
  } catch (const kvfuzz::ModelError&) {
    e.result = false;
    e.errors = 1;
  }
  return e;
}

int calibrationErrors() {
  int n = 0;
  for (const sim::LogEntry& entry : sim::world().log.entries()) {
    KVFUZZ_CHECK(entry.level == 4 && entry.source == kCalibrationSource, "an unexpected log entry");
    ++n;
  }
  sim::world().log.clear();
  return n;
}

Outcome operatorRead(const char* path, bool wantSelected) {
  Outcome o;
  o.result = readCalibrationFile(path, o.records.records, wantSelected ? &o.selected : nullptr);
  o.errors = calibrationErrors();
  return o;
}

std::vector<uint8_t> readWholeFile(const std::filesystem::path& file) {
  std::vector<uint8_t> bytes;
  FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return bytes;
  uint8_t chunk[256];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(in);
  return bytes;
}

// The file the calibration writes for its records.
std::vector<uint8_t> writtenFile(const CameraCalibration* records, uint32_t selected) {
  std::vector<uint8_t> out;
  auto big = [&out](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
  };
  big(iffId("FORM"));
  big(176);
  big(kFormType);
  for (int k = 0; k < kCameraCount; ++k) {
    big(kChunkCamera);
    big(32);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&records[k]);
    out.insert(out.end(), bytes, bytes + sizeof records[k]);
  }
  big(kChunkSelected);
  big(4);
  for (int shift = 0; shift <= 24; shift += 8) out.push_back(uint8_t(selected >> shift));
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kvfuzz::ScratchDir scratch("calibration");
  static const std::string file = (scratch.path / "cameras.dat").string();
  static const std::string copy = (scratch.path / "copy.dat").string();

  sim::world().log.clear();
  kvfuzz::writeWholeFile(file, data, size);
  const int freeDescriptor = kvfuzz::lowestFreeDescriptor();
  const Outcome expected = expectedRead(data, size);

  const Outcome actual = operatorRead(file.c_str(), true);
  KVFUZZ_CHECK(std::memcmp(&actual.records.guard, &expected.records.guard, sizeof(CameraCalibration)) == 0,
               "written past the fourth record");
  KVFUZZ_CHECK(actual.result == expected.result, "result of the read");
  KVFUZZ_CHECK(actual.errors == expected.errors, "log of the read");
  KVFUZZ_CHECK(actual.records == expected.records, "records read");
  KVFUZZ_CHECK(actual.selected == expected.selected, "selected camera");

  // Without the selected camera the records come out the same.
  const Outcome withoutSelected = operatorRead(file.c_str(), false);
  KVFUZZ_CHECK(withoutSelected.result == expected.result && withoutSelected.errors == expected.errors &&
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
  KVFUZZ_CHECK(std::distance(std::filesystem::directory_iterator(scratch.path, ec),
                             std::filesystem::directory_iterator()) == 1,
               "a stray file in the scratch folder");
  KVFUZZ_CHECK(sim::world().recorder.violations().empty(),
               "the host was misused: " + sim::world().recorder.violations().front());
  // The reader only logs: forgetting the log and the recorded calls keeps the process from
  // growing and libFuzzer's leak check quiet (what the input allocated, the input frees),
  // without the cost of a whole new world per input.
  sim::world().log.clear();
  sim::world().recorder.clearCalls();
  return 0;
}
