// Fuzz target of the editor state file: the input becomes scenes007.dat in the work folder of
// a temporary host home, in a fresh world whose project 7 has a few clips, and an editor
// object is built, which reads it. The target then requires:
//   - the channels the reference reader expects, each holding its own copy of the right clip
//     with the trim-in of that clip (the set-up's), and the others empty;
//   - one error in the log exactly when the file is damaged (no "FORM" tag, or a failure
//     inside the FORM), nothing else;
//   - reading again gives the documented result, the same clips with the stored trim-in, and
//     no copy left behind by the channels it refills;
//   - writing gives the 76-byte file of the channels, which reads back to the same clips;
//   - once the editor is gone, no copy of a clip, no host resource, no open stream and no
//     stray file remains, and the host saw no misuse.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "iff.h"
#include "kvartet.h"
#include "session/session.h"
#include "world/world.h"

namespace {

constexpr int32_t kProject = 7;
constexpr uint32_t kFormType = iffId("MCLS");
constexpr uint32_t kChunkChannel = iffId("KVSI");
constexpr uint32_t kChunkOldChannel = iffId("MCSI");
constexpr const char* kEditorSource = "src/kvartet";

// The project: ids the seeds use, one with every byte set, and trims that differ from 0 so
// that the set-up's trim-in can be told from a stored one.
const sim::ProjectSpec& project() {
  static const sim::ProjectSpec made = [] {
    sim::ProjectSpec p;
    p.number = kProject;
    auto clip = [](const char* name, uint32_t id, int32_t frames, int32_t in, int32_t out) {
      sim::ClipSpec c;
      c.name = name;
      c.id = id;
      c.frames = frames;
      c.trimIn = in;
      c.trimOut = out;
      return c;
    };
    p.clips = {clip("Cam A", 101, 300, 0, -1), clip("Cam B", 102, 400, 25, 350),
               clip("Cam C", 103, 250, 7, 200), clip("Cam D", 0xFEDCBA98u, 500, 100, 499)};
    return p;
  }();
  return made;
}

// The trim-in of the project clip of an id; -1 = no such clip.
int32_t clipTrimIn(uint32_t id) {
  for (const sim::ClipSpec& c : project().clips)
    if (c.id == id) return c.trimIn;
  return -1;
}

struct Expected {
  bool result = true;
  int errors = 0;
  std::array<uint32_t, 4> ids{};   // 0 = the channel stays empty
  std::array<int32_t, 4> trimIn{}; // as stored in the file
};

// The reader's contract, on the bytes of a file (seeks may pass its end).
Expected expectedRead(const uint8_t* data, size_t size) {
  Expected e;
  kvfuzz::ModelStream stream(data, size, true);
  uint8_t tag[4];
  if (!stream.read(tag, sizeof tag) || !kvfuzz::hasFormTag(tag, 4)) {
    e.errors = 1;
    return e;
  }
  try {
    kvfuzz::ModelForm form(stream, kFormType);
    int channel = 0;
    while (form.hasMoreChunks()) {
      uint32_t id = 0, ckSize = 0;
      form.readChunkHeader(id, ckSize);
      const bool known = id == kChunkChannel || id == kChunkOldChannel;
      if (!known || channel >= 4) {
        form.skipChunk(ckSize);
        continue;
      }
      uint8_t payload[8] = {};
      form.readBytes(payload, id == kChunkChannel ? 8 : 4);
      const uint32_t clip = kvfuzz::littleEndian32(payload);
      if (clip != 0 && clipTrimIn(clip) >= 0) {
        e.ids[channel] = clip;
        e.trimIn[channel] = int32_t(kvfuzz::littleEndian32(payload + 4));
      }
      ++channel;
    }
  } catch (const kvfuzz::ModelError&) {
    e.result = false;
    e.errors = 1;
  }
  return e;
}

size_t editorErrors() {
  size_t n = 0;
  for (const sim::LogEntry& entry : sim::world().log.entries()) {
    KVFUZZ_CHECK(entry.level == 4 && entry.source == kEditorSource, "an unexpected log entry");
    ++n;
  }
  return n;
}

// The channels hold copies of the expected clips; trimIn -1 stands for each clip's own trim-in.
void checkChannels(const MultiCamEditor& editor, const std::array<uint32_t, 4>& ids,
                   const std::array<int32_t, 4>* trimIn, const char* when) {
  sim::Media& media = sim::world().media;
  for (int k = 0; k < 4; ++k) {
    const CameraChannel& channel = editor.channels[k];
    const std::string where = std::string(when) + ", channel " + std::to_string(k + 1);
    if (ids[k] == 0) {
      KVFUZZ_CHECK(!channel.loaded() && channel.sceneId == 0, where + " is not empty");
      continue;
    }
    KVFUZZ_CHECK(channel.loaded() && channel.sceneId == ids[k], where + " lacks its clip");
    const sim::AvRecord* copy = media.record(channel.avRecord);
    KVFUZZ_CHECK(copy != nullptr && copy->owner == sim::AvRecord::Owner::Operator,
                 where + " holds no copy of its own");
    KVFUZZ_CHECK(copy->clip >= 0 && media.clips()[size_t(copy->clip)].desc.id == ids[k],
                 where + " holds another clip");
    const int32_t wanted = trimIn != nullptr ? (*trimIn)[k] : clipTrimIn(ids[k]);
    KVFUZZ_CHECK(channel.trimIn == wanted, where + ": trim-in " + std::to_string(channel.trimIn) +
                                               ", expected " + std::to_string(wanted));
  }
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

// The file the editor writes for its channels.
std::vector<uint8_t> writtenFile(const MultiCamEditor& editor) {
  std::vector<uint8_t> out;
  auto big = [&out](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
  };
  auto little = [&out](uint32_t v) {
    for (int shift = 0; shift <= 24; shift += 8) out.push_back(uint8_t(v >> shift));
  };
  big(iffId("FORM"));
  big(68);
  big(kFormType);
  for (const CameraChannel& channel : editor.channels) {
    big(kChunkChannel);
    big(8);
    little(channel.loaded() ? channel.sceneId : 0);
    little(channel.loaded() ? uint32_t(channel.trimIn) : 0);
  }
  return out;
}

std::unique_ptr<MultiCamEditor> buildEditor() {
  try {
    return std::make_unique<MultiCamEditor>();
  } catch (...) {
    kvfuzz::fail("the editor could not be built");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kvfuzz::ScratchDir home("state");
  static const std::filesystem::path folder = home.path / "programs" / "kvartet";
  static const std::filesystem::path file = folder / "scenes007.dat";
  static const bool prepared = [] {
    sim::setHomeEnvironment(home.path.string());
    std::filesystem::create_directories(folder);
    return true;
  }();
  (void)prepared;

  // Every input ends with sim::resetWorld(), so this one starts in a fresh world.
  sim::world().media.loadProject(project());
  kvfuzz::writeWholeFile(file, data, size);
  const int freeDescriptor = kvfuzz::lowestFreeDescriptor();
  const Expected expected = expectedRead(data, size);

  {
    std::unique_ptr<MultiCamEditor> editor = buildEditor();
    KVFUZZ_CHECK(editorErrors() == size_t(expected.errors), "log of the set-up");
    checkChannels(*editor, expected.ids, nullptr, "after the set-up");

    // A second read refills the channels: the old copies go, the stored trim-ins stay.
    sim::world().log.clear();
    KVFUZZ_CHECK(editor->readEditorState() == expected.result, "result of the read");
    KVFUZZ_CHECK(editorErrors() == size_t(expected.errors), "log of the read");
    checkChannels(*editor, expected.ids, &expected.trimIn, "after reading again");
    size_t loaded = 0;
    for (const CameraChannel& channel : editor->channels) loaded += channel.loaded() ? 1 : 0;
    KVFUZZ_CHECK(sim::world().media.operatorRecords().size() == loaded, "a copy left behind");

    KVFUZZ_CHECK(editor->writeEditorState(), "the state could not be written");
    KVFUZZ_CHECK(readWholeFile(file) == writtenFile(*editor), "the written file");
  }
  KVFUZZ_CHECK(sim::world().media.operatorRecords().empty(), "a copy outlived the editor");

  // What was written restores the same clips, without a word in the log.
  sim::world().log.clear();
  {
    std::unique_ptr<MultiCamEditor> editor = buildEditor();
    KVFUZZ_CHECK(editorErrors() == 0, "log of reading the written file");
    checkChannels(*editor, expected.ids, nullptr, "after reading the written file");
  }
  KVFUZZ_CHECK(sim::world().media.operatorRecords().empty(), "a copy outlived the editor");
  KVFUZZ_CHECK(kvfuzz::lowestFreeDescriptor() == freeDescriptor, "a stream was left open");
  std::error_code ec;
  KVFUZZ_CHECK(std::distance(std::filesystem::directory_iterator(folder, ec),
                             std::filesystem::directory_iterator()) == 1,
               "a stray file in the work folder");
  KVFUZZ_CHECK(sim::world().recorder.live().empty(), "a host resource outlived the editor");
  KVFUZZ_CHECK(sim::world().recorder.violations().empty(),
               "the host was misused: " + sim::world().recorder.violations().front());
  // The world records every call; a fresh one per input keeps the process from growing, and
  // keeps libFuzzer's leak check quiet (what the input allocated is freed by the input).
  sim::resetWorld();
  return 0;
}
