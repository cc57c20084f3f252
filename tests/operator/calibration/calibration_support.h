// Helpers of the calibration tests: a fresh world and home folder per test, chunk files built
// by hand, and scripted calibration sessions through the statically linked operator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "einmessen.h"
#include "session/calibration_session.h"
#include "world/world.h"

namespace caltest {

using Bytes = std::vector<uint8_t>;

// The shift runs 24, 16, 8, 0, so 176 becomes the bytes 0, 0, 0, 176. The counter must stay
// signed, or the loop would not end.
inline void putBig(Bytes &b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    b.push_back(static_cast<uint8_t>(v >> s));
}
inline void putLittle(Bytes &b, uint32_t v) {
  for (int s = 0; s < 32; s += 8)
    b.push_back(static_cast<uint8_t>(v >> s));
}
// Copies exactly four characters without the terminator, so the id must have at least four.
inline void putId(Bytes &b, const char *id) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(id[i]));
}

// A chunk: id, big-endian size, data, pad byte.
inline Bytes chunk(const char *id, const Bytes &data) {
  Bytes b;
  putId(b, id);
  // The size leaves out the pad byte: five data bytes give size 5 but a chunk of 14 bytes.
  putBig(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1)
    b.push_back(0);
  return b;
}

// Takes the record as it lies in memory, so its fields keep the host's byte order, unlike the
// chunk sizes.
inline Bytes recordBytes(const CameraCalibration &c) {
  Bytes b(sizeof c);
  std::memcpy(b.data(), &c, sizeof c);
  return b;
}

inline Bytes u32Bytes(uint32_t v) {
  Bytes b;
  putLittle(b, v);
  return b;
}

// A FORM of that type around the chunks, its length from their bytes.
inline Bytes form(const char *type, const std::vector<Bytes> &chunks) {
  Bytes body;
  putId(body, type);
  for (const Bytes &c : chunks)
    body.insert(body.end(), c.begin(), c.end());
  Bytes b;
  putId(b, "FORM");
  // Counts the type and the whole chunks with their pad bytes, but not this id and length: one
  // chunk of 32 data bytes gives 4 + 40 = 44.
  putBig(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Each field is shifted by n, so records with different n differ everywhere.
inline CameraCalibration sampleRecord(uint32_t n) {
  CameraCalibration c{};
  c.startTime = 1700000000u + n;
  c.startTsc = 0x0102030405060708ull + n;
  c.recordingTime = 1800000000u + n;
  c.microseconds = 123456u + n;
  c.receiveTsc = 0x1112131415161718ull + n;
  c.receiveLatency = 1250u + n;
  return c;
}

// Compares raw bytes, any padding included, so both records should start out zeroed.
inline bool sameRecord(const CameraCalibration &a, const CameraCalibration &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

inline size_t errorCount(const char *source = KV_SOURCE_CALIBRATION) {
  size_t n = 0;
  for (const auto &e : sim::world().log.entries())
    if (e.level == LOG_ERROR && e.source == source)
      ++n;
  return n;
}

class CalibrationTest : public ::testing::Test {
protected:
  std::filesystem::path base;
  std::filesystem::path home;
  sim::CalibrationOptions options;

  // Some tests call TearDown and SetUp again for each case. The counter then gives a new folder,
  // but cameras, script and hooks in the options carry over.
  void SetUp() override {
    sim::resetWorld();
    static int counter = 0;
    base = std::filesystem::temp_directory_path() /
           ("kvcal-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(base);
    home = base / "home";
    // The host's home has its programs folder; the operator makes its own folder below it.
    std::filesystem::create_directories(home / "programs");
    sim::setHomeEnvironment(home.string());
    options.entry = [](int16_t command, int16_t subcommand, uint32_t value) {
      OperatorRequest request{command, subcommand, value};
      return OperatorEntry(&request);
    };
    options.home = home.string();
    options.out = (base / "out").string();
  }

  void TearDown() override {
    sim::resetWorld();
    // With an error code the removal reports failure without throwing out of the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }

  std::filesystem::path calibrationFile() const {
    return home / "programs" / "kvartet" / "cameras.dat";
  }

  // A file that cannot be opened gives no bytes, so check the size before reading at fixed
  // offsets.
  Bytes readFile(const std::filesystem::path &p) const {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void writeFile(const std::filesystem::path &p, const Bytes &bytes) const {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream o(p, std::ios::binary);
    o.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }

  sim::SessionResult session;
  // Does not reset the world, so a second run adds to the same log and draws. It also overwrites
  // the session that earlier references point to.
  const sim::SessionResult &run(const std::string &script) {
    options.script = sim::parseScript(script, "script");
    session = sim::runCalibrationSession(options);
    // Checks only that the session itself ran; the operator's result is left to the test.
    EXPECT_FALSE(session.failed) << session.failure;
    return session;
  }
};

} // namespace caltest
