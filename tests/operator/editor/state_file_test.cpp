// The editor state file and the work path: the exact bytes written, every form the reader
// meets, a failed write that keeps the previous file, and the file names per project.
#include <cstdlib>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>

#include "child_process.h"
#endif
#ifdef __linux__
#include "large_inodes.h"
#endif

#include "editor_fixture.h"

namespace kvtest {
namespace {

long thisProcess() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

void unsetHome() {
#ifdef _WIN32
  _putenv_s("VZHOME", "");
#else
  unsetenv("VZHOME");
#endif
}

// Chunk file pieces.
void put32be(std::vector<uint8_t> &b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    b.push_back(static_cast<uint8_t>(v >> s));
}
void put32le(std::vector<uint8_t> &b, uint32_t v) {
  for (int s = 0; s < 32; s += 8)
    b.push_back(static_cast<uint8_t>(v >> s));
}
void putId(std::vector<uint8_t> &b, const char *id) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(id[i]));
}

struct Chunk {
  const char *id;
  std::vector<uint32_t> words; // payload, host order
};

std::vector<uint8_t> chunkFile(const std::vector<Chunk> &chunks, const char *form = "MCLS") {
  std::vector<uint8_t> body;
  putId(body, form);
  for (const Chunk &c : chunks) {
    putId(body, c.id);
    put32be(body, static_cast<uint32_t>(4 * c.words.size()));
    for (uint32_t w : c.words)
      put32le(body, w);
  }
  std::vector<uint8_t> file;
  putId(file, "FORM");
  put32be(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

class StateFile : public DirectEditor {
protected:
  void SetUp() override {
    DirectEditor::SetUp();
    project.number = 7;
    project.clips = fourClips();
    project.clips[2].trimIn = 25;
  }
  std::filesystem::path stateFile() const { return workFolder() / "scenes007.dat"; }
  // Builds an editor, which reads the state, and reports which clip each channel holds.
  std::vector<uint32_t> loaded() {
    close();
    world().log.clear();
    EXPECT_TRUE(open());
    std::vector<uint32_t> ids;
    for (const CameraChannel &ch : editor->channels)
      ids.push_back(ch.loaded() ? ch.sceneId : 0);
    return ids;
  }
};

TEST_F(StateFile, WrittenFileHasExactly76Bytes) {
  ASSERT_TRUE(open());
  give(0, 101);
  give(2, 103);
  give(3, 104);
  EXPECT_TRUE(editor->writeEditorState());
  const std::vector<uint8_t> expected =
      chunkFile({{"KVSI", {101, 0}}, {"KVSI", {0, 0}}, {"KVSI", {103, 25}}, {"KVSI", {104, 0}}});
  ASSERT_EQ(expected.size(), 76u);
  EXPECT_EQ(readFile(stateFile()), expected);
  EXPECT_EQ(expected[7], 68);
  // Read back: the empty chunk still moves the index on.
  EXPECT_EQ(loaded(), (std::vector<uint32_t>{101, 0, 103, 104}));
  EXPECT_EQ(editor->channels[2].trimIn, 25);
  EXPECT_TRUE(log().empty());
  // Nothing is left beside the file.
  size_t files = 0;
  for (const auto &e : std::filesystem::directory_iterator(workFolder()))
    files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

struct ReadCase {
  const char *name;
  std::vector<uint8_t> file;
  std::vector<uint32_t> channels;
  size_t errors;
};

std::vector<uint8_t> truncated(std::vector<uint8_t> f, size_t n) {
  f.resize(n);
  return f;
}

const std::vector<ReadCase> &readCases() {
  static const std::vector<ReadCase> cases = {
      {"OldChunks",
       chunkFile({{"MCSI", {102}}, {"MCSI", {0}}, {"MCSI", {103}}}),
       {102, 0, 103, 0},
       0},
      {"UnknownChunksAreSkipped",
       chunkFile({{"KVSI", {101, 0}}, {"ABCD", {1, 2, 3}}, {"KVSI", {102, 0}}}),
       {101, 102, 0, 0},
       0},
      {"FifthChunkIsSkipped",
       chunkFile({{"KVSI", {101, 0}},
                  {"KVSI", {102, 0}},
                  {"KVSI", {103, 0}},
                  {"KVSI", {104, 0}},
                  {"KVSI", {101, 0}}}),
       {101, 102, 103, 104},
       0},
      {"VanishedClip", chunkFile({{"KVSI", {999, 0}}, {"KVSI", {102, 0}}}), {0, 102, 0, 0}, 0},
      {"Empty", {}, {0, 0, 0, 0}, 1},
      {"Short", {'F', 'O', 'R'}, {0, 0, 0, 0}, 1},
      {"Foreign", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E'}, {0, 0, 0, 0}, 1},
      {"WrongFormType", chunkFile({{"KVSI", {101, 0}}}, "CAMS"), {0, 0, 0, 0}, 1},
      {"TruncatedPayload",
       truncated(chunkFile({{"KVSI", {101, 0}}, {"KVSI", {102, 0}}}), 12 + 16 + 12),
       {101, 0, 0, 0},
       1},
      {"TruncatedHeader", truncated(chunkFile({{"KVSI", {101, 0}}}), 10), {0, 0, 0, 0}, 1},
  };
  return cases;
}

class StateFileReading : public StateFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(StateFileReading, RestoresWhatItCan) {
  writeFile(stateFile(), GetParam().file);
  EXPECT_EQ(loaded(), GetParam().channels);
  EXPECT_EQ(countLog(log(), LOG_ERROR), GetParam().errors);
  EXPECT_EQ(log().size(), GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(Files, StateFileReading, ::testing::ValuesIn(readCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(StateFile, OldChunkTrimInIsRecomputedFromTheClip) {
  writeFile(stateFile(), chunkFile({{"KVSI", {103, 999}}, {"MCSI", {103}}}));
  loaded();
  EXPECT_EQ(editor->channels[0].trimIn, 25);
  EXPECT_EQ(editor->channels[1].trimIn, 25);
}

TEST_F(StateFile, NoFileNoLog) {
  EXPECT_EQ(loaded(), (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_TRUE(log().empty());
}

TEST_F(StateFile, LeftoversBesideTheFileNeverBlockTheSave) {
  ASSERT_TRUE(open());
  give(0, 101);
  // What an interrupted save may leave, and a folder where a new file could have gone.
  std::filesystem::create_directories(workFolder() / "scenes007.dat.new");
  for (int k = 0; k < 60; ++k)
    writeFile(workFolder() /
                  ("scenes007.dat.new-" + std::to_string(thisProcess()) + "-" + std::to_string(k)),
              {1, 2, 3});
  EXPECT_TRUE(editor->writeEditorState());
  EXPECT_EQ(readFile(stateFile()),
            chunkFile({{"KVSI", {101, 0}}, {"KVSI", {0, 0}}, {"KVSI", {0, 0}}, {"KVSI", {0, 0}}}));
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(readFile(workFolder() / ("scenes007.dat.new-" + std::to_string(thisProcess()) + "-0")),
            (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(StateFile, ConfirmingWritesCancellingDoesNot) {
  run(chooseFor(1, "Cam A") + "click cancel\n");
  EXPECT_FALSE(std::filesystem::exists(stateFile()));
  run(chooseFor(1, "Cam A") + chooseFor(3, "Cam C") + "click ok\n");
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(
      readFile(stateFile()),
      chunkFile({{"KVSI", {101, 0}}, {"KVSI", {0, 0}}, {"KVSI", {103, 25}}, {"KVSI", {0, 0}}}));
  EXPECT_EQ(report()["files"].count("scenes007.dat"), 1u);
  // The next run in the project starts with the same clips.
  world().recorder.clearCalls();
  world().log.clear();
  run("click cancel\n");
  EXPECT_EQ(world().recorder.count("nslCopyAVRecord"), 2u);
  EXPECT_TRUE(log().empty());
}

#ifndef _WIN32
// Files a user may not write, and things that are no file, in the state file's place.
class StateFileInPlace : public SessionFixture {
protected:
  void SetUp() override {
    SessionFixture::SetUp();
    project.number = 7;
    project.clips = fourClips();
    // Any user may make files in the work folder; what stands in the file's place decides.
    std::filesystem::create_directories(workFolder());
    std::filesystem::permissions(workFolder(), std::filesystem::perms::all);
  }
  std::filesystem::path stateFile() const { return workFolder() / "scenes007.dat"; }
  // A confirmed session, run by the user in a child process that must end in time.
  void confirmAs(bool unprivileged, const std::function<void()> &check) {
    const std::string outcome = runInChild({unprivileged, 30}, [&] {
      run(chooseFor(1, "Cam B") + "click ok\n");
      EXPECT_FALSE(failed()) << failure();
      EXPECT_EQ(result(), 0);
      check();
    });
    EXPECT_EQ(outcome, "") << (unprivileged ? "as an unprivileged user" : "as this user");
  }
};

TEST_F(StateFileInPlace, FileTheUserMayNotWriteIsKeptWithAnError) {
  const std::vector<uint8_t> old =
      chunkFile({{"KVSI", {101, 0}}, {"KVSI", {0, 0}}, {"KVSI", {0, 0}}, {"KVSI", {0, 0}}});
  const bool root = geteuid() == 0;
  struct Case {
    const char *what;
    std::filesystem::perms mode;
    bool otherOwner; // the file belongs to someone else (needs root to set up)
  };
  const Case cases[] = {
      {"read-only",
       std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
           std::filesystem::perms::others_read,
       false},
      {"another user's",
       std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
           std::filesystem::perms::group_read | std::filesystem::perms::others_read,
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherOwner && !root)
      continue; // only root can give a file away
    std::filesystem::remove(stateFile());
    writeFile(stateFile(), old);
    if (root && !c.otherOwner) {
      ASSERT_EQ(chown(stateFile().c_str(), unprivilegedUid(), unprivilegedGid()), 0);
    }
    std::filesystem::permissions(stateFile(), c.mode);
    confirmAs(true, [&] {
      EXPECT_EQ(readFile(stateFile()), old);
      EXPECT_EQ(countLog(log(), LOG_ERROR), 2u); // the writer's and the loop's
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(workFolder()), {}), 1);
    });
  }
}

// A file the user may write, in a work folder the user may not: saved over in place.
TEST_F(StateFileInPlace, FileTheUserMayWriteInAFolderTheUserMayNotIsSaved) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make a folder another user may not write";
  writeFile(stateFile(), chunkFile({{"KVSI", {104, 0}}}));
  std::filesystem::permissions(
      stateFile(), std::filesystem::perms::all & ~std::filesystem::perms::owner_exec &
                       ~std::filesystem::perms::group_exec & ~std::filesystem::perms::others_exec);
  std::filesystem::permissions(
      workFolder(), std::filesystem::perms::others_write | std::filesystem::perms::group_write,
      std::filesystem::perm_options::remove);
  confirmAs(true, [&] {
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(
        readFile(stateFile()),
        chunkFile({{"KVSI", {102, 0}}, {"KVSI", {0, 0}}, {"KVSI", {0, 0}}, {"KVSI", {0, 0}}}));
  });
}

TEST_F(StateFileInPlace, FifoOrDeviceIsNoFileAndNeverWaitedFor) {
  for (bool unprivileged : {false, true}) {
    for (const char *kind : {"fifo", "device"}) {
      SCOPED_TRACE(std::string(kind) + (unprivileged ? " unprivileged" : ""));
      std::filesystem::remove(stateFile());
      if (std::string(kind) == "fifo") {
        ASSERT_EQ(mkfifo(stateFile().c_str(), 0666), 0);
      } else {
        std::filesystem::create_symlink("/dev/null", stateFile());
      }
      confirmAs(unprivileged, [&] {
        // Read as no file at all (no log); the write that cannot be done is the only
        // failure, logged by the writer and by the loop.
        EXPECT_EQ(countLog(log(), LOG_ERROR), 2u);
        EXPECT_EQ(std::string(kind) == "fifo", std::filesystem::is_fifo(stateFile()));
        EXPECT_EQ(std::string(kind) == "device", std::filesystem::is_symlink(stateFile()));
      });
    }
  }
}
#endif

#ifdef __linux__
// A work folder on a volume with 64-bit inode numbers: the file is read, and saved.
class StateFileOnLargeInodes : public SessionFixture {};

TEST_F(StateFileOnLargeInodes, IsReadAndSaved) {
  project.number = 7;
  project.clips = fourClips();
  const std::vector<uint8_t> saved =
      chunkFile({{"KVSI", {102, 0}}, {"KVSI", {0, 0}}, {"KVSI", {104, 0}}, {"KVSI", {0, 0}}});
  const std::filesystem::path base = home.parent_path() / "large-inodes";
  std::filesystem::create_directories(base);
  KV_WITH_LARGE_INODES(
      base,
      [&](const std::filesystem::path &lower) {
        writeFile(lower / "home" / "programs" / "kvartet" / "scenes007.dat", saved);
      },
      [&](const std::filesystem::path &merged) {
        home = merged / "home";
        sim::setHomeEnvironment(home.string());
        const std::filesystem::path file = workFolder() / "scenes007.dat";
        ASSERT_GT(inodeNumber(file), 0xFFFFFFFFull) << "the overlay gave no large inode number";
        // The clips come from the file; a changed choice is saved over it.
        run(chooseFor(2, "Cam C") + "click ok\n");
        EXPECT_FALSE(failed()) << failure();
        EXPECT_EQ(result(), 0);
        EXPECT_TRUE(log().empty());
        EXPECT_EQ(
            readFile(file),
            chunkFile(
                {{"KVSI", {102, 0}}, {"KVSI", {103, 0}}, {"KVSI", {104, 0}}, {"KVSI", {0, 0}}}));
      });
}
#endif

class WorkPath : public SessionFixture {};

TEST_F(WorkPath, NamesPerProjectInTheWorkFolder) {
  const std::pair<int32_t, const char *> cases[] = {
      {7, "scenes007.dat"}, {12, "scenes012.dat"}, {1000, "scenes1000.dat"}, {0, "scenes000.dat"}};
  for (const auto &[number, name] : cases) {
    sim::ProjectSpec p;
    p.number = number;
    world().media.loadProject(p);
    std::filesystem::remove_all(workFolder());
    std::filesystem::create_directories(home / "programs");
    EXPECT_EQ(std::string(workPath("scenes%03ld.dat")),
              home.string() + "/programs/kvartet/" + name);
    EXPECT_TRUE(std::filesystem::is_directory(workFolder()));
  }
  const char *first = workPath("cameras.dat");
  EXPECT_EQ(std::string(first), home.string() + "/programs/kvartet/cameras.dat");
  const char *second = workPath("other.dat");
  EXPECT_EQ(first, second) << "one buffer, overwritten";
  EXPECT_EQ(std::string(first), home.string() + "/programs/kvartet/other.dat");
}

TEST_F(WorkPath, NoHomeOrTooLongGivesNoPath) {
  unsetHome();
  EXPECT_STREQ(workPath("scenes%03ld.dat"), "");
  sim::setHomeEnvironment(std::string(230, 'h'));
  EXPECT_STREQ(workPath("cameras.dat"), "") << "the folder fits, the file does not";
  sim::setHomeEnvironment(std::string(300, 'h'));
  EXPECT_STREQ(workPath("cameras.dat"), "");
  sim::setHomeEnvironment(std::string(232, 'h'));
  EXPECT_EQ(std::strlen(workPath("a.dat")), 255u) << "exactly 255 characters still fit";
}

TEST_F(WorkPath, WithoutHomeTheEditorStartsEmptyAndConfirmingLogs) {
  project.clips = fourClips();
  run(chooseFor(1, "Cam A") + "click ok\n");
  ASSERT_EQ(result(), 0);
  unsetHome();
  // The session sets no home when none is given: run the entry directly.
  world().log.clear();
  sim::resetWorld();
  world().media.loadProject(project);
  sim::script().loadText(chooseFor(1, "Cam A") + "click ok\n");
  sim::script().install();
  OperatorRequest request{4, 1, 0};
  EXPECT_EQ(OperatorEntry(&request), 0);
  sim::script().uninstall();
  // The writer and the confirmation each log that the state file cannot be written.
  EXPECT_EQ(countLog(log(), LOG_ERROR), 2u);
  EXPECT_EQ(world().recorder.count("nslCopyAVRecord"), 1u) << "nothing restored";
}

} // namespace
} // namespace kvtest
