// DV frames of the simulated FireWire bus: their DIF structure, the recording date and time
// read into the host's layout, synthesized cameras, and the reader checked against DV files
// written by ffmpeg and against libdv.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "media/dv.h"
#include "peer_tools.h"

#ifdef KV_HAVE_LIBDV
#include <libdv/dv.h>
#endif

namespace dv = sim::dv;

namespace {

// Packed decimal: the high nibble holds the tens and the low one the units, so 0x59 gives 5 * 10 +
// 9 = 59. The nibbles are not checked, so a byte of all ones gives 165 and no error.
int bcd(uint8_t b) {
  return (b >> 4) * 10 + (b & 0x0F);
}

// Plain numbers with the full year. decode fills the fields by position, so their order must match
// its return statement.
struct Decoded {
  int year, month, day, hours, minutes, seconds;
};

// Turns the two packs of a frame into numbers through the readers under test. The checks are
// EXPECT because gtest's ASSERT needs a function that returns nothing. The frame number in time[3]
// is left out.
Decoded decode(const uint8_t *frame) {
  uint8_t time[4] = {}, date[6] = {};
  EXPECT_EQ(dv::readRecTime(frame, time), 0);
  EXPECT_EQ(dv::readRecDate(frame, date), 0);
  // Only two digits of the year are stored, so the century comes from a window split at 70: 0x69
  // becomes 2069 and 0x70 becomes 1970.
  int yy = bcd(date[5]);
  return {yy < 70 ? 2000 + yy : 1900 + yy,
          bcd(date[4]),
          bcd(date[2]),
          bcd(time[0]),
          bcd(time[1]),
          bcd(time[2])};
}

// The name depends on the process id alone, so calls within one run share a folder, and
// create_directories accepts one that is already there. The tests remove it themselves at their
// end.
std::filesystem::path tempFolder() {
  auto p = std::filesystem::temp_directory_path() / ("kv-dv-" + std::to_string(getpid()));
  std::filesystem::create_directories(p);
  return p;
}

// Writes a DV file with ffmpeg; false when ffmpeg is not there.
bool ffmpegDv(const std::filesystem::path &file, bool ntsc, const char *frames) {
  // The shell returns zero only when it finds ffmpeg and the program runs, so this tells a missing
  // ffmpeg before any file is written.
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
    return false;
  std::string size = ntsc ? "720x480" : "720x576";
  std::string rate = ntsc ? "30000/1001" : "25";
  // The creation time is what ReadsFfmpegFiles expects in frame 0, so the two must change
  // together. NTSC is given its 4:1:1 pixel format by name, while for PAL the choice is left to
  // ffmpeg. With -y a file of the same name is overwritten without a question.
  std::string command =
      "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" + size + ":rate=" + rate +
      " -frames:v " + frames + " -c:v dvvideo" + (ntsc ? " -pix_fmt yuv411p" : "") +
      " -f dv -metadata creation_time=2026-12-18T14:03:07Z '" + file.string() + "'";
  // A failed encoding gives false as well, just as a missing ffmpeg does.
  return std::system(command.c_str()) == 0;
}

} // namespace

// Walks a frame block by block and checks each block's three ID bytes against its position. A PAL
// frame is 12 * 150 * 80 = 144000 bytes, an NTSC one 10 * 150 * 80 = 120000.
TEST(DvFrame, DifStructure) {
  for (bool ntsc : {false, true}) {
    SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
    std::vector<uint8_t> f = dv::makeFrame({ntsc, dv::RecordingPacks::Present, 0, 0, 0});
    const int sequences = ntsc ? 10 : 12;
    ASSERT_EQ(f.size(), static_cast<size_t>(sequences) * 150 * 80);
    EXPECT_EQ(dv::frameIsNtsc(f.data()), ntsc);
    int audio = 0, video = 0;
    for (int s = 0; s < sequences; ++s) {
      // One counter for each section type, made anew for each sequence because block numbers
      // restart there.
      int numbers[5] = {};
      for (size_t b = 0; b < 150; ++b) {
        // Blocks are 80 bytes and a sequence has 150 of them, so block 2 of sequence 1 starts at
        // (150 + 2) * 80 = 12160.
        const uint8_t *block = &f[(static_cast<size_t>(s) * 150 + b) * 80];
        const auto section = dv::sectionOfBlock(b);
        // The section type is in the top three bits of the first byte, and the sequence number in
        // the top four bits of the second.
        ASSERT_EQ(block[0] >> 5, static_cast<int>(section)) << "sequence " << s << " block " << b;
        ASSERT_EQ(block[1] >> 4, s);
        // The third byte numbers a block among those of its own section, so audio blocks lying
        // between video blocks do not disturb the video count. The macro evaluates its arguments
        // once, so the increment inside it counts each block once.
        ASSERT_EQ(block[2], numbers[static_cast<int>(section)]++);
        audio += section == dv::Section::Audio;
        video += section == dv::Section::Video;
      }
    }
    // Of the 150 blocks in a sequence 9 are audio and 135 video, which leaves 6 for the other
    // sections. A PAL frame thus has 108 and 1620.
    EXPECT_EQ(audio, sequences * 9);
    EXPECT_EQ(video, sequences * 135);
  }
}

