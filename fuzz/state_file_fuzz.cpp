// Fuzz target of the editor state file: each input is tried as two files, its own bytes and
// the chunk file it describes (described_file.h), each as scenes007.dat in the work folder of a
// temporary host home, in a fresh world whose project 7 has a few clips; an editor object is
// built, which reads it. The target then requires:
//   - of the described file, the channels that follow from what went into it: one per channel
//     chunk ("KVSI", or the older "MCSI") in order, at most four, each holding its own copy of
//     the right clip with the trim-in of that clip (the set-up's), the others empty; one error
//     in the log exactly when the file is damaged (no "FORM" tag, or cut or wrong inside the
//     FORM); reading again gives the documented result and the stored trim-ins;
//   - of any file, at most one error a read, a failed read never without one, and reading
//     again gives the same clips with no copy left behind by the channels it refills;
//   - writing gives the 76-byte file of the channels, which reads back to the same clips;
//   - once the editor is gone, no copy of a clip, no host resource, no open stream and no
//     stray file remains, and the host saw no misuse.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "described_file.h"
#include "fuzz_support.h"
#include "iff.h"
#include "kvartet.h"
#include "world/world.h"

namespace {

constexpr int32_t kProject = 7;
constexpr uint32_t kFormType = iffId("MCLS");
constexpr uint32_t kChunkChannel = iffId("KVSI");
constexpr uint32_t kChunkOldChannel = iffId("MCSI");
constexpr const char *kEditorSource = "src/kvartet";

// The project: ids the seeds use, one with every byte set, and trims that differ from 0 so
// that the set-up's trim-in can be told from a stored one.
const sim::ProjectSpec &project() {
  static const sim::ProjectSpec made = [] {
    sim::ProjectSpec p;
    p.number = kProject;
    auto clip = [](const char *name, uint32_t id, int32_t frames, int32_t in, int32_t out) {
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
  for (const sim::ClipSpec &c : project().clips)
    if (c.id == id)
      return c.trimIn;
  return -1;
}

struct Expected {
  bool result = true;
  int errors = 0;
  std::array<uint32_t, 4> ids{};   // 0 = the channel stays empty
  std::array<int32_t, 4> trimIn{}; // as stored in the file
};

// A channel chunk's data from the input: a clip of the project most of the time, else none or
// any identifier; then the trim-in.
std::vector<uint8_t> channelData(kvfuzz::InputBytes &in, const kvfuzz::ChunkKind &kind) {
  std::vector<uint8_t> data;
  const uint8_t pick = in.byte();
  const std::vector<sim::ClipSpec> &clips = project().clips;
  const uint32_t id = pick % 4 == 0   ? 0
                      : pick % 4 == 3 ? in.word()
                                      : clips[in.byte() % clips.size()].id;
  kvfuzz::putLittle32(data, id);
  if (kind.size == 8)
    kvfuzz::putLittle32(data, in.word());
  return data;
}

// What reading the described file gives, from what went into it.
Expected expectedRead(const kvfuzz::DescribedFile &file) {
  Expected e;
  int channel = 0;
  auto isChannel = [](const kvfuzz::DescribedChunk &c) {
    return c.known && (c.id == kChunkChannel || c.id == kChunkOldChannel);
  };
  const kvfuzz::Walk walk = kvfuzz::walkDescribed(
      file,
      [&](const kvfuzz::DescribedChunk &c) {
        return isChannel(c) && channel < 4 ? c.data.size() : 0;
      },
      [&](const kvfuzz::DescribedChunk &c) {
        if (!isChannel(c) || channel >= 4)
          return;
        const uint32_t clip = kvfuzz::littleEndian32(c.data.data());
        if (clip != 0 && clipTrimIn(clip) >= 0) {
          e.ids[size_t(channel)] = clip;
          e.trimIn[size_t(channel)] =
              c.id == kChunkChannel ? int32_t(kvfuzz::littleEndian32(c.data.data() + 4)) : 0;
        }
        ++channel;
      });
  e.errors = walk == kvfuzz::Walk::Whole ? 0 : 1;
  e.result = walk != kvfuzz::Walk::Failed;
  return e;
}

size_t editorErrors() {
  size_t n = 0;
  for (const sim::LogEntry &entry : sim::world().log.entries()) {
    KVFUZZ_CHECK(entry.level == 4 && entry.source == kEditorSource, "an unexpected log entry");
    ++n;
  }
  return n;
}

// The channels hold copies of the expected clips; trimIn -1 stands for each clip's own trim-in.
void checkChannels(const MultiCamEditor &editor, const std::array<uint32_t, 4> &ids,
                   const std::array<int32_t, 4> *trimIn, const char *when) {
  sim::Media &media = sim::world().media;
  for (int k = 0; k < 4; ++k) {
    const CameraChannel &channel = editor.channels[k];
    const std::string where = std::string(when) + ", channel " + std::to_string(k + 1);
    if (ids[k] == 0) {
      KVFUZZ_CHECK(!channel.loaded() && channel.sceneId == 0, where + " is not empty");
      continue;
    }
    KVFUZZ_CHECK(channel.loaded() && channel.sceneId == ids[k], where + " lacks its clip");
    const sim::AvRecord *copy = media.record(channel.avRecord);
    KVFUZZ_CHECK(copy != nullptr && copy->owner == sim::AvRecord::Owner::Operator,
                 where + " holds no copy of its own");
    KVFUZZ_CHECK(copy->clip >= 0 && media.clips()[size_t(copy->clip)].desc.id == ids[k],
                 where + " holds another clip");
    const int32_t wanted = trimIn != nullptr ? (*trimIn)[k] : clipTrimIn(ids[k]);
    KVFUZZ_CHECK(channel.trimIn == wanted, where + ": trim-in " + std::to_string(channel.trimIn) +
                                               ", expected " + std::to_string(wanted));
  }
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

// The file the editor writes for its channels.
std::vector<uint8_t> writtenFile(const MultiCamEditor &editor) {
  std::vector<uint8_t> out;
  auto big = [&out](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(uint8_t(v >> shift));
  };
  auto little = [&out](uint32_t v) {
    for (int shift = 0; shift <= 24; shift += 8)
      out.push_back(uint8_t(v >> shift));
  };
  big(iffId("FORM"));
  big(68);
  big(kFormType);
  for (const CameraChannel &channel : editor.channels) {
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

// The channels the editor holds: their clips' identifiers, 0 for an empty one.
std::array<uint32_t, 4> heldIds(const MultiCamEditor &editor) {
  std::array<uint32_t, 4> ids{};
  for (size_t k = 0; k < 4; ++k)
    ids[k] = editor.channels[k].loaded() ? editor.channels[k].sceneId : 0;
  return ids;
}

// One file through the editor: set up (which reads it), read again, write, read what was
// written, and nothing left behind. With `exact`, what each read gives is known; without it
// (the input's own bytes), the reads must agree with each other and with the format's rules.
void checkFile(const std::filesystem::path &folder, const std::vector<uint8_t> &bytes,
               const Expected *exact) {
  const std::filesystem::path file = folder / "scenes007.dat";
  sim::world().media.loadProject(project());
  kvfuzz::writeWholeFile(file, bytes.data(), bytes.size());
  const int freeDescriptor = kvfuzz::lowestFreeDescriptor();
  Expected expected;
  {
    std::unique_ptr<MultiCamEditor> editor = buildEditor();
    const size_t setUpErrors = editorErrors();
    KVFUZZ_CHECK(setUpErrors <= 1, "more than one error for one read");
    if (exact != nullptr) {
      expected = *exact;
      KVFUZZ_CHECK(setUpErrors == size_t(expected.errors), "log of the set-up");
    } else {
      expected.errors = int(setUpErrors);
      expected.ids = heldIds(*editor);
    }
    checkChannels(*editor, expected.ids, nullptr, "after the set-up");

    // A second read refills the channels: the old copies go, the stored trim-ins stay.
    sim::world().log.clear();
    const bool result = editor->readEditorState();
    if (exact != nullptr)
      KVFUZZ_CHECK(result == expected.result, "result of the read");
    KVFUZZ_CHECK(result || expected.errors == 1, "a failed read without an error");
    KVFUZZ_CHECK(editorErrors() == size_t(expected.errors), "log of the read");
    if (exact != nullptr)
      checkChannels(*editor, expected.ids, &expected.trimIn, "after reading again");
    else
      KVFUZZ_CHECK(heldIds(*editor) == expected.ids, "reading again gave other clips");
    size_t loaded = 0;
    for (const CameraChannel &channel : editor->channels)
      loaded += channel.loaded() ? 1 : 0;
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
  // The world records every call; a fresh one per file keeps the process from growing, and
  // keeps libFuzzer's leak check quiet (what the input allocated is freed by the input).
  sim::resetWorld();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static kvfuzz::ScratchDir home("state");
  static const std::filesystem::path folder = home.path / "programs" / "kvartet";
  static const bool prepared = [] {
    sim::setHomeEnvironment(home.path.string());
    std::filesystem::create_directories(folder);
    return true;
  }();
  (void)prepared;

  // The input's own bytes as the file, then the file the input describes.
  checkFile(folder, std::vector<uint8_t>(data, data + size), nullptr);
  const kvfuzz::DescribedFile described = kvfuzz::describeFile(
      data, size, kFormType, {{kChunkChannel, 8}, {kChunkOldChannel, 4}}, channelData);
  const Expected expected = expectedRead(described);
  checkFile(folder, described.bytes, &expected);
  return 0;
}
