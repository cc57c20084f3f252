// The calibration file "cameras.dat": its bytes as written, and what reading tells the caller
// for complete, damaged and unusual files.
#include "calibration_support.h"
#include "large_inodes.h"

using namespace caltest;

namespace {

// Exercises writeCalibrationFile and readCalibrationFile on real files under the test's own
// folder. Expected files are assembled from form and chunk helpers, so the writer is compared byte
// for byte with an independent layout and the reader can be given files the writer never produces.
// The reader fills arrays owned by the caller, so the tests load those with known values first and
// check what stays untouched as well as what arrives. Return value and logged error count are
// checked separately, since a read can log an error and still return true.
class CalibrationFileTest : public CalibrationTest {
protected:
  std::string path() const { return (base / "cameras.dat").string(); }
};

} // namespace

TEST_F(CalibrationFileTest, WritesFourRecordsAndTheSelectedCamera) {
  // The second record is all zeros: an uncalibrated camera still takes its own MCCV chunk, which
  // keeps the later cameras at their positions.
  CameraCalibration records[4] = {sampleRecord(1), {}, sampleRecord(3), sampleRecord(4)};
  ASSERT_TRUE(writeCalibrationFile(path().c_str(), records, 2));
  Bytes expected =
      form("MCCL", {chunk("MCCV", recordBytes(records[0])), chunk("MCCV", recordBytes(records[1])),
                    chunk("MCCV", recordBytes(records[2])), chunk("MCCV", recordBytes(records[3])),
                    chunk("MCAC", u32Bytes(2))});
  Bytes written = readFile(path());
  // 12 bytes of FORM header and type, four chunks of 8 + 32 bytes, and 8 + 4 bytes for MCAC: 12 +
  // 160 + 12 = 184.
  ASSERT_EQ(written.size(), 184u);
  EXPECT_EQ(written, expected);
  // The length is stored high byte first and leaves out the 8 bytes of tag and length: 184 - 8 =
  // 176, which fits in the last of its four bytes.
  EXPECT_EQ(written[4], 0);
  EXPECT_EQ(written[7], 176);

  // Read back unchanged.
  CameraCalibration back[4] = {};
  // Starts at a value other than the stored 2, so a reader that never sets it fails below.
  uint32_t selected = 0;
  ASSERT_TRUE(readCalibrationFile(path().c_str(), back, &selected));
  for (int k = 0; k < 4; ++k)
    EXPECT_TRUE(sameRecord(back[k], records[k])) << k;
  EXPECT_EQ(selected, 2u);
  // No temporary file may stay beside the target after a successful save.
  EXPECT_FALSE(std::filesystem::exists(path() + ".new"));
}

// On a volume with 64-bit inode numbers the file is read, and saved.
TEST_F(CalibrationFileTest, LargeInodeNumbers) {
  const CameraCalibration old[4] = {sampleRecord(1), {}, sampleRecord(3), {}};
  const std::filesystem::path folder = base / "large-inodes";
  std::filesystem::create_directories(folder);
  KV_WITH_LARGE_INODES(
      folder,
      [&](const std::filesystem::path &lower) {
        // The file is created through the lower folder, so the merged view starts with a file it
        // did not write itself.
        ASSERT_TRUE(writeCalibrationFile((lower / "cameras.dat").c_str(), old, 3));
      },
      [&](const std::filesystem::path &merged) {
        const std::string file = (merged / "cameras.dat").string();
        // Without an inode number beyond 32 bits the rest would pass without testing anything.
        ASSERT_GT(kvtest::inodeNumber(file), 0xFFFFFFFFull) << "the overlay gave no large inode";
        CameraCalibration back[4] = {};
        uint32_t selected = 0;
        ASSERT_TRUE(readCalibrationFile(file.c_str(), back, &selected));
        EXPECT_TRUE(sameRecord(back[0], old[0]));
        EXPECT_TRUE(sameRecord(back[2], old[2]));
        EXPECT_EQ(selected, 3u);
        back[1] = sampleRecord(2);
        // Saves camera 1 in place of 3, so the second read can tell the new file from the old one;
        // selected still holds 3 until then.
        EXPECT_TRUE(writeCalibrationFile(file.c_str(), back, 1));
        CameraCalibration again[4] = {};
        ASSERT_TRUE(readCalibrationFile(file.c_str(), again, &selected));
        EXPECT_TRUE(sameRecord(again[1], back[1]));
        EXPECT_EQ(selected, 1u);
        EXPECT_EQ(errorCount(), 0u);
      });
}