TEST(DvFrame, RecordingDateAndTimeInHostLayout) {
  // The numbers go into the frame; the byte fields are the packed decimal values expected back
  // from the readers.
  struct Case {
    int year, month, day, hours, minutes, seconds;
    uint8_t time[3];
    uint8_t day_, month_, year_;
  };
  // The years 1970 and 2069 are the two ends of the range that decode can tell apart by two
  // digits.
  const Case cases[] = {
      {2026, 12, 18, 14, 3, 7, {0x14, 0x03, 0x07}, 0x18, 0x12, 0x26},
      {1970, 1, 1, 0, 0, 1, {0x00, 0x00, 0x01}, 0x01, 0x01, 0x70},
      {1999, 12, 31, 23, 59, 59, {0x23, 0x59, 0x59}, 0x31, 0x12, 0x99},
      {2069, 2, 28, 9, 30, 0, {0x09, 0x30, 0x00}, 0x28, 0x02, 0x69},
  };
  for (const Case &c : cases) {
    for (bool ntsc : {false, true}) {
      SCOPED_TRACE(std::to_string(c.year) + (ntsc ? " NTSC" : " PAL"));
      // The 17 is the frame number within the second; it comes back below as 0x17 in time[3].
      dv::FrameSpec desc{ntsc, dv::RecordingPacks::Present,
                         dv::utcSeconds(c.year, c.month, c.day, c.hours, c.minutes, c.seconds), 17,
                         0};
      std::vector<uint8_t> f = dv::makeFrame(desc);
      // Filled with a value that no case expects, so a checked byte the readers fail to write
      // shows up as a mismatch.
      uint8_t time[4] = {0xAA, 0xAA, 0xAA, 0xAA}, date[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
      ASSERT_EQ(dv::readRecTime(f.data(), time), 0);
      ASSERT_EQ(dv::readRecDate(f.data(), date), 0);
      // The packs' flag bits are set in the frame and masked off in the host's layout.
      EXPECT_EQ(time[0], c.time[0]);
      EXPECT_EQ(time[1], c.time[1]);
      EXPECT_EQ(time[2], c.time[2]);
      EXPECT_EQ(time[3], 0x17);
      EXPECT_EQ(date[2], c.day_);
      EXPECT_EQ(date[4], c.month_);
      EXPECT_EQ(date[5], c.year_);
    }
  }
}

// Two different cases: packs that are there but hold no information read with success, and only
// absent packs give -1. A result of 0 therefore does not mean that the bytes are a valid time.
TEST(DvFrame, FramesWithoutRecordingTime) {
  std::vector<uint8_t> none = dv::makeFrame({false, dv::RecordingPacks::NoInformation, 0, 0, 0});
  uint8_t time[4] = {}, date[6] = {};
  ASSERT_EQ(dv::readRecTime(none.data(), time), 0);
  ASSERT_EQ(dv::readRecDate(none.data(), date), 0);
  // All ones with the two flag bits masked off leaves 0x3F; the year byte has no bits masked and
  // stays 0xFF.
  EXPECT_EQ(time[0], 0x3F); // hours of a pack of all ones
  EXPECT_EQ(date[5], 0xFF); // year of a pack of all ones

  std::vector<uint8_t> absent = dv::makeFrame({true, dv::RecordingPacks::Absent, 0, 0, 0});
  EXPECT_EQ(dv::readRecTime(absent.data(), time), -1);
  EXPECT_EQ(dv::readRecDate(absent.data(), date), -1);
}

TEST(DvFrame, SyntheticClockStepsAtItsPhase) {
  const int64_t base = dv::utcSeconds(2026, 12, 18, 14, 3, 7);
  std::vector<uint8_t> frame(dv::kFrameSizePal);
  // The phase is the frame at which the clock first steps: at once for 0, and at the last frame of
  // a PAL second for 24.
  for (int64_t step : {0, 7, 24}) {
    dv::SyntheticCamera camera{false, dv::RecordingPacks::Present, base, step, 0};
    auto source = dv::makeSyntheticSource(camera);
    for (uint64_t k = 0; k < 80; ++k) {
      source->frame(k, frame.data());
      Decoded d = decode(frame.data());
      // With step 7, frames 0 to 6 show base, 7 to 31 base + 1 and 32 to 56 base + 2. With step 0
      // even frame 0 is at base + 1. The casts keep the arithmetic signed, like step and base.
      const int64_t expected =
          base + (static_cast<int64_t>(k) < step ? 0 : 1 + (static_cast<int64_t>(k) - step) / 25);
      ASSERT_EQ(dv::utcSeconds(d.year, d.month, d.day, d.hours, d.minutes, d.seconds), expected)
          << "step " << step << " frame " << k;
    }
  }
  // At NTSC timing the clock steps every 29.97 frames: 100 steps in 2997 frames.
  dv::SyntheticCamera ntsc{true, dv::RecordingPacks::Present, base, 3, 0};
  EXPECT_EQ(dv::recordingSecondOf(ntsc, 2), base);
  EXPECT_EQ(dv::recordingSecondOf(ntsc, 3), base + 1);
  EXPECT_EQ(dv::recordingSecondOf(ntsc, 3 + 2997) - dv::recordingSecondOf(ntsc, 3), 100);
  // 29 frames after a step are still less than a second at 29.97 frames a second, and 30 are just
  // over one, so the next step falls at the 30th.
  EXPECT_EQ(dv::recordingSecondOf(ntsc, 3 + 29), base + 1);
  EXPECT_EQ(dv::recordingSecondOf(ntsc, 3 + 30), base + 2);
}

TEST(DvFile, RejectsWhatIsNoDvFile) {
  auto folder = tempFolder();
  // Returns the path so that writing a file and loading it fit in one expression.
  auto write = [&](const char *name, const std::vector<uint8_t> &bytes) {
    auto path = folder / name;
    FILE *f = std::fopen(path.c_str(), "wb");
    // An empty vector may have a null data pointer, which must not reach fwrite; the file is still
    // created, empty.
    if (!bytes.empty())
      std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path.string();
  };
  std::vector<uint8_t> frame = dv::makeFrame({});
  // One 80-byte block short of a whole frame.
  std::vector<uint8_t> shortened(frame.begin(), frame.end() - 80);
  std::vector<uint8_t> text(200, 'x');
  std::string error;
  EXPECT_EQ(dv::loadDvFile((folder / "missing.dv").string(), error), nullptr);
  EXPECT_NE(error.find("missing.dv"), std::string::npos);
  EXPECT_EQ(dv::loadDvFile(write("empty.dv", {}), error), nullptr);
  EXPECT_EQ(dv::loadDvFile(write("short.dv", shortened), error), nullptr);
  EXPECT_EQ(dv::loadDvFile(write("text.dv", text), error), nullptr);
  // The same frame uncut must load, which shows that the refusals above come from the contents and
  // not from the way the files are written.
  auto good = dv::loadDvFile(write("good.dv", frame), error);
  ASSERT_NE(good, nullptr);
  EXPECT_FALSE(good->ntsc());
  std::filesystem::remove_all(folder);
}

// A DV file repeats, and its clock runs on as the camera's would have: the frames of a looped
// file of a camera's first frames are that camera's later frames, byte for byte (the date
// rolls over into the next year on the way), whatever the clock's phase and the file's length.
TEST(DvFile, RepeatsRunTheClockOn) {
  auto folder = tempFolder();
  // Two seconds before the new year, so the rollover comes early: with step 0 the PAL camera
  // reaches midnight at frame 25.
  const int64_t base = dv::utcSeconds(2026, 12, 31, 23, 59, 58);
  const struct {
    bool ntsc;
    int64_t step;
    uint64_t frames;
  } cases[] = {{false, 0, 30}, {false, 7, 61}, {false, 24, 26}, {true, 3, 70}, {true, 29, 31}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.ntsc ? "NTSC" : "PAL") + ", step " + std::to_string(c.step) + ", " +
                 std::to_string(c.frames) + " frames");
    // The expected bytes come from this same camera asked for later frames, so the loader has to
    // find the clock's phase from the file alone.
    const dv::SyntheticCamera camera{c.ntsc, dv::RecordingPacks::Present, base, c.step, 9};
    const auto synthetic = dv::makeSyntheticSource(camera);
    const size_t size = dv::frameSize(c.ntsc);
    std::vector<uint8_t> file(size * c.frames), looped(size), expected(size);
    for (uint64_t i = 0; i < c.frames; ++i)
      synthetic->frame(i, file.data() + i * size);
    const auto path = folder / "camera.dv";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    std::string error;
    const auto source = dv::loadDvFile(path.string(), error);
    ASSERT_NE(source, nullptr) << error;
    // The file once and then three repeats. With step 24 and 26 frames, the camera's second step
    // is at frame 49, which is frame 23 of the file on its second round, where the file itself has
    // no step. Replaying the file's own step would fail there.
    for (uint64_t i = 0; i < 4 * c.frames; ++i) {
      source->frame(i, looped.data());
      synthetic->frame(i, expected.data());
      ASSERT_EQ(looped, expected) << "frame " << i << ": " << decode(looped.data()).seconds
                                  << " s, the camera's " << decode(expected.data()).seconds << " s";
    }
  }
  // Shorter than a second, with no step in it: from its first frame, one second every 25.
  const dv::SyntheticCamera brief{false, dv::RecordingPacks::Present, base, 20, 0};
  // The ten frames written here all show base, as the camera would first step at frame 20. The
  // file cannot reveal that phase, so the expected times are counted from frame 0 and not taken
  // from the camera: frame 24 is still at base, frame 25 at base + 1.
  std::vector<uint8_t> frame(dv::kFrameSizePal);
  const auto path = folder / "brief.dv";
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (uint64_t i = 0; i < 10; ++i) {
    // A new source for each frame works because a frame is asked for by its number and needs no
    // earlier calls.
    dv::makeSyntheticSource(brief)->frame(i, frame.data());
    std::fwrite(frame.data(), 1, frame.size(), f);
  }
  std::fclose(f);
  std::string error;
  const auto source = dv::loadDvFile(path.string(), error);
  ASSERT_NE(source, nullptr) << error;
  for (uint64_t i = 0; i < 100; ++i) {
    source->frame(i, frame.data());
    const Decoded d = decode(frame.data());
    EXPECT_EQ(dv::utcSeconds(d.year, d.month, d.day, d.hours, d.minutes, d.seconds),
              base + static_cast<int64_t>(i / 25))
        << "frame " << i;
  }
  std::filesystem::remove_all(folder);
}

