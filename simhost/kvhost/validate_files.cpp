// The validator's checks of the operator's two files: hostile files of every kind given to the
// readers, and save-load-save round trips.
#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "session/calibration_session.h"
#include "validate.h"
#include "world/world.h"

namespace kvhost::validate {

namespace {

uint32_t littleEndian(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// One hostile file and what the reader must make of it.
struct Hostile {
  std::string label;
  std::vector<uint8_t> bytes;
  // Results the run may end with; the log's error count for each.
  std::optional<int32_t> result;
  std::optional<size_t> errors;
  std::optional<std::vector<int64_t>> lookups; // state file: the clip ids looked up, in order
};

std::vector<uint8_t> randomFile(uint32_t seed, size_t size, const char *formType) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t &b : bytes) {
    b = static_cast<uint8_t>(random());
  }
  // The first file is noise throughout; the others pass the tag check, and the last also the
  // form type, so the chunk loop meets the noise.
  if (seed % 3 != 0) {
    std::memcpy(bytes.data(), "FORM", 4);
  }
  if (seed % 3 == 2) {
    const uint32_t length = static_cast<uint32_t>(size - 8);
    const uint8_t be[4] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                           static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    std::memcpy(bytes.data() + 4, be, 4);
    std::memcpy(bytes.data() + 8, formType, 4);
  }
  return bytes;
}

// Several values for a byte: the extremes, single flipped bits, neighbours.
std::vector<uint8_t> changedValues(uint8_t original, bool many) {
  const uint8_t candidates[] = {0x00,
                                0xFF,
                                static_cast<uint8_t>(original ^ 0x01),
                                static_cast<uint8_t>(original ^ 0x80),
                                static_cast<uint8_t>(original ^ 0x10),
                                0x7F,
                                0x41,
                                static_cast<uint8_t>(original + 1)};
  const size_t count = many ? std::size(candidates) : 4;
  std::vector<uint8_t> values;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t v = candidates[i];
    if (v != original && std::find(values.begin(), values.end(), v) == values.end()) {
      values.push_back(v);
    }
  }
  return values;
}

std::vector<int64_t> lookups() {
  std::vector<int64_t> ids;
  for (const sim::Call &c : sim::world().recorder.calls("mainGetAVRecordFromId")) {
    ids.push_back(c.args.empty() ? -1 : c.args.front());
  }
  return ids;
}

std::string idsText(const std::vector<int64_t> &ids) {
  std::string text = "{";
  for (int64_t id : ids) {
    text += (text.size() > 1 ? ", " : "") + std::to_string(id);
  }
  return text + "}";
}

// Runs every hostile file through a session that opens the tool and cancels.
using CancelSession = sim::SessionResult (*)(Context &, const std::filesystem::path &home);

std::string runHostile(Context &context, const std::vector<Hostile> &cases,
                       const std::filesystem::path &file, const std::filesystem::path &home,
                       CancelSession session) {
  for (const Hostile &h : cases) {
    freshWorld();
    writeBytes(file, h.bytes);
    const sim::SessionResult s = session(context, home);
    auto fail = [&](const std::string &why) { throw TestFailure(h.label + ": " + why); };
    if (s.failed && s.failure.find("exception left") != std::string::npos) {
      fail(s.failure);
    }
    if (s.result != 0 && s.result != -1) {
      fail("result " + std::to_string(s.result));
    }
    if (h.result && s.result != *h.result) {
      fail("result " + std::to_string(s.result) + ", not " + std::to_string(*h.result));
    }
    const size_t errors = sim::world().log.count(4);
    if (h.errors && errors != *h.errors) {
      fail(std::to_string(errors) + " errors logged, not " + std::to_string(*h.errors));
    }
    if (h.lookups && lookups() != *h.lookups) {
      fail("clips looked up " + idsText(lookups()) + ", not " + idsText(*h.lookups));
    }
    const std::string released = releasedProblem();
    if (!released.empty()) {
      fail(released);
    }
    if (readBytes(file) != h.bytes) {
      fail("the file was changed by a run that did not confirm");
    }
  }
  return "";
}

