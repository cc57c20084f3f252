// The chunk file reader and writer: layout, reading, finalizing, and every failure text.
#include "iff_test_support.h"

#include <climits>
#include <cstring>

#ifdef __GLIBC__
#include <sys/types.h>
#endif

namespace {

static_assert(iffId("FORM") == 0x464F524Du);
static_assert(iffId("MCLS") == 0x4D434C53u);

const uint32_t kTest = iffId("TEST");

// A stream written to a scratch file and read back whole.
class IffFile : public ::testing::Test {
protected:
  std::string path() const { return scratch.file("form.iff"); }
  FILE *create() {
    FILE *f = std::fopen(path().c_str(), "wb");
    EXPECT_NE(f, nullptr);
    return f;
  }
  // Opens `bytes` for reading, positioned after the "FORM" tag as the callers leave it.
  FILE *openAfterTag(const Bytes &bytes) {
    writeAll(path(), bytes);
    FILE *f = std::fopen(path().c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr)
      std::fseek(f, 4, SEEK_SET);
    return f;
  }
  ScratchDir scratch;
};

TEST(IffError, KeepsTextsUpTo63Characters) {
  const std::string longest(63, 'x');
  EXPECT_STREQ(IFF_Error(longest.c_str()).message, longest.c_str());
  for (size_t length : {64u, 65u, 200u})
    EXPECT_STREQ(IFF_Error(std::string(length, 'y').c_str()).message, "") << length;
  EXPECT_STREQ(IFF_Error(nullptr).message, "");
  IFF_Error copy = IFF_Error("ReadBytes() failed?");
  EXPECT_STREQ(copy.message, "ReadBytes() failed?");
}

TEST_F(IffFile, WritesBigEndianHeadersAndPadsOddChunks) {
  FILE *f = create();
  {
    IFF_Form form(f, "wb", kTest);
    EXPECT_EQ(form.formLength, 4);
    const uint8_t odd[] = {1, 2, 3};
    const uint8_t even[] = {4, 5};
    form.WriteChunk(iffId("ODD1"), 3, odd);
    form.WriteChunk(iffId("EVEN"), 2, even);
    // An empty chunk: its header is written and counted, then the empty data record fails.
    const uint8_t none[1] = {0};
    EXPECT_EQ(thrownText([&] { form.WriteChunk(iffId("NONE"), 0, none); }), "WriteBytes() failed?");
    form.WriteLong(0x01020304u);
    form.WriteShort(0xABCDEFu);
    EXPECT_EQ(form.formLength, 4 + 12 + 10 + 8 + 4 + 2);
    form.Finalize();
    EXPECT_EQ(form.file, nullptr);
  }
  ASSERT_EQ(std::fclose(f), 0);
  const Bytes expected = {
      'F', 'O', 'R', 'M', 0,    0,   0, 40, 'T', 'E', 'S', 'T', //
      'O', 'D', 'D', '1', 0,    0,   0, 3,  1,   2,   3,   0,   // pad counted, not in ckSize
      'E', 'V', 'E', 'N', 0,    0,   0, 2,  4,   5,             //
      'N', 'O', 'N', 'E', 0,    0,   0, 0,                      //
      1,   2,   3,   4,   0xCD, 0xEF};                          // long, low half of the short
  EXPECT_EQ(readAll(path()), expected);
}

TEST_F(IffFile, ReadsPadByteOnlyWhenSkipping) {
  const Bytes file = formBytes(kTest, {{iffId("ODD1"), {7, 8, 9}}, {iffId("NEXT"), {1, 2}}});
  // ReadBytes of ckSize bytes leaves the stream on the pad byte.
  {
    FILE *f = openAfterTag(file);
    IFF_Form form(f, "rb", kTest);
    EXPECT_EQ(form.lengthPos, 4);
    EXPECT_EQ(form.formLength, int32_t(file.size() - 8));
    ChunkHeader header{};
    ASSERT_TRUE(form.HasMoreChunks());
    form.ReadChunkHeader(header);
    EXPECT_EQ(header.ckID, iffId("ODD1"));
    EXPECT_EQ(header.ckSize, 3u);
    uint8_t data[3];
    form.ReadBytes(data, 3);
    EXPECT_EQ(Bytes(data, data + 3), (Bytes{7, 8, 9}));
    EXPECT_EQ(std::ftell(f), 23);
    EXPECT_EQ(std::fgetc(f), 0);
    std::fclose(f);
  }
  // SkipChunk steps over data and pad to the next header.
  {
    FILE *f = openAfterTag(file);
    IFF_Form form(f, "rb", kTest);
    ChunkHeader header{};
    form.ReadChunkHeader(header);
    form.SkipChunk(header);
    EXPECT_EQ(std::ftell(f), 24);
    ASSERT_TRUE(form.HasMoreChunks());
    form.ReadChunkHeader(header);
    EXPECT_EQ(header.ckID, iffId("NEXT"));
    form.SkipChunk(header);
    EXPECT_FALSE(form.HasMoreChunks());
    EXPECT_EQ(form.formLength, int32_t(file.size() - 8)); // reading never changes it
    std::fclose(f);
  }
}

TEST_F(IffFile, EmptyFormHasLengthFourAndNoChunks) {
  FILE *f = create();
  writeForm(f, kTest, {});
  std::fclose(f);
  EXPECT_EQ(readAll(path()), formBytes(kTest, {}));
  EXPECT_EQ(readAll(path()).size(), 12u);
  EXPECT_TRUE(readFormFile(path(), kTest).empty());
}

TEST_F(IffFile, LastChunkOfZeroToThreeBytesIsVisited) {
  for (uint32_t size = 0; size <= 3; ++size) {
    const std::vector<Chunk> chunks = {{iffId("HEAD"), Bytes(8, 0x11)},
                                       {iffId("LAST"), Bytes(size, 0x22)}};
    FILE *f = create();
    writeForm(f, kTest, chunks);
    std::fclose(f);
    EXPECT_EQ(readFormFile(path(), kTest), chunks) << "read, size " << size;
    const auto skipped = readFormFile(path(), kTest, 0);
    ASSERT_EQ(skipped.size(), 2u) << "skipped, size " << size;
    EXPECT_EQ(skipped[1].id, iffId("LAST"));
  }
}

TEST_F(IffFile, FinalizeLeavesStreamAtEndOfData) {
  FILE *f = create();
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  IFF_Form form(f, "wb", kTest);
  form.WriteChunk(iffId("DATA"), 5, data);
  form.Finalize();
  EXPECT_EQ(std::ftell(f), 26);
  // Bytes written past the object are the caller's: they land at the end, uncounted.
  std::fputc('!', f);
  std::fclose(f);
  Bytes expected = formBytes(kTest, {{iffId("DATA"), Bytes(data, data + 5)}});
  expected.push_back('!');
  EXPECT_EQ(readAll(path()), expected);
}

TEST_F(IffFile, OnlyWbPatchesTheLength) {
  for (const char *mode : {"w", "ab", "", "wb+", "WB", "1234567"}) {
    FILE *f = create();
    {
      IFF_Form form(f, mode, kTest);
      form.WriteChunk(iffId("DATA"), 2, "ab");
      form.Finalize();
      EXPECT_EQ(form.file, nullptr) << mode;
    }
    std::fclose(f);
    EXPECT_EQ(readAll(path()), formBytes(kTest, {{iffId("DATA"), {'a', 'b'}}}, 0)) << mode;
    EXPECT_TRUE(readFormFile(path(), kTest).empty()) << mode;
  }
  for (const char *mode : {"12345678", "wbwbwbwbwb", static_cast<const char *>(nullptr)}) {
    FILE *f = create();
    EXPECT_EQ(thrownText([&] { IFF_Form form(f, mode, kTest); }), "IFF_Form() mode too long!");
    std::fclose(f);
    EXPECT_TRUE(readAll(path()).empty());
  }
}

TEST_F(IffFile, ZeroByteTransfersFail) {
  FILE *f = create();
  IFF_Form writer(f, "wb", kTest);
  const uint8_t byte = 1;
  EXPECT_EQ(thrownText([&] { writer.WriteBytes(&byte, 0); }), "WriteBytes() failed?");
  EXPECT_EQ(writer.formLength, 4);
  std::fclose(f);

  f = openAfterTag(formBytes(kTest, {{iffId("DATA"), {1, 2}}}));
  IFF_Form reader(f, "rb", kTest);
  ChunkHeader header{};
  reader.ReadChunkHeader(header);
  uint8_t buffer[2];
  EXPECT_EQ(thrownText([&] { reader.ReadBytes(buffer, 0); }), "ReadBytes() failed?");
  EXPECT_EQ(std::ftell(f), 20);
  std::fclose(f);
}

TEST_F(IffFile, FormTypeMismatchIsFoundAfterLengthAndType) {
  FILE *f = openAfterTag(formBytes(iffId("MCCL"), {{iffId("MCAC"), {0, 0, 0, 0}}}));
  EXPECT_EQ(thrownText([&] { IFF_Form form(f, "rb", iffId("MCLS")); }), "IFF_Form() id mismatch?");
  EXPECT_EQ(std::ftell(f), 12);
  std::fclose(f);
}

TEST(IffForm, NullFileFails) {
  EXPECT_EQ(thrownText([] { IFF_Form form(nullptr, "wb", kTest); }), "IFF_Form() file == 0?");
  EXPECT_EQ(thrownText([] { IFF_Form form(nullptr, "rb", kTest); }), "IFF_Form() file == 0?");
}

// Every reading text reached through a file cut short at a given length. The file: "ABCD"
// with 3 bytes (and pad), then "LONG" with a 4-byte value and "SHRT" with a 2-byte value.
TEST_F(IffFile, TruncatedFileThrowsTheTextOfTheCutField) {
  const Bytes full = formBytes(
      kTest, {{iffId("ABCD"), {1, 2, 3}}, {iffId("LONG"), {0, 0, 0, 9}}, {iffId("SHRT"), {0, 7}}});
  ASSERT_EQ(full.size(), 46u);
  // Reads everything through the typed operations; SkipChunk when `skipFirst`.
  auto readTyped = [&](size_t cut, bool skipFirst) {
    FILE *f = openAfterTag(Bytes(full.begin(), full.begin() + cut));
    std::string text = thrownText([&] {
      IFF_Form form(f, "rb", kTest);
      ChunkHeader header{};
      form.ReadChunkHeader(header);
      if (skipFirst) {
        form.SkipChunk(header);
      } else {
        uint8_t data[4];
        form.ReadBytes(data, 4); // three data bytes and the pad
      }
      ASSERT_TRUE(form.HasMoreChunks());
      form.ReadChunkHeader(header);
      uint32_t value = 0;
      form.ReadLong(value);
      EXPECT_EQ(value, 9u);
      ASSERT_TRUE(form.HasMoreChunks());
      form.ReadChunkHeader(header);
      int16_t shortValue = 0;
      form.ReadShort(shortValue);
      EXPECT_EQ(shortValue, 7);
      EXPECT_FALSE(form.HasMoreChunks());
    });
    std::fclose(f);
    return text;
  };
  struct Case {
    size_t cut;
    bool skipFirst;
    const char *text;
  };
  const Case cases[] = {
      {4, false, "IFF_Form() read length failed?"},
      {7, false, "IFF_Form() read length failed?"},
      {8, false, "IFF_Form() read id failed?"},
      {11, false, "IFF_Form() read id failed?"},
      {12, false, "ReadChunkHeader() readlong(ckID) failed?"},
      {15, false, "ReadChunkHeader() readlong(ckID) failed?"},
      {16, false, "ReadChunkHeader() readlong(ckSize) failed?"},
      {19, false, "ReadChunkHeader() readlong(ckSize) failed?"},
      {20, false, "ReadBytes() failed?"},
      {23, false, "ReadBytes() failed?"},
      // A skip may run past the end of the file; the next header then cannot be read.
      {20, true, "ReadChunkHeader() readlong(ckID) failed?"},
      {24, true, "ReadChunkHeader() readlong(ckID) failed?"},
      {32, true, "ReadLong() failed?"},
      {35, true, "ReadLong() failed?"},
      {44, true, "ReadShort() failed?"},
      {45, true, "ReadShort() failed?"},
      {46, true, ""},
      {46, false, ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(readTyped(c.cut, c.skipFirst), c.text) << "cut " << c.cut << " skip " << c.skipFirst;
}

TEST_F(IffFile, SkipChunkNeverMovesBackwards) {
  for (uint32_t size : {0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    Bytes file;
    append32(file, kIffForm);
    append32(file, 12);
    append32(file, kTest);
    append32(file, iffId("HUGE"));
    append32(file, size);
    FILE *f = openAfterTag(file);
    IFF_Form form(f, "rb", kTest);
    ChunkHeader header{};
    form.ReadChunkHeader(header);
    const long before = std::ftell(f);
    const std::string text = thrownText([&] { form.SkipChunk(header); });
    const long after = std::ftell(f);
    if (size >= 0x80000000u || !text.empty()) {
      // Sizes of 2^31 and more always fail; the 32-bit builds cannot reach 2^31 either.
      EXPECT_EQ(text, "SkipChunk() fseek() failed?") << size;
      EXPECT_EQ(after, before) << size;
    } else {
      EXPECT_EQ(int64_t(after), int64_t(before) + size + (size & 1)) << size;
      EXPECT_FALSE(form.HasMoreChunks());
    }
    std::fclose(f);
  }
}

// A stream opened for reading refuses every write; nothing is counted.
TEST_F(IffFile, WritesToAReadOnlyStreamFail) {
  const Bytes file = formBytes(kTest, {});
  FILE *f = openAfterTag(file);
  std::fseek(f, 0, SEEK_SET);
  EXPECT_EQ(thrownText([&] { IFF_Form form(f, "wb", kTest); }), "IFF_Form(wb) write FORM failed?");
  std::fclose(f);

  f = openAfterTag(file);
  IFF_Form form(f, "rb", kTest);
  const uint8_t data[2] = {1, 2};
  EXPECT_EQ(thrownText([&] {
              form.WriteChunkHeader({kTest, 2});
            }),
            "WriteChunkHeader() writelong(ckID) failed?");
  EXPECT_EQ(thrownText([&] { form.WriteBytes(data, 2); }), "WriteBytes() failed?");
  EXPECT_EQ(thrownText([&] { form.WriteLong(1); }), "WriteLong() failed?");
  EXPECT_EQ(thrownText([&] { form.WriteShort(1); }), "WriteShort() failed?");
  EXPECT_EQ(thrownText([&] { form.WriteChunk(kTest, 2, data); }),
            "WriteChunkHeader() writelong(ckID) failed?");
  EXPECT_EQ(form.formLength, 4);
  std::fclose(f);
  EXPECT_EQ(readAll(path()), file);
}

// A full device takes buffered bytes and fails only when they are flushed: Finalize must not
// report such a file as written.
TEST(IffForm, FullDeviceFailsFinalizeOrFirstWrite) {
  FILE *f = std::fopen("/dev/full", "wb");
  if (f == nullptr)
    GTEST_SKIP() << "no /dev/full here";
  const uint8_t data[16] = {};
  EXPECT_EQ(thrownText([&] {
              IFF_Form form(f, "wb", kTest);
              form.WriteChunk(iffId("DATA"), 16, data);
              form.Finalize();
            }),
            "Finalize(wb) writing length failed?");
  std::fclose(f);

  f = std::fopen("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  std::setvbuf(f, nullptr, _IONBF, 0);
  EXPECT_EQ(thrownText([&] { IFF_Form form(f, "wb", kTest); }), "IFF_Form(wb) write FORM failed?");
  std::fclose(f);
}

#ifdef __GLIBC__
// An unbuffered in-memory stream that fails on demand: writes once a byte budget is spent,
// and the n-th positioning call (ftell and fseek each make exactly one).
class FaultStream {
public:
  Bytes bytes;
  size_t position = 0;
  size_t writeBudget = SIZE_MAX;
  size_t written = 0;
  int seekCalls = 0;
  int failSeekAt = 0; // 0: never
  bool seekable = true;

  FILE *open(const char *mode) {
    cookie_io_functions_t io{&FaultStream::read, &FaultStream::write,
                             seekable ? &FaultStream::seek : nullptr, nullptr};
    FILE *f = fopencookie(this, mode, io);
    if (f != nullptr)
      std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
  }

private:
  static ssize_t read(void *cookie, char *buffer, size_t n) {
    auto *s = static_cast<FaultStream *>(cookie);
    const size_t count =
        s->position < s->bytes.size() ? std::min(n, s->bytes.size() - s->position) : 0;
    std::memcpy(buffer, s->bytes.data() + s->position, count);
    s->position += count;
    return ssize_t(count);
  }
  static ssize_t write(void *cookie, const char *buffer, size_t n) {
    auto *s = static_cast<FaultStream *>(cookie);
    if (s->written + n > s->writeBudget)
      return 0; // glibc takes 0 as the failed write
    s->written += n;
    if (s->bytes.size() < s->position + n)
      s->bytes.resize(s->position + n);
    std::memcpy(s->bytes.data() + s->position, buffer, n);
    s->position += n;
    return ssize_t(n);
  }
  static int seek(void *cookie, off64_t *offset, int whence) {
    auto *s = static_cast<FaultStream *>(cookie);
    if (++s->seekCalls == s->failSeekAt)
      return -1;
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? int64_t(s->position)
                                              : int64_t(s->bytes.size());
    if (base + *offset < 0)
      return -1;
    s->position = size_t(base + *offset);
    *offset = off64_t(s->position);
    return 0;
  }
};

// The writer's whole sequence, for the fault sweeps below.
void writeSample(FILE *f) {
  IFF_Form form(f, "wb", kTest);
  form.WriteChunk(iffId("ABCD"), 3, "xyz");
  form.WriteLong(5);
  form.WriteShort(6);
  form.Finalize();
}

TEST(IffFaults, EveryWriteFailureHasItsText) {
  // Where each write of writeSample ends, counted in bytes, and the text when it fails.
  struct Step {
    size_t end;
    const char *text;
  };
  const Step steps[] = {{4, "IFF_Form(wb) write FORM failed?"},
                        {8, "IFF_Form(wb) write len failed?"},
                        {12, "IFF_Form(wb) write id failed?"},
                        {16, "WriteChunkHeader() writelong(ckID) failed?"},
                        {20, "WriteChunkHeader() writelong(ckSize) failed?"},
                        {23, "WriteBytes() failed?"},
                        {24, "WriteBytes() failed?"}, // the pad byte
                        {28, "WriteLong() failed?"},
                        {30, "WriteShort() failed?"},
                        {34, "Finalize(wb) writing length failed?"}};
  for (size_t budget = 0; budget <= 34; ++budget) {
    FaultStream stream;
    stream.writeBudget = budget;
    FILE *f = stream.open("w");
    ASSERT_NE(f, nullptr);
    const char *expected = "";
    for (const Step &step : steps)
      if (budget < step.end) {
        expected = step.text;
        break;
      }
    EXPECT_EQ(thrownText([&] { writeSample(f); }), expected) << "budget " << budget;
    std::fclose(f);
  }
}

TEST(IffFaults, EveryPositioningFailureHasItsText) {
  // writeSample positions the stream five times: two ftell in the constructor, then
  // Finalize's ftell, its seek to the length field and its seek back, whose result is ignored.
  const char *writeTexts[] = {"IFF_Form() ftell() failed?", "IFF_Form(wb) ftell() failed?",
                              "Finalize(wb) ftell() failed?", "Finalize(wb) fseek() failed?", ""};
  for (int call = 1; call <= 5; ++call) {
    FaultStream stream;
    stream.failSeekAt = call;
    FILE *f = stream.open("w");
    EXPECT_EQ(thrownText([&] { writeSample(f); }), writeTexts[call - 1]) << "call " << call;
    EXPECT_EQ(stream.seekCalls, call == 5 ? 5 : call);
    std::fclose(f);
  }

  // Reading: the constructor's ftell, HasMoreChunks' ftell, SkipChunk's ftell and its seek.
  const char *readTexts[] = {"IFF_Form() ftell() failed?", "ReadChunkHeader() ftell() failed?",
                             "SkipChunk() fseek() failed?", "SkipChunk() fseek() failed?"};
  for (int call = 1; call <= 4; ++call) {
    FaultStream stream;
    stream.bytes = formBytes(kTest, {{iffId("ABCD"), {1, 2, 3}}});
    stream.position = 4;
    stream.failSeekAt = call;
    FILE *f = stream.open("r");
    EXPECT_EQ(thrownText([&] {
                IFF_Form form(f, "rb", kTest);
                ChunkHeader header{};
                while (form.HasMoreChunks()) {
                  form.ReadChunkHeader(header);
                  form.SkipChunk(header);
                }
              }),
              readTexts[call - 1])
        << "call " << call;
    std::fclose(f);
  }

  // A stream that cannot tell its position at all cannot hold a FORM.
  FaultStream pipe;
  pipe.seekable = false;
  FILE *f = pipe.open("w");
  EXPECT_EQ(thrownText([&] { writeSample(f); }), "IFF_Form() ftell() failed?");
  EXPECT_TRUE(pipe.bytes.empty());
  std::fclose(f);
}
#endif

} // namespace
