// DV frames as a camera sends them over FireWire: DIF blocks of 80 bytes, 150 blocks a
// sequence, 12 sequences a frame at 25 frames per second and 10 at 29.97. Frames are read from
// DV files or synthesized, and the recording date and time are read from a frame's VAUX packs
// into the host's byte layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim::dv {

constexpr size_t kBlockSize = 80;
constexpr size_t kBlocksPerSequence = 150;
constexpr size_t kSequenceSize = kBlockSize * kBlocksPerSequence;
constexpr int kSequencesPal = 12;
constexpr int kSequencesNtsc = 10;
constexpr size_t kFrameSizePal = kSequenceSize * kSequencesPal;   // 144000
constexpr size_t kFrameSizeNtsc = kSequenceSize * kSequencesNtsc; // 120000
constexpr size_t kPacksPerVauxBlock = 15;

// Section types in the top three bits of a block's first ID byte.
enum class Section : uint8_t { Header = 0, Subcode = 1, Vaux = 2, Audio = 3, Video = 4 };

// VAUX pack ids.
constexpr uint8_t kPackSource = 0x60;
constexpr uint8_t kPackSourceControl = 0x61;
constexpr uint8_t kPackRecDate = 0x62;
constexpr uint8_t kPackRecTime = 0x63;
constexpr uint8_t kPackNoInfo = 0xFF;

inline size_t frameSize(bool ntsc) {
  return ntsc ? kFrameSizeNtsc : kFrameSizePal;
}

// The section of block `block` (0..149) of every sequence: header, 2 subcode, 3 VAUX, then nine
// groups of one audio block and 15 video blocks.
Section sectionOfBlock(size_t block);

// The frame's norm from its header block (DSF bit). The frame must be a whole DV frame.
bool frameIsNtsc(const uint8_t *frame);

// Finds the first VAUX pack with that id in any sequence; false when there is none.
bool findVauxPack(const uint8_t *frame, uint8_t id, uint8_t pack[5]);
// The same in the first `sequences` sequences only, for a frame read in part: its first
// sequence up to its VAUX blocks is kFirstVauxEnd bytes.
bool findVauxPackIn(const uint8_t *frame, int sequences, uint8_t id, uint8_t pack[5]);
constexpr size_t kFirstVauxEnd = 6 * kBlockSize;

// The host's layout of the recording time: hours, minutes, seconds in bytes 0..2 and the frame
// number in byte 3, two BCD digits each with the pack's flag bits masked off. -1 when the frame
// has no recording time pack.
int32_t readRecTime(const uint8_t *frame, uint8_t time[4]);
int32_t readRecTime(const uint8_t *frame, int sequences, uint8_t time[4]);
// The host's layout of the recording date: time zone byte 0, byte 1 zero, day byte 2, week day
// byte 3, month byte 4, year byte 5 (BCD, flag bits masked off). -1 when there is no date pack.
int32_t readRecDate(const uint8_t *frame, uint8_t date[6]);
int32_t readRecDate(const uint8_t *frame, int sequences, uint8_t date[6]);

// What a frame carries as its recording date and time.
enum class RecordingPacks {
  Present,       // date and time packs with the recording time
  NoInformation, // date and time packs of all ones: the camera knows no time
  Absent,        // no date and time packs at all
};

struct FrameSpec {
  bool ntsc = false;
  RecordingPacks packs = RecordingPacks::Present;
  int64_t recordingSeconds = 0; // calendar seconds, UTC; year 1970..2069
  int frameInSecond = 0;        // the frame number the time pack carries
  uint8_t shade = 0;            // the picture's grey level offset, to tell cameras apart
};

// A complete DV frame with the given recording date and time.
std::vector<uint8_t> makeFrame(const FrameSpec &desc);

// One camera's stream: frame `index` counts the frames since the receive began.
class Source {
public:
  virtual ~Source() = default;
  virtual bool ntsc() const = 0;
  // Writes frameSize(ntsc()) bytes of frame `index` to `out`.
  virtual void frame(uint64_t index, uint8_t *out) const = 0;
};

// A camera whose clock steps to the next second at frame `stepFrame` and then every 25 (or
// 29.97) frames: frames before `stepFrame` show `recordingSeconds`, frame `stepFrame` the next
// second.
struct SyntheticCamera {
  bool ntsc = false;
  RecordingPacks packs = RecordingPacks::Present;
  int64_t recordingSeconds = 0;
  int64_t stepFrame = 0; // 0 .. 24 (PAL) or 0 .. 29 (NTSC): the clock's phase
  uint8_t shade = 0;
};

// The recording second that the camera writes into frame `index`.
int64_t recordingSecondOf(const SyntheticCamera &camera, uint64_t index);

std::shared_ptr<const Source> makeSyntheticSource(const SyntheticCamera &camera);

// Reads a DV file: a whole number of frames of one norm, each beginning with a header block.
// Null and a one-line reason in `error` when the file cannot be used. The stream repeats the
// file's frames, and its recording time runs on across each repeat, as a camera's clock would:
// from the file's last step of the second, one second every 25 (or 29.97) frames.
std::shared_ptr<const Source> loadDvFile(const std::string &path, std::string &error);

// The recording date and time one sequence's packs carry, in calendar seconds (UTC); -1 when
// it has no date and time packs, they say the camera knew no time, or they are no date.
int64_t recordingSecondOfSequence(const uint8_t *sequence);

// The UTC calendar date and time of calendar seconds (week day 0 = Sunday).
struct CivilTime {
  int year, month, day, hours, minutes, seconds, weekDay;
};
CivilTime civilFromSeconds(int64_t seconds);

// Calendar seconds (UTC) of a date and time.
int64_t utcSeconds(int year, int month, int day, int hours, int minutes, int seconds);

} // namespace sim::dv