sim::SessionResult cancelEditor(Context &context, const std::filesystem::path &home) {
  return editorSession(context, "click cancel\n", home);
}

sim::SessionResult cancelCalibration(Context &context, const std::filesystem::path &home) {
  return calibrationSession(context, "click cancel\n", home);
}

std::vector<uint8_t> goodStateFile(Context &context, const std::filesystem::path &home,
                                   const std::string &choose) {
  freshWorld();
  const sim::SessionResult s = editorSession(context, choose + "click ok\nanswer yes\n", home);
  require(!s.failed && s.result == 0, "the session that saves the state fails: " + s.failure);
  const std::vector<uint8_t> bytes = readBytes(stateFilePath(home, 7));
  require(isCompleteStateFile(bytes), "the confirmed editor leaves no complete state file");
  return bytes;
}

std::vector<uint8_t> goodCalibrationFile(Context &context, const std::filesystem::path &home) {
  freshWorld();
  const sim::SessionResult s = calibrationSession(context, calibrationScript(), home);
  require(!s.failed && s.result == 0, "the calibration that saves the file fails: " + s.failure);
  const std::vector<uint8_t> bytes = readBytes(calibrationFilePath(home));
  require(isCompleteCalibrationFile(bytes), "the calibration leaves no complete file");
  return bytes;
}

} // namespace

std::string testHostileStateFile(Context &context) {
  loadPlugin(context);
  const std::filesystem::path home = freshFolder(context, "home");
  const std::vector<uint8_t> good = goodStateFile(context, home, chooseAllScript());
  std::vector<int64_t> ids;
  for (size_t k = 0; k < 4; ++k) {
    ids.push_back(littleEndian(good, 20 + 16 * k));
  }
  require(std::find(ids.begin(), ids.end(), 0) == ids.end(),
          "the saved state names no clip for some camera");

  std::vector<Hostile> cases;
  for (uint32_t seed = 0; seed < 3; ++seed) {
    Hostile h{"random file " + std::to_string(seed + 1), randomFile(seed, 1 << 20, "MCLS"), 0,
              std::nullopt, std::nullopt};
    if (seed == 0) {
      h.errors = 1; // no "FORM": logged, nothing read
      h.lookups = std::vector<int64_t>{};
    }
    cases.push_back(std::move(h));
  }
  // Every truncation: the channels whose chunk is whole are read, anything short of the whole
  // FORM is one error.
  for (size_t length = 0; length < good.size(); ++length) {
    std::vector<int64_t> read;
    for (size_t k = 0; k < 4; ++k) {
      if (28 + 16 * k <= length) {
        read.push_back(ids[k]);
      }
    }
    cases.push_back({"cut to " + std::to_string(length) + " bytes",
                     std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(length)),
                     0, size_t{1}, read});
  }
  // Every byte changed: a clip id or trim-in is plain data; a header byte may make the file
  // anything, but never more than one error.
  size_t changes = 0;
  for (size_t at = 0; at < good.size(); ++at) {
    for (uint8_t value : changedValues(good[at], true)) {
      std::vector<uint8_t> bytes = good;
      bytes[at] = value;
      Hostile h{"byte " + std::to_string(at) + " = " + std::to_string(value), bytes, 0,
                std::nullopt, std::nullopt};
      const bool payload = at >= 12 && (at - 12) % 16 >= 8;
      if (at < 4) {
        h.errors = 1;
        h.lookups = std::vector<int64_t>{};
      } else if (payload) {
        h.errors = 0;
        std::vector<int64_t> expected;
        for (size_t k = 0; k < 4; ++k) {
          const uint32_t id = littleEndian(bytes, 20 + 16 * k);
          if (id != 0) {
            expected.push_back(id);
          }
        }
        h.lookups = expected;
      }
      cases.push_back(std::move(h));
      ++changes;
    }
  }
  runHostile(context, cases, stateFilePath(home, 7), home, cancelEditor);
  // The errors-at-most-one rule for the damaged headers.
  return "3 random files of 1 MB, " + std::to_string(good.size()) + " truncations, " +
         std::to_string(changes) + " byte changes";
}

