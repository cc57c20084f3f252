#include "dv.h"

#include <cstdio>
#include <cstring>

#include "input_file.h"

namespace sim::dv {

namespace {

constexpr size_t kVauxFirstBlock = 3;
constexpr size_t kVauxBlocks = 3;

// Puts the tens in the high four bits: 37 becomes 0x37. Only 0 to 99 fit.
uint8_t bcd(int value) {
  return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

// The ID of one DIF block: section type with the reserved bit and arbitrary bits set, the
// sequence number with the channel 0 and the reserved bits, the block's number in its section.
void writeBlockId(uint8_t *block, Section section, int sequence, int number) {
  block[0] = static_cast<uint8_t>((static_cast<uint8_t>(section) << 5) | 0x1F);
  block[1] = static_cast<uint8_t>((sequence << 4) | 0x07);
  block[2] = static_cast<uint8_t>(number);
}

// Rounds towards minus infinity, where plain division rounds towards zero: floorDiv(-1, 25) is -1.
// Times before 1970 and frames before a camera's step depend on this. The callers pass a positive
// b.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0)))
    --q;
  return q;
}

} // namespace

// Days are counted in years that begin in March, so a leap day falls at the end of its year, and
// in eras of 400 years or 146097 days. For t = 0: z = 719468, era = 4, doe = 135080, yoe = 369,
// doy = 306 and mp = 10, which gives 1 January, and the year 369 + 1600 + 1 = 1970.
CivilTime civilFromSeconds(int64_t t) {
  int64_t days = floorDiv(t, 86400);
  int64_t rest = t - days * 86400;
  CivilTime c{};
  c.hours = static_cast<int>(rest / 3600);
  c.minutes = static_cast<int>(rest / 60 % 60);
  c.seconds = static_cast<int>(rest % 60);
  c.weekDay = static_cast<int>(days + 4 - floorDiv(days + 4, 7) * 7); // 1970-01-01: a Thursday
  // Civil date from the day count (proleptic Gregorian calendar).
  int64_t z = days + 719468;
  int64_t era = floorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the year that began the March before, so they belong to the next
  // calendar year.
  c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
  return c;
}

namespace {

void writePack(uint8_t *at, uint8_t id, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
  at[0] = id;
  at[1] = b1;
  at[2] = b2;
  at[3] = b3;
  at[4] = b4;
}

// The VAUX packs of every VAUX block: source, source control, date and time at packs 0 to 3
// and again at 9 to 12, the rest "no information".
void writeVaux(uint8_t *block, const FrameSpec &desc) {
  uint8_t *packs = block + 3;
  // Slots not written below keep 0xFF as their ID, which is how an absent pack differs from one
  // that is present without information.
  std::memset(packs, 0xFF, kBlockSize - 3);
  const bool pal = !desc.ntsc;
  CivilTime c = civilFromSeconds(desc.recordingSeconds);
  for (size_t first : {size_t{0}, size_t{9}}) {
    uint8_t *p = packs + first * 5;
    writePack(p, kPackSource, 0xFF, 0xFF, pal ? 0xE0 : 0xC0, 0xFF);
    writePack(p + 5, kPackSourceControl, 0x3F, 0xC8, 0xFC, 0xFF);
    switch (desc.packs) {
    case RecordingPacks::Present:
      // The bits set above the digits are masked off again by readRecDate. Only the last two
      // digits of the year are kept.
      writePack(p + 10, kPackRecDate, 0xFF, static_cast<uint8_t>(0xC0 | bcd(c.day)),
                static_cast<uint8_t>((c.weekDay << 5) | bcd(c.month)), bcd(c.year % 100));
      // The pack runs from frames up to hours; readRecTime turns that order round.
      writePack(p + 15, kPackRecTime, static_cast<uint8_t>(0xC0 | bcd(desc.frameInSecond)),
                static_cast<uint8_t>(0x80 | bcd(c.seconds)),
                static_cast<uint8_t>(0x80 | bcd(c.minutes)),
                static_cast<uint8_t>(0xC0 | bcd(c.hours)));
      break;
    case RecordingPacks::NoInformation:
      writePack(p + 10, kPackRecDate, 0xFF, 0xFF, 0xFF, 0xFF);
      writePack(p + 15, kPackRecTime, 0xFF, 0xFF, 0xFF, 0xFF);
      break;
    case RecordingPacks::Absent:
      break;
    }
  }
}

// One compressed macroblock of a flat picture: six DCT blocks (four luma of 14 bytes, two
// chroma of 10), each a DC value and an end of block.
void writeVideo(uint8_t *block, uint8_t shade) {
  std::memset(block + 3, 0, kBlockSize - 3);
  block[3] = 0x0F; // status 0, quantisation 15
  // Each offset is the end of the block before: four steps of 14 bytes, then one of 10.
  static const size_t offsets[6] = {4, 18, 32, 46, 60, 70};
  for (int i = 0; i < 6; ++i) {
    int dc = i < 4 ? static_cast<int8_t>(shade) : 0;
    // The shade is taken as signed and cut to 9 bits. Shade 0xF0 is -16, dc9 is 0x1F0 and the two
    // bytes are F8 06; shade 0x10 gives 08 06.
    uint16_t dc9 = static_cast<uint16_t>(dc) & 0x1FF;
    // DC (9 bits), DCT mode 0, class 0 (2 bits), then the end-of-block code 0110.
    uint16_t bits = static_cast<uint16_t>((dc9 << 7) | 0x6);
    block[offsets[i]] = static_cast<uint8_t>(bits >> 8);
    block[offsets[i] + 1] = static_cast<uint8_t>(bits);
  }
}

// Fills every byte of every block, so out may hold anything beforehand, but it must have room for
// a whole frame of the chosen norm.
void writeFrame(const FrameSpec &desc, uint8_t *out) {
  const int sequences = desc.ntsc ? kSequencesNtsc : kSequencesPal;
  for (int seq = 0; seq < sequences; ++seq) {
    uint8_t *s = out + static_cast<size_t>(seq) * kSequenceSize;
    // Blocks are numbered within their own section and start again in each sequence: block 6 is
    // audio 0, block 7 is video 0 and block 22 is audio 1.
    int subcode = 0, vaux = 0, audio = 0, video = 0;
    for (size_t b = 0; b < kBlocksPerSequence; ++b) {
      uint8_t *block = s + b * kBlockSize;
      Section section = sectionOfBlock(b);
      switch (section) {
      case Section::Header:
        writeBlockId(block, section, seq, 0);
        std::memset(block + 3, 0xFF, kBlockSize - 3);
        // The top bit is what frameIsNtsc tests, so the two must agree.
        block[3] = desc.ntsc ? 0x3F : 0xBF; // DSF: 1 = 625 lines, 50 fields
        block[4] = 0xF8;                    // track application id 0
        block[5] = block[6] = block[7] = 0x78;
        break;
      case Section::Subcode:
        writeBlockId(block, section, seq, subcode++);
        std::memset(block + 3, 0xFF, kBlockSize - 3);
        break;
      case Section::Vaux:
        writeBlockId(block, section, seq, vaux++);
        writeVaux(block, desc);
        break;
      case Section::Audio:
        writeBlockId(block, section, seq, audio++);
        std::memset(block + 3, 0, kBlockSize - 3); // silence
        std::memset(block + 3, 0xFF, 5);           // an audio pack of no information
        break;
      case Section::Video:
        writeBlockId(block, section, seq, video++);
        writeVideo(block, desc.shade);
        break;
      }
    }
  }
}

class SyntheticSource : public Source {
public:
  explicit SyntheticSource(const SyntheticCamera &camera) : camera_(camera) {}
  bool ntsc() const override { return camera_.ntsc; }
  void frame(uint64_t index, uint8_t *out) const override {
    FrameSpec desc;
    desc.ntsc = camera_.ntsc;
    desc.packs = camera_.packs;
    desc.recordingSeconds = recordingSecondOf(camera_, index);
    desc.shade = camera_.shade;
    // Frames since the last step of the second, as the camera counts them.
    int64_t k = static_cast<int64_t>(index) - camera_.stepFrame;
    int64_t steps = camera_.ntsc ? floorDiv(k * 100, 2997) : floorDiv(k, 25);
    // The first frame of the current second; at NTSC timing steps * 29.97 is rounded up. Frame k =
    // 29 has steps 0 and stepAt 0, so it is frame 29 of its second; k = 30 has steps 1 and stepAt
    // 30, so it is frame 0. With 25 frames, k = -1 has steps -1 and stepAt -25, so it is frame 24.
    int64_t stepAt = camera_.ntsc ? -floorDiv(-steps * 2997, 100) : steps * 25;
    desc.frameInSecond = static_cast<int>(k - stepAt);
    writeFrame(desc, out);
  }

private:
  SyntheticCamera camera_;
};

int fromBcd(uint8_t b) {
  return (b >> 4) * 10 + (b & 0x0F);
}

// The frame's recording date and time packs, in every sequence, set to `seconds` and frame
// `frameInSecond`; the packs' flag bits and time zone stay as the camera wrote them, and a
// frame number the camera left unknown stays unknown.
void setRecordingTime(uint8_t *frame, int sequences, int64_t seconds, int frameInSecond) {
  const CivilTime c = civilFromSeconds(seconds);
  for (int seq = 0; seq < sequences; ++seq) {
    for (size_t b = kVauxFirstBlock; b < kVauxFirstBlock + kVauxBlocks; ++b) {
      uint8_t *block = frame + static_cast<size_t>(seq) * kSequenceSize + b * kBlockSize;
      for (size_t p = 0; p < kPacksPerVauxBlock; ++p) {
        uint8_t *at = block + 3 + p * 5;
        if (at[0] == kPackRecDate) {
          at[2] = static_cast<uint8_t>((at[2] & 0xC0) | bcd(c.day));
          at[3] = static_cast<uint8_t>((c.weekDay << 5) | bcd(c.month));
          at[4] = bcd(c.year % 100);
        } else if (at[0] == kPackRecTime) {
          if ((at[1] & 0x3F) != 0x3F)
            at[1] = static_cast<uint8_t>((at[1] & 0xC0) | bcd(frameInSecond));
          at[2] = static_cast<uint8_t>((at[2] & 0x80) | bcd(c.seconds));
          at[3] = static_cast<uint8_t>((at[3] & 0x80) | bcd(c.minutes));
          at[4] = static_cast<uint8_t>((at[4] & 0xC0) | bcd(c.hours));
        }
      }
    }
  }
}

class FileSource : public Source {
public:
  FileSource(bool ntsc, std::vector<uint8_t> data) : ntsc_(ntsc), data_(std::move(data)) {
    // Where the file's clock stands: its last step to the next second, or, without one, its
    // first timed frame as the start of a second.
    const size_t size = frameSize(ntsc_);
    int64_t previous = -1;
    for (uint64_t f = 0; f < data_.size() / size; ++f) {
      const int64_t second = recordingSecondOfSequence(data_.data() + f * size);
      if (second >= 0 && (clockFrame_ < 0 || (previous >= 0 && second != previous))) {
        clockFrame_ = static_cast<int64_t>(f);
        clockSecond_ = second;
      }
      previous = second;
    }
  }
  bool ntsc() const override { return ntsc_; }
  void frame(uint64_t index, uint8_t *out) const override {
    const size_t size = frameSize(ntsc_);
    const uint64_t frames = data_.size() / size;
    const uint8_t *source = data_.data() + (index % frames) * size;
    std::memcpy(out, source, size);
    // A repeat of the file goes on from where the clock stood at its end, as a camera's clock
    // runs on: going back to the file's first second would be a recording made earlier.
    if (index < frames || clockFrame_ < 0 || recordingSecondOfSequence(source) < 0)
      return;
    const int64_t k = static_cast<int64_t>(index) - clockFrame_;
    const int64_t steps = ntsc_ ? floorDiv(k * 100, 2997) : floorDiv(k, 25);
    const int64_t stepAt = ntsc_ ? -floorDiv(-steps * 2997, 100) : steps * 25;
    setRecordingTime(out, ntsc_ ? kSequencesNtsc : kSequencesPal, clockSecond_ + steps,
                     static_cast<int>(k - stepAt));
  }

private:
  bool ntsc_;
  std::vector<uint8_t> data_;
  int64_t clockFrame_ = -1; // the frame where the file's clock last stepped, -1 = it has none
  int64_t clockSecond_ = 0; // the second it stepped to
};

} // namespace

// From block 6 on, groups of 16 each start with one audio block followed by 15 video blocks, so 6,
// 22 and 38 are audio. The writer and the loader's check both rely on this map.
Section sectionOfBlock(size_t block) {
  if (block == 0)
    return Section::Header;
  if (block < 3)
    return Section::Subcode;
  if (block < 6)
    return Section::Vaux;
  return (block - 6) % 16 == 0 ? Section::Audio : Section::Video;
}

bool frameIsNtsc(const uint8_t *frame) {
  return (frame[3] & 0x80) == 0;
}

// Trusts the frame's own header for the number of sequences, so the buffer must be as long as that
// header implies.
bool findVauxPack(const uint8_t *frame, uint8_t id, uint8_t pack[5]) {
  return findVauxPackIn(frame, frameIsNtsc(frame) ? kSequencesNtsc : kSequencesPal, id, pack);
}

// The first match in frame order wins. Blocks whose ID is not VAUX are skipped, so a damaged block
// does not end the search. When nothing matches, pack is left untouched.
bool findVauxPackIn(const uint8_t *frame, int sequences, uint8_t id, uint8_t pack[5]) {
  for (int seq = 0; seq < sequences; ++seq) {
    for (size_t b = kVauxFirstBlock; b < kVauxFirstBlock + kVauxBlocks; ++b) {
      const uint8_t *block = frame + static_cast<size_t>(seq) * kSequenceSize + b * kBlockSize;
      if ((block[0] >> 5) != static_cast<uint8_t>(Section::Vaux))
        continue;
      for (size_t p = 0; p < kPacksPerVauxBlock; ++p) {
        const uint8_t *at = block + 3 + p * 5;
        if (at[0] == id) {
          std::memcpy(pack, at, 5);
          return true;
        }
      }
    }
  }
  return false;
}

int32_t readRecTime(const uint8_t *frame, uint8_t time[4]) {
  return readRecTime(frame, frameIsNtsc(frame) ? kSequencesNtsc : kSequencesPal, time);
}

// Gives hours, minutes, seconds and frames, still as BCD digits. A pack without information also
// returns 0, with hours 0x3F and minutes and seconds 0x7F, so the caller has to check the digits.
// On -1 time is unchanged.
int32_t readRecTime(const uint8_t *frame, int sequences, uint8_t time[4]) {
  uint8_t pack[5];
  if (!findVauxPackIn(frame, sequences, kPackRecTime, pack))
    return -1;
  time[0] = pack[4] & 0x3F;
  time[1] = pack[3] & 0x7F;
  time[2] = pack[2] & 0x7F;
  time[3] = pack[1] & 0x3F;
  return 0;
}

int32_t readRecDate(const uint8_t *frame, uint8_t date[6]) {
  return readRecDate(frame, frameIsNtsc(frame) ? kSequencesNtsc : kSequencesPal, date);
}

// The day is in date[2], the weekday in date[3] with Sunday as 0, the month in date[4] and the
// two-digit year in date[5]; all but the weekday are BCD. A pack without information returns 0
// here too, with day 0x3F and month 0x1F.
int32_t readRecDate(const uint8_t *frame, int sequences, uint8_t date[6]) {
  uint8_t pack[5];
  if (!findVauxPackIn(frame, sequences, kPackRecDate, pack))
    return -1;
  date[0] = pack[1] & 0x3F;
  date[1] = 0;
  date[2] = pack[2] & 0x3F;
  date[3] = static_cast<uint8_t>(pack[3] >> 5);
  date[4] = pack[3] & 0x1F;
  date[5] = pack[4];
  return 0;
}

std::vector<uint8_t> makeFrame(const FrameSpec &desc) {
  std::vector<uint8_t> frame(frameSize(desc.ntsc));
  writeFrame(desc, frame.data());
  return frame;
}

int64_t recordingSecondOf(const SyntheticCamera &camera, uint64_t index) {
  int64_t k = static_cast<int64_t>(index) - camera.stepFrame;
  // The clock steps every 25 frames, or every 29.97 frames at NTSC timing.
  int64_t steps = camera.ntsc ? floorDiv(k * 100, 2997) : floorDiv(k, 25);
  // The camera's recordingSeconds is the second shown just before stepFrame: the frame before the
  // step has steps -1 and gives that value, and stepFrame itself gives one more.
  return camera.recordingSeconds + steps + 1;
}

std::shared_ptr<const Source> makeSyntheticSource(const SyntheticCamera &camera) {
  return std::make_shared<SyntheticSource>(camera);
}

// Returns null and sets error at the first fault found. Later checks depend on earlier ones: the
// size test comes before any byte is read, and the whole-frame test keeps the block loop inside
// the data.
std::shared_ptr<const Source> loadDvFile(const std::string &path, std::string &error) {
  std::vector<uint8_t> data;
  std::string reason;
  if (!readBoundedFile(path, kMostStreamBytes, data, reason)) {
    error = path + ": cannot be read: " + reason;
    return nullptr;
  }
  if (data.size() < kBlockSize || (data[0] >> 5) != static_cast<uint8_t>(Section::Header)) {
    error = path + ": not a DV file (no DIF header block at its start)";
    return nullptr;
  }
  // The first frame sets the norm, and with it the frame size, for the whole file; a later frame
  // of the other norm is refused.
  bool ntsc = frameIsNtsc(data.data());
  size_t size = frameSize(ntsc);
  if (data.size() % size != 0) {
    error = path + ": not a whole number of " + std::to_string(size) + "-byte DV frames";
    return nullptr;
  }
  const int sequences = ntsc ? kSequencesNtsc : kSequencesPal;
  for (size_t at = 0; at < data.size(); at += size) {
    const std::string frameName = path + ": frame " + std::to_string(at / size);
    if ((data[at] >> 5) != static_cast<uint8_t>(Section::Header) ||
        frameIsNtsc(&data[at]) != ntsc) {
      error = frameName + " is not a DV frame of the file's norm";
      return nullptr;
    }
    // Every block must sit where its section type and sequence number say: a file that only
    // happens to begin like a header block (a file of zeros, say) is not a DV stream.
    for (int s = 0; s < sequences; ++s) {
      for (size_t b = 0; b < kBlocksPerSequence; ++b) {
        const uint8_t *block = &data[at + static_cast<size_t>(s) * kSequenceSize + b * kBlockSize];
        if ((block[0] >> 5) != static_cast<uint8_t>(sectionOfBlock(b)) || (block[1] >> 4) != s) {
          error = frameName + ", sequence " + std::to_string(s) + ", block " + std::to_string(b) +
                  ": not a DIF block of the expected kind (not a DV file?)";
          return nullptr;
        }
      }
    }
  }
  return std::make_shared<FileSource>(ntsc, std::move(data));
}

int64_t recordingSecondOfSequence(const uint8_t *sequence) {
  uint8_t time[4];
  uint8_t date[6];
  if (readRecTime(sequence, 1, time) != 0 || readRecDate(sequence, 1, date) != 0)
    return -1;
  // Hours 0x3F or year 0xFF: the camera wrote the packs but knew no time.
  if (time[0] == 0x3F || date[5] == 0xFF)
    return -1;
  const int year = fromBcd(date[5]), month = fromBcd(date[4]), day = fromBcd(date[2]);
  const int hours = fromBcd(time[0]), minutes = fromBcd(time[1]), seconds = fromBcd(time[2]);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hours > 23 || minutes > 59 || seconds > 59)
    return -1;
  return utcSeconds(year < 70 ? 2000 + year : 1900 + year, month, day, hours, minutes, seconds);
}

// The inverse of civilFromSeconds, with the same March-based year. 1 January 1970 gives y = 1969,
// era 4, yoe 369, mp 10, doy 306 and doe 135080, so days is 0. Nothing is range checked: a second
// of 60 simply counts into the next minute, but the month must be 1 to 12.
int64_t utcSeconds(int year, int month, int day, int hours, int minutes, int seconds) {
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = floorDiv(y, 400);
  int64_t yoe = y - era * 400;
  int64_t mp = month > 2 ? month - 3 : month + 9;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hours * 3600 + minutes * 60 + seconds;
}

} // namespace sim::dv
