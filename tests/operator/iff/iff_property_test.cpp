// Properties over generated chunk files: what is written reads back identically, and every
// truncation of a file either reads a prefix of its chunks or fails with a reading text.
#include "iff_test_support.h"

#include <random>
#include <set>

namespace {

const std::set<std::string> kReadingTexts = {"IFF_Form() read length failed?",
                                             "IFF_Form() read id failed?",
                                             "ReadChunkHeader() ftell() failed?",
                                             "ReadChunkHeader() readlong(ckID) failed?",
                                             "ReadChunkHeader() readlong(ckSize) failed?",
                                             "SkipChunk() fseek() failed?",
                                             "ReadBytes() failed?"};

struct Sample {
  uint32_t type;
  std::vector<Chunk> chunks;
  uint64_t readMask; // which chunks the reader reads rather than skips
};

Sample generate(std::mt19937 &random) {
  auto id = [&] {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
      value = (value << 8) | uint32_t(' ' + random() % 95);
    return value;
  };
  Sample sample{id(), {}, (uint64_t(random()) << 32) | random()};
  const unsigned count = random() % 9;
  for (unsigned i = 0; i < count; ++i) {
    // Small sizes, where the pad byte and the end-of-FORM test matter, come often.
    const size_t size = random() % 2 ? random() % 4 : random() % 40;
    Chunk chunk{id(), Bytes(size)};
    for (uint8_t &b : chunk.data)
      b = uint8_t(random());
    sample.chunks.push_back(std::move(chunk));
  }
  return sample;
}

// What the reader gives back: a skipped chunk keeps its id and size, its data are zero.
std::vector<Chunk> asRead(const Sample &sample) {
  std::vector<Chunk> expected = sample.chunks;
  for (size_t i = 0; i < expected.size(); ++i)
    if (!((sample.readMask >> (i % 64)) & 1))
      expected[i].data.assign(expected[i].data.size(), 0);
  return expected;
}

TEST(IffProperty, WrittenChunksReadBackAndTruncationsFailCleanly) {
  ScratchDir dir;
  const std::string path = dir.file("sample.iff");
  const std::string cutPath = dir.file("cut.iff");
  std::mt19937 random(20240611u);
  for (int round = 0; round < 60; ++round) {
    const Sample sample = generate(random);
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    writeForm(f, sample.type, sample.chunks);
    std::fclose(f);
    const Bytes file = readAll(path);
    ASSERT_EQ(file, formBytes(sample.type, sample.chunks)) << "round " << round;
    const std::vector<Chunk> expected = asRead(sample);
    ASSERT_EQ(readFormFile(path, sample.type, sample.readMask), expected) << "round " << round;

    // Every cut after the "FORM" tag, which the caller checks before the reader starts.
    for (size_t cut = 4; cut < file.size(); ++cut) {
      writeAll(cutPath, Bytes(file.begin(), file.begin() + cut));
      std::vector<Chunk> got;
      const std::string text =
          thrownText([&] { got = readFormFile(cutPath, sample.type, sample.readMask); });
      if (!text.empty()) {
        EXPECT_TRUE(kReadingTexts.count(text)) << text << ", round " << round << " cut " << cut;
        continue;
      }
      ASSERT_LE(got.size(), expected.size()) << "round " << round << " cut " << cut;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()))
          << "round " << round << " cut " << cut;
    }
  }
}

} // namespace
