// Output files written whole or not at all, on every build (Windows replaces a file with
// MoveFileEx): the old file kept until the new one is complete, a temporary of its own for each
// writer, links written through, and files told apart by what they are, not how they are named.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "media/output_file.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class OutputFiles : public ::testing::Test {
protected:
  void SetUp() override {
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    dir = fs::temp_directory_path() / ("kv-output-file-" + std::to_string(tick));
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string at(const std::string &name) const { return (dir / name).string(); }
  void put(const std::string &name, const std::string &bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  // The folder's entries, "name" each, in order.
  std::string entries() const {
    std::string names;
    for (const auto &e : fs::directory_iterator(dir)) {
      names += (names.empty() ? "" : " ") + e.path().filename().string();
    }
    return names;
  }
  fs::path dir;
};

TEST_F(OutputFiles, ReplacedOnlyByAWholeFile) {
  put("r.txt", "old");
  std::string error;
  ASSERT_TRUE(sim::writeWholeFile(at("r.txt"), "new bytes", error)) << error;
  EXPECT_EQ(slurp(dir / "r.txt"), "new bytes");

  // Written but not committed: the old file as it was, and no temporary left.
  {
    sim::OutputFile file;
    std::string reason;
    ASSERT_TRUE(file.open(at("r.txt"), reason)) << reason;
    ASSERT_TRUE(file.write("half", 4, reason)) << reason;
    EXPECT_EQ(fs::path(file.temporary()).parent_path(), dir);
    EXPECT_EQ(slurp(dir / "r.txt"), "new bytes");
  }
  EXPECT_EQ(entries(), "r.txt");

  // Two writers at once each have their own temporary; the last to commit wins, whole.
  sim::OutputFile first, second;
  std::string reason;
  ASSERT_TRUE(first.open(at("r.txt"), reason) && second.open(at("r.txt"), reason)) << reason;
  EXPECT_NE(first.temporary(), second.temporary());
  ASSERT_TRUE(first.write("first", 5, reason) && second.write("second", 6, reason)) << reason;
  ASSERT_TRUE(second.commit(reason)) << reason;
  ASSERT_TRUE(first.commit(reason)) << reason;
  EXPECT_EQ(slurp(dir / "r.txt"), "first");
  EXPECT_EQ(entries(), "r.txt");
}

TEST_F(OutputFiles, PlacesThatCannotTakeTheFile) {
  fs::create_directories(dir / "folder");
  std::string error, reason;
  EXPECT_FALSE(sim::writeWholeFile(at("no/such.txt"), "x", error));
  EXPECT_EQ(error, at("no/such.txt") + ": cannot be written (No such file or directory)");
  EXPECT_FALSE(sim::outputWritable(at("no/such.txt"), reason));
  EXPECT_EQ(reason, "its folder " + at("no") + " does not exist");
  EXPECT_FALSE(sim::outputWritable(at("folder"), reason));
  EXPECT_EQ(reason, "is a directory");
  EXPECT_TRUE(sim::outputWritable(at("new.txt"), reason)) << reason;
  EXPECT_EQ(entries(), "folder");
}

TEST_F(OutputFiles, SameFileByWhatItIsNotByItsName) {
  put("a.txt", "a");
  put("b.txt", "b");
  fs::create_directories(dir / "sub");
  EXPECT_TRUE(sim::sameFile(at("a.txt"), (dir / "." / "a.txt").string()));
  // Files not made yet, by where they would be made.
  EXPECT_TRUE(sim::sameFile(at("new.txt"), (dir / "sub" / ".." / "new.txt").string()));
  EXPECT_FALSE(sim::sameFile(at("new.txt"), (dir / "sub" / "new.txt").string()));
  EXPECT_FALSE(sim::sameFile(at("a.txt"), at("b.txt")));
  EXPECT_FALSE(sim::sameFile(at("a.txt"), at("new.txt")));
#ifndef _WIN32
  fs::create_hard_link(dir / "b.txt", dir / "hard.txt");
  fs::create_symlink("a.txt", dir / "link.txt");
  fs::create_symlink("later.txt", dir / "dangling.txt");
  EXPECT_TRUE(sim::sameFile(at("hard.txt"), at("b.txt")));
  EXPECT_TRUE(sim::sameFile(at("link.txt"), at("a.txt")));
  EXPECT_TRUE(sim::sameFile(at("dangling.txt"), at("later.txt")));
#endif
}

#ifndef _WIN32
// A link writes to its target and stays a link, also when the target is not there yet; a link
// planted where a temporary might go is never written through.
TEST_F(OutputFiles, LinksWriteToTheirTargets) {
  fs::create_directories(dir / "real");
  put("real/t.txt", "old");
  fs::create_symlink("real/t.txt", dir / "link.txt");
  fs::create_symlink("real/new.txt", dir / "dangling.txt");
  put("victim", "victim");
  fs::create_symlink("victim", dir / "link.txt.part");
  std::string error;
  ASSERT_TRUE(sim::writeWholeFile(at("link.txt"), "through", error)) << error;
  ASSERT_TRUE(sim::writeWholeFile(at("dangling.txt"), "made", error)) << error;
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.txt"));
  EXPECT_EQ(slurp(dir / "real/t.txt"), "through");
  EXPECT_EQ(slurp(dir / "real/new.txt"), "made");
  EXPECT_EQ(slurp(dir / "victim"), "victim");
  EXPECT_EQ(sim::outputTarget(at("link.txt")), at("real/t.txt"));
}

TEST_F(OutputFiles, ReplacedFileKeepsItsPermissions) {
  put("r.txt", "old");
  fs::permissions(dir / "r.txt", fs::perms::owner_read | fs::perms::owner_write);
  std::string error;
  ASSERT_TRUE(sim::writeWholeFile(at("r.txt"), "new", error)) << error;
  EXPECT_EQ(fs::status(dir / "r.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}
#endif

} // namespace