std::string testHostileCalibrationFile(Context &context) {
  if (!kHasCalibration) {
    throw TestSkipped("the Windows build has no calibration");
  }
  loadPlugin(context);
  const std::filesystem::path home = freshFolder(context, "home");
  const std::vector<uint8_t> good = goodCalibrationFile(context, home);

  std::vector<Hostile> cases;
  for (uint32_t seed = 0; seed < 3; ++seed) {
    Hostile h{"random file " + std::to_string(seed + 1), randomFile(seed, 1 << 20, "MCCL"),
              std::nullopt, std::nullopt, std::nullopt};
    if (seed == 0) {
      h.result = 0; // no "FORM": logged and taken as no file
      h.errors = 1;
    }
    cases.push_back(std::move(h));
  }
  // Every truncation: shorter than the tag is logged and ignored; anything else short of the
  // whole FORM keeps the window closed, with the reader's, the panel's and the run's error.
  for (size_t length = 0; length < good.size(); ++length) {
    const bool tagless = length < 4;
    cases.push_back({"cut to " + std::to_string(length) + " bytes",
                     std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(length)),
                     tagless ? 0 : -1, tagless ? size_t{1} : size_t{3}, std::nullopt});
  }
  size_t changes = 0;
  for (size_t at = 0; at < good.size(); ++at) {
    for (uint8_t value : changedValues(good[at], false)) {
      std::vector<uint8_t> bytes = good;
      bytes[at] = value;
      Hostile h{"byte " + std::to_string(at) + " = " + std::to_string(value), bytes, std::nullopt,
                std::nullopt, std::nullopt};
      const bool recordPayload = at >= 12 && at < 172 && (at - 12) % 40 >= 8;
      const bool selectedPayload = at >= 180;
      if (at < 4) {
        h.result = 0;
        h.errors = 1;
      } else if (recordPayload || selectedPayload) {
        h.result = 0;
        h.errors = 0;
      }
      cases.push_back(std::move(h));
      ++changes;
    }
  }
  runHostile(context, cases, calibrationFilePath(home), home, cancelCalibration);
  // A damaged header either opens the window without an error or keeps it closed with three.
  return "3 random files of 1 MB, " + std::to_string(good.size()) + " truncations, " +
         std::to_string(changes) + " byte changes";
}

std::string testSaveLoadSave(Context &context) {
  loadPlugin(context);
  std::vector<std::string> done;
  // Editor state: all four cameras, and camera 2 left empty.
  const std::string withoutCamera2 = "click camera1\nclick choose\nchoose \"Stage left\"\n"
                                     "click camera3\nclick choose\nchoose Audience\n"
                                     "click camera4\nclick choose\nchoose \"Close up\"\n"
                                     "click camera1\n";
  int variant = 0;
  for (const std::string &choose : {chooseAllScript(), withoutCamera2}) {
    const std::filesystem::path home = freshFolder(context, "home" + std::to_string(++variant));
    const std::vector<uint8_t> first = goodStateFile(context, home, choose);
    freshWorld();
    const sim::SessionResult s = editorSession(context, "click ok\nanswer yes\n", home);
    require(!s.failed && s.result == 0, "the editor that loads and saves fails: " + s.failure);
    require(readBytes(stateFilePath(home, 7)) == first,
            "state file variant " + std::to_string(variant) +
                ": loading and saving again changes its bytes");
  }
  done.push_back("state file");
  if (kHasCalibration) {
    const std::filesystem::path home = freshFolder(context, "calibration");
    const std::vector<uint8_t> first = goodCalibrationFile(context, home);
    freshWorld();
    const sim::SessionResult s = calibrationSession(context, "click ok\n", home);
    require(!s.failed && s.result == 0, "the calibration that loads and saves fails: " + s.failure);
    require(readBytes(calibrationFilePath(home)) == first,
            "calibration file: loading and saving again changes its bytes");
    done.push_back("calibration file");
  }
  std::string text;
  for (const std::string &d : done) {
    text += (text.empty() ? "" : ", ") + d;
  }
  return text;
}

} // namespace kvhost::validate
