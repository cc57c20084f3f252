// ReplacementFile: a target is replaced only by a complete new file; every failure keeps the
// old bytes and leaves nothing beside them.
#include "iff_test_support.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "peer_tools.h"
#endif

namespace {

// Each test points a ReplacementFile at a path in its own ScratchDir, usually sends a small FORM
// through stream(), and then compares the bytes at the target and the folder's listing with what
// should be there. writeChunks() is the shared successful path, while other tests drive the stream
// by hand to stop or break the write at a chosen moment. Where the object sits in an inner block,
// that block ends before the disk is checked, so the checks also see what its destructor did.
// closeDescriptor() serves the case where a stream loses its file before commit().
void closeDescriptor(FILE *f) {
#ifdef _WIN32
  _close(_fileno(f));
#else
  close(fileno(f));
#endif
}

const Bytes kOld = {'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's'};
// One chunk with 8 data bytes needs no pad byte, so the finished file is 4 + 4 + 4 + 8 + 8 = 28
// bytes and cannot be mistaken for the 9 bytes of kOld.
const std::vector<Chunk> kChunks = {{iffId("KVSI"), {1, 0, 0, 0, 2, 0, 0, 0}}};

// False stands for three outcomes: no stream, an IFF_Error while writing, or a refused commit(). A
// test that must tell them apart has to check stream() itself.
bool writeChunks(ReplacementFile &out) {
  if (out.stream() == nullptr)
    return false;
  try {
    writeForm(out.stream(), iffId("MCLS"), kChunks);
  } catch (const IFF_Error &) {
    return false;
  }
  return out.commit();
}

TEST(ReplacementFile, CommitReplacesTheTarget) {
  ScratchDir dir;
  const std::string target = dir.file("scenes007.dat");
  // The absent target comes first. The second round puts kOld back over the first round's result,
  // so a commit that did nothing could not pass on leftover bytes.
  for (bool existed : {false, true}) {
    if (existed)
      writeAll(target, kOld);
    else
      std::filesystem::remove(target);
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
    // Neither Finalize() nor commit() follows, so leaving the block has to discard the new file.
    form.WriteChunk(iffId("MCCV"), 4, "abcd");
    // Flushing hands the partial FORM to the file behind the stream, so the destructor has written
    // data to clean up and not just an unused buffer.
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
    // A complete FORM goes in first, which leaves the later stream failure as the reason for
    // commit() to refuse.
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
  // The file inside keeps the folder from being empty, so a plain remove of the target could not
  // clear the way, and its bytes show afterwards that the folder was untouched.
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
  // The cast gives the braced list a single element type; a bare nullptr beside the strings would
  // stop its type from being deduced.
  for (const char *target : {static_cast<const char *>(nullptr), "", missingFolder.c_str()}) {
    ReplacementFile out(target);
    EXPECT_EQ(out.stream(), nullptr);
    EXPECT_FALSE(out.commit());
  }
  // An empty listing also shows that the missing parent folder was not created on the way.
  EXPECT_TRUE(dir.entries().empty());
}

#ifndef _WIN32
TEST(ReplacementFile, SymbolicLinkInTheTargetsPlaceIsWrittenThrough) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("elsewhere"));
  const std::string real = dir.file("elsewhere/cameras.dat");
  writeAll(real, kOld);
  const std::string target = dir.file("cameras.dat");
  // The link text is relative, so it resolves against the folder holding the link and not the
  // working directory of the test run.
  std::filesystem::create_symlink("elsewhere/cameras.dat", target);
  {
    ReplacementFile out(target.c_str());
    ASSERT_TRUE(writeChunks(out));
  }
  EXPECT_TRUE(std::filesystem::is_symlink(target));
  EXPECT_EQ(readAll(real), formBytes(iffId("MCLS"), kChunks));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"cameras.dat", "elsewhere"}));
}

