// ReplacementFile: a target is replaced only by a complete new file; every failure keeps the
// old bytes and leaves nothing beside them.
#include "iff_test_support.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

void closeDescriptor(FILE* f) {
#ifdef _WIN32
  _close(_fileno(f));
#else
  close(fileno(f));
#endif
}

const Bytes kOld = {'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's'};
const std::vector<Chunk> kChunks = {{iffId("KVSI"), {1, 0, 0, 0, 2, 0, 0, 0}}};

bool writeChunks(ReplacementFile& out) {
  if (out.stream() == nullptr) return false;
  try {
    writeForm(out.stream(), iffId("MCLS"), kChunks);
  } catch (const IFF_Error&) {
    return false;
  }
  return out.commit();
}

TEST(ReplacementFile, CommitReplacesTheTarget) {
  ScratchDir dir;
  const std::string target = dir.file("scenes007.dat");
  for (bool existed : {false, true}) {
    if (existed) writeAll(target, kOld);
    else std::filesystem::remove(target);
    {
      ReplacementFile out(target.c_str());
      ASSERT_TRUE(writeChunks(out)) << existed;
      EXPECT_EQ(out.stream(), nullptr);
      EXPECT_FALSE(out.commit()); // once only; the target stays
    }
    EXPECT_EQ(readAll(target), formBytes(iffId("MCLS"), kChunks)) << existed;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"scenes007.dat"}) << existed;
  }
}

TEST(ReplacementFile, AbandonedWriteKeepsTheOldFile) {
  ScratchDir dir;
  const std::string target = dir.file("cameras.dat");
  writeAll(target, kOld);
  {
    ReplacementFile out(target.c_str());
    ASSERT_NE(out.stream(), nullptr);
    // The writer fails halfway (an IFF_Error its caller catches) and never commits.
    IFF_Form form(out.stream(), "wb", iffId("MCCL"));
    form.WriteChunk(iffId("MCCV"), 4, "abcd");
    std::fflush(out.stream());
  }
  EXPECT_EQ(readAll(target), kOld);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"cameras.dat"});
}

TEST(ReplacementFile, WriteFailingOnItsWayToTheFileFailsCommit) {
  ScratchDir dir;
  const std::string target = dir.file("cameras.dat");
  writeAll(target, kOld);
  {
    ReplacementFile out(target.c_str());
    ASSERT_NE(out.stream(), nullptr);
    writeForm(out.stream(), iffId("MCCL"), kChunks);
    // Bytes still in the stream's buffer when the file goes away under it: they cannot reach
    // the disk, as on a full one, and only the commit can tell.
    ASSERT_NE(std::fputs("tail", out.stream()), EOF);
    closeDescriptor(out.stream());
    EXPECT_FALSE(out.commit());
  }
  EXPECT_EQ(readAll(target), kOld);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"cameras.dat"});
}

TEST(ReplacementFile, TargetThatCannotBeReplacedIsLeftAlone) {
  ScratchDir dir;
  // A folder in the target's place cannot be replaced by a file.
  const std::string target = dir.file("cameras.dat");
  std::filesystem::create_directory(target);
  writeAll(dir.file("cameras.dat/inside"), kOld);
  {
    ReplacementFile out(target.c_str());
    EXPECT_FALSE(writeChunks(out));
  }
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ(readAll(dir.file("cameras.dat/inside")), kOld);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"cameras.dat"});
}

TEST(ReplacementFile, UnopenableTargetsGiveNoStream) {
  ScratchDir dir;
  const std::string missingFolder = dir.file("missing/cameras.dat");
  for (const char* target : {static_cast<const char*>(nullptr), "", missingFolder.c_str()}) {
    ReplacementFile out(target);
    EXPECT_EQ(out.stream(), nullptr);
    EXPECT_FALSE(out.commit());
  }
  EXPECT_TRUE(dir.entries().empty());
}

} // namespace
