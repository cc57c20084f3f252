// The sound of a footage file: its first audio stream, decoded and resampled to one format for
// everything that uses sound (the renderer, the sync by sound). Builds without FFmpeg's
// libraries have no sound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// Sound in the one format: 48 000 samples a second, float samples in -1..1, mono (a mono
// source) or stereo (any other; more channels are mixed down), interleaved L R L R.
struct Sound {
  static constexpr int kRate = 48000;
  int channels = 0; // 0 = the file has no sound
  std::vector<float> samples;
  // Samples per channel.
  int64_t frames() const {
    return channels == 0 ? 0 : static_cast<int64_t>(samples.size()) / channels;
  }
};

// Sample frames (per channel) of sound that go with `frames` video frames of a project of
// the given standard: 1920 a frame in PAL, 1601.6 in NTSC (rounded down at the end).
int64_t soundFramesOfVideo(int64_t frames, bool ntsc);

// Reads `count` sample frames (-1 = to the end) of a file's sound from `first` on, where
// sample frame 0 is the moment of the first video frame (sound starting later is preceded by
// silence, sound before it dropped); with no video stream, the sound's own start. The reader
// below only counts that silence and hands it out as zeros a piece at a time, so that sound
// stamped hours after the picture costs no memory; readSound holds what it is asked for. Sound that
// ends early is not padded. True with channels 0 when the file has no audio stream; false and
// a one-line problem naming the file when it cannot be read or decoded.
bool readSound(const std::string &path, int64_t first, int64_t count, Sound &out,
               std::string &problem);

// A file's sound read on in order, a piece at a time, for long clips that are not to be held
// whole: the same samples readSound gives, from the same start.
class SoundReader {
public:
  SoundReader();
  ~SoundReader();
  SoundReader(const SoundReader &) = delete;
  SoundReader &operator=(const SoundReader &) = delete;

  // Opens the file at sample frame `first` (as readSound counts them); false and a one-line
  // problem as readSound.
  bool open(const std::string &path, int64_t first, std::string &problem);
  // 0 = no sound (or not open); else as Sound::channels.
  int channels() const;
  // Appends the next `count` sample frames to `out`; fewer only where the sound ends.
  int64_t read(int64_t count, std::vector<float> &out);

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace sim