TEST(ReplacementFile, NewFileIsNeverMadeThroughAPlantedLinkOrOverAFile) {
  ScratchDir dir;
  const std::string target = dir.file("cameras.dat");
  const std::string victim = dir.file("victim");
  writeAll(victim, kOld);
  // Links and files planted under the names a new file could take.
  std::filesystem::create_symlink(victim, target + ".new");
  // Even k plants a link to the victim and odd k a regular file, so both kinds of occupied name
  // are met.
  for (int k = 0; k < 60; ++k) {
    const std::string name = target + ".new-" + std::to_string(getpid()) + "-" + std::to_string(k);
    if (k % 2 == 0)
      std::filesystem::create_symlink(victim, name);
    else
      writeAll(name, kOld);
  }
  {
    ReplacementFile out(target.c_str());
    ASSERT_TRUE(writeChunks(out));
  }
  EXPECT_EQ(readAll(target), formBytes(iffId("MCLS"), kChunks));
  // Thirty numbered links and the plain ".new" one lead here, so writing through one of them would
  // change these bytes.
  EXPECT_EQ(readAll(victim), kOld);
  EXPECT_EQ(readAll(target + ".new-" + std::to_string(getpid()) + "-1"), kOld);
  // 60 numbered names, the ".new" link, the victim and the target make 63. A leftover new file
  // would give 64, and a planted name consumed by the commit 62.
  EXPECT_EQ(dir.entries().size(), 63u) << "the target, the victim and the planted names only";
}

TEST(ReplacementFile, NoRegularFileInTheTargetsPlaceGivesNoStream) {
  ScratchDir dir;
  const std::string fifo = dir.file("fifo.dat");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string device = dir.file("device.dat");
  std::filesystem::create_symlink("/dev/null", device);
  const std::string loop = dir.file("loop.dat");
  std::filesystem::create_symlink("loop.dat", loop);
  for (const std::string &target : {fifo, device, loop}) {
    ReplacementFile out(target.c_str());
    EXPECT_EQ(out.stream(), nullptr) << target;
    EXPECT_EQ(openRegularFile(target.c_str()), nullptr) << target;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(dir.entries().size(), 3u);
}

// A file shared with others keeps who may use it when someone else saves it: its group, its
// permissions and, where only writing in place keeps them, its owner too. Saved by "nobody",
// a member of one group besides its own.
TEST(ReplacementFile, SavedByAnotherUserTheFileKeepsItsGroupAndPermissions) {
  if (geteuid() != 0) {
    if (kvInContinuousIntegration())
      FAIL() << "CI runs the tests as root, which the files of other users need";
    GTEST_SKIP() << "needs root to make the files of other users";
  }
  constexpr gid_t kShared = 4242; // a group of the saver's
  constexpr gid_t kOther = 4243;  // a group the saver is not in
  const uid_t saver = kvtest::unprivilegedUid();
  struct Case {
    const char *what;
    mode_t folderMode;
    gid_t folderGroup;
    uid_t fileOwner;
    gid_t fileGroup;
    mode_t fileMode;
    bool inPlace; // written over in place: the same file, owner included
  };
  const Case cases[] = {
      {"group-writable file, open folder", 0777, 0, 0, kShared, 0664, false},
      {"setgid folder of another group", 02777, kOther, 0, kShared, 0660, false},
      {"the saver's own file", 0777, 0, saver, kShared, 0640, false},
      {"file anyone may write, of a group not the saver's", 0777, 0, 0, kOther, 0666, true},
      {"group-writable file, folder the saver may not write", 0755, 0, 0, kShared, 0664, true},
  };
  ScratchDir dir;
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path folder = dir.path / std::to_string(n++);
    std::filesystem::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), 0, c.folderGroup), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    const std::string target = (folder / "scenes007.dat").string();
    writeAll(target, kOld);
    ASSERT_EQ(chown(target.c_str(), c.fileOwner, c.fileGroup), 0);
    ASSERT_EQ(chmod(target.c_str(), c.fileMode), 0);
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);

    const auto save = [&] {
      {
        // Written in place or not, a save that fails or is abandoned changes nothing.
        ReplacementFile failing(target.c_str());
        ASSERT_NE(failing.stream(), nullptr);
        writeForm(failing.stream(), iffId("MCCL"), kChunks);
        ASSERT_NE(std::fputs("tail", failing.stream()), EOF);
        closeDescriptor(failing.stream());
        EXPECT_FALSE(failing.commit());
        ReplacementFile abandoned(target.c_str());
        ASSERT_NE(abandoned.stream(), nullptr);
        writeForm(abandoned.stream(), iffId("MCCL"), kChunks);
      }
      EXPECT_EQ(readAll(target), kOld);
      ReplacementFile out(target.c_str());
      EXPECT_TRUE(writeChunks(out));
    };
    const std::string outcome = kvtest::runInChild({true, 30}, save, {kShared});
    EXPECT_EQ(outcome, "");
    EXPECT_EQ(readAll(target), formBytes(iffId("MCLS"), kChunks));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    struct stat after;
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_gid, c.fileGroup);
    EXPECT_EQ(after.st_mode & 07777, c.fileMode);
    EXPECT_EQ(after.st_uid, c.inPlace ? c.fileOwner : saver);
    EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
  }
}

#endif

} // namespace