TEST_F(CalibrationFileTest, TargetThatIsNoFileFailsWithAnError) {
  CameraCalibration old[4] = {sampleRecord(1), sampleRecord(2), sampleRecord(3), sampleRecord(4)};
  ASSERT_TRUE(writeCalibrationFile(path().c_str(), old, 1));
  const Bytes before = readFile(path());
  // A folder in the file's place cannot be replaced by a file.
  const std::string folder = path() + "-folder";
  // A sibling of cameras.dat, so the good file can be checked for side effects of the failed
  // write.
  std::filesystem::create_directories(folder);
  CameraCalibration cleared[4] = {};
  EXPECT_FALSE(writeCalibrationFile(folder.c_str(), cleared, 0));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(readFile(path()), before);
  // Counted before the empty path is tried, so this one error belongs to the folder alone.
  EXPECT_EQ(errorCount(), 1u);
  // No path at all fails the same way.
  EXPECT_FALSE(writeCalibrationFile("", cleared, 0));
}

// Long for its table of files, one row each.
TEST_F(CalibrationFileTest, ReadingTellsTheCaller) {
  const CameraCalibration r1 = sampleRecord(1), r2 = sampleRecord(2), r3 = sampleRecord(3),
                          r4 = sampleRecord(4), r5 = sampleRecord(5);
  auto cv = [](const CameraCalibration &r) { return chunk("MCCV", recordBytes(r)); };
  const CameraCalibration marker = sampleRecord(99); // what the caller held before
  // One file and what the reader must leave behind; bytes is ignored when present is false.
  struct Case {
    const char *name;
    bool present;
    Bytes bytes;
    bool result;
    std::vector<const CameraCalibration *> records; // expected records 0..3, null = unchanged
    int32_t selected;                               // -1 = unchanged
    size_t errors;
  };
  // 12 + 40 + 40 = 92 bytes cut to 72: the second chunk starts at 52 and keeps its header but just
  // 12 of 32 data bytes. Record 0 is therefore delivered, and record 1 must stay as it was, not
  // half filled.
  Bytes truncated = form("MCCL", {cv(r1), cv(r2)});
  truncated.resize(truncated.size() - 20);
  Bytes wrongLength = form("MCCL", {cv(r1)});
  // The length goes from 44 to 84, room for one more 40-byte chunk, while the data ends after the
  // first. The sum stays below 256, so no carry into the next byte is needed.
  wrongLength[7] = static_cast<uint8_t>(wrongLength[7] + 40); // claims a chunk that is not there
  // Missing, empty or non-FORM files return true and leave the caller's values; a wrong form type
  // or data that ends early returns false. MCCV chunks fill the records in order of appearance,
  // wherever MCAC stands, and a camera number above 3 is ignored without an error.
  const std::vector<Case> cases = {
      {"missing", false, {}, true, {nullptr, nullptr, nullptr, nullptr}, -1, 0},
      {"empty", true, {}, true, {nullptr, nullptr, nullptr, nullptr}, -1, 1},
      {"three bytes", true, {'F', 'O', 'R'}, true, {nullptr, nullptr, nullptr, nullptr}, -1, 1},
      {"not a FORM",
       true,
       {'L', 'I', 'S', 'T', 0, 0, 0, 4, 'M', 'C', 'C', 'L'},
       true,
       {nullptr, nullptr, nullptr, nullptr},
       -1,
       1},
      {"other form type",
       true,
       form("MCED", {cv(r1)}),
       false,
       {nullptr, nullptr, nullptr, nullptr},
       -1,
       1},
      {"truncated in the second record",
       true,
       truncated,
       false,
       {&r1, nullptr, nullptr, nullptr},
       -1,
       1},
      {"length beyond the data", true, wrongLength, false, {&r1, nullptr, nullptr, nullptr}, -1, 1},
      {"two cameras",
       true,
       form("MCCL", {cv(r1), cv(r3)}),
       true,
       {&r1, &r3, nullptr, nullptr},
       -1,
       0},
      {"MCAC first",
       true,
       form("MCCL", {chunk("MCAC", u32Bytes(3)), cv(r1), cv(r2), cv(r3), cv(r4)}),
       true,
       {&r1, &r2, &r3, &r4},
       3,
       0},
      {"MCAC between",
       true,
       form("MCCL", {cv(r1), cv(r2), chunk("MCAC", u32Bytes(1)), cv(r3), cv(r4)}),
       true,
       {&r1, &r2, &r3, &r4},
       1,
       0},
      {"MCAC last",
       true,
       form("MCCL", {cv(r1), cv(r2), cv(r3), cv(r4), chunk("MCAC", u32Bytes(0))}),
       true,
       {&r1, &r2, &r3, &r4},
       0,
       0},
      {"MCAC of 4",
       true,
       form("MCCL", {cv(r1), chunk("MCAC", u32Bytes(4))}),
       true,
       {&r1, nullptr, nullptr, nullptr},
       -1,
       0},
      {"MCAC of 0x80000000",
       true,
       form("MCCL", {chunk("MCAC", u32Bytes(0x80000000u))}),
       true,
       {nullptr, nullptr, nullptr, nullptr},
       -1,
       0},
      {"fifth MCCV skipped",
       true,
       form("MCCL", {cv(r1), cv(r2), cv(r3), cv(r4), cv(r5), chunk("MCAC", u32Bytes(2))}),
       true,
       {&r1, &r2, &r3, &r4},
       2,
       0},
      {"unknown chunks skipped",
       true,
       form("MCCL",
            {chunk("ABCD", Bytes(5, 7)), cv(r1), chunk("XYZW", {}), chunk("MCAC", u32Bytes(1))}),
       true,
       {&r1, nullptr, nullptr, nullptr},
       1,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Errors of the previous row must not count towards this one.
    sim::world().log.clear();
    // Gives the "missing" row a path with no file; removing a file that does not exist is no
    // error.
    std::filesystem::remove(path());
    if (c.present)
      writeFile(path(), c.bytes);
    CameraCalibration records[4] = {marker, marker, marker, marker};
    // Outside the valid cameras 0 to 3, so an untouched value cannot be mistaken for one that was
    // read.
    uint32_t selected = 77;
    EXPECT_EQ(readCalibrationFile(path().c_str(), records, &selected), c.result);
    // A null entry expects the marker, which shows that the reader did not clear records the file
    // lacks.
    for (int k = 0; k < 4; ++k)
      EXPECT_TRUE(sameRecord(records[k], c.records[k] ? *c.records[k] : marker)) << "record " << k;
    EXPECT_EQ(selected, c.selected < 0 ? 77u : static_cast<uint32_t>(c.selected));
    EXPECT_EQ(errorCount(), c.errors);
  }
}

TEST_F(CalibrationFileTest, ReadingWithoutPlaces) {
  // A well-formed file, so the failure below comes from the null arguments and not from the data.
  writeFile(path(), form("MCCL", {chunk("MCAC", u32Bytes(2))}));
  EXPECT_FALSE(readCalibrationFile(path().c_str(), nullptr, nullptr));
  CameraCalibration records[4] = {};
  // The selected camera is optional: the file does hold an MCAC chunk, and its value has to be
  // dropped without writing through the null pointer.
  EXPECT_TRUE(readCalibrationFile(path().c_str(), records, nullptr));
}