// ffmpeg writes the recording time from the creation time and steps it with the frames.
TEST(DvFile, ReadsFfmpegFiles) {
  auto folder = tempFolder();
  for (bool ntsc : {false, true}) {
    SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
    auto path = folder / (ntsc ? "ntsc.dv" : "pal.dv");
    if (!ffmpegDv(path, ntsc, "32"))
      KV_PEER_MISSING("ffmpeg is not installed");
    std::string error;
    auto source = dv::loadDvFile(path.string(), error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_EQ(source->ntsc(), ntsc);
    std::vector<uint8_t> frame(dv::frameSize(ntsc));
    source->frame(0, frame.data());
    Decoded first = decode(frame.data());
    EXPECT_EQ(first.year, 2026);
    EXPECT_EQ(first.month, 12);
    EXPECT_EQ(first.day, 18);
    EXPECT_EQ(first.hours, 14);
    EXPECT_EQ(first.minutes, 3);
    EXPECT_EQ(first.seconds, 7);
    // The frame where the second changes, 30 or 25, and the one before it both lie within the 32
    // frames written, so no repeat of the file is involved.
    const int perSecond = ntsc ? 30 : 25;
    source->frame(perSecond - 1, frame.data());
    EXPECT_EQ(decode(frame.data()).seconds, 7);
    source->frame(perSecond, frame.data());
    EXPECT_EQ(decode(frame.data()).seconds, 8);
  }
  std::filesystem::remove_all(folder);
}

#ifdef KV_HAVE_LIBDV
namespace {

// The recording date and time as libdv reads them from a frame.
bool libdvDateTime(const uint8_t *frame, std::tm &tm) {
  dv_decoder_t *decoder = dv_decoder_new(0, 0, 0);
  // The header has to be parsed first: it tells the decoder which system the frame is, and so how
  // many sequences dv_parse_packs goes through. A negative result means failure.
  bool ok = dv_parse_header(decoder, frame) >= 0;
  if (ok) {
    dv_parse_packs(decoder, frame);
    ok = dv_get_recording_datetime_tm(decoder, &tm) != 0;
  }
  // Reached on failure as well as on success, so the decoder is freed either way.
  dv_decoder_free(decoder);
  return ok;
}

void expectSameAsLibdv(const uint8_t *frame) {
  std::tm tm{};
  ASSERT_TRUE(libdvDateTime(frame, tm));
  Decoded d = decode(frame);
  // libdv puts two-digit years into centuries by its own rule; the digits must agree.
  EXPECT_EQ((tm.tm_year + 1900) % 100, d.year % 100);
  // A tm counts months from 0 and years from 1900, so December 2026 is held as 11 and 126.
  EXPECT_EQ(tm.tm_mon + 1, d.month);
  EXPECT_EQ(tm.tm_mday, d.day);
  EXPECT_EQ(tm.tm_hour, d.hours);
  EXPECT_EQ(tm.tm_min, d.minutes);
  EXPECT_EQ(tm.tm_sec, d.seconds);
}

} // namespace

TEST(DvLibdv, AgreesOnSynthesizedFrames) {
  for (bool ntsc : {false, true}) {
    // Dates on both sides of the century, one with single-digit fields and one with the clock
    // close to midnight at a month's end.
    for (int64_t t : {dv::utcSeconds(2026, 12, 18, 14, 3, 7), dv::utcSeconds(1999, 1, 2, 3, 4, 5),
                      dv::utcSeconds(2031, 7, 31, 23, 59, 58)}) {
      SCOPED_TRACE(std::to_string(t) + (ntsc ? " NTSC" : " PAL"));
      std::vector<uint8_t> f = dv::makeFrame({ntsc, dv::RecordingPacks::Present, t, 3, 0});
      expectSameAsLibdv(f.data());
    }
  }
}

TEST(DvLibdv, AgreesOnFfmpegFrames) {
  auto folder = tempFolder();
  for (bool ntsc : {false, true}) {
    auto path = folder / (ntsc ? "ntsc.dv" : "pal.dv");
    if (!ffmpegDv(path, ntsc, "32"))
      KV_PEER_MISSING("ffmpeg is not installed");
    std::string error;
    auto source = dv::loadDvFile(path.string(), error);
    ASSERT_NE(source, nullptr) << error;
    std::vector<uint8_t> frame(dv::frameSize(ntsc));
    // The first and last frames written, and the two on either side of the PAL clock's step at
    // frame 25.
    for (uint64_t k : {0u, 24u, 25u, 31u}) {
      SCOPED_TRACE("frame " + std::to_string(k) + (ntsc ? " NTSC" : " PAL"));
      source->frame(k, frame.data());
      expectSameAsLibdv(frame.data());
    }
  }
  std::filesystem::remove_all(folder);
}
#else
// Without libdv for this build the cross-checks cannot run: they show as skipped, not passed.
TEST(DvLibdv, AgreesOnSynthesizedFrames) {
  // The tests keep the names they have in a build with libdv, so the list of tests is the same
  // either way.
  KV_PEER_MISSING("libdv was not found for this build");
}
TEST(DvLibdv, AgreesOnFfmpegFrames) {
  KV_PEER_MISSING("libdv was not found for this build");
}
#endif
