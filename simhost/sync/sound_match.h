// Where one clip's sound lies against another's, in memory bounded whatever the clips' length:
// - each clip's sound is read once, a piece at a time, into its loudness envelope (a value a
//   millisecond), which goes to an unnamed temporary file;
// - a minute of one envelope is looked for along the whole of the other by FFT, a block at a
//   time (overlap-save), which gives the lag to a millisecond, however far apart the clips
//   start, and how sure it is;
// - windows of the envelopes spread over the common stretch give the lag in each to a fraction
//   of a millisecond, and the line through them the drift of one clock against the other;
// - the full-rate sound near the start of the common stretch refines the lag to a fraction of
//   a sample.
// Builds without an FFT library cannot match sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::sync {

bool soundMatchSupported();

// Full-rate sample frames per envelope value (a millisecond at 48 kHz).
constexpr int kSamplesPerValue = 48;
// The least sound a clip must have, and the least two sounds must have in common, to be
// matched (ms).
constexpr int64_t kLeastSoundMs = 500;
// The fastest drift of one clock against another that is looked for (parts per million).
constexpr double kMostDriftPpm = 200;

// One clip's sound as the match needs it.
class SoundPrint {
public:
  SoundPrint() = default;
  ~SoundPrint();
  SoundPrint(const SoundPrint &) = delete;
  SoundPrint &operator=(const SoundPrint &) = delete;

  // Reads the file's sound (mixed to mono). False and a one-line problem when the file cannot
  // be read; true with lengthMs() 0 when it has no sound.
  bool read(const std::string &path, std::string &problem);
  const std::string &path() const { return path_; }
  bool hasSound() const { return channels_ > 0; }
  // The sound's length in envelope values (ms); shorter than kLeastSoundMs cannot be matched.
  int64_t lengthMs() const { return length_; }
  // Envelope values [first, first + count); outside the sound, zero.
  void fine(int64_t first, int64_t count, std::vector<float> &out) const;

private:
  std::string path_;
  int channels_ = 0;
  int64_t length_ = 0;
  int fd_ = -1; // the unnamed temporary file of the millisecond envelope
};

// Where `other` starts against `reference`.
struct SoundMatch {
  bool ok = false;       // false: too little sound in common to compare
  double confidence = 0; // the correlation's peak against its next best peak
  // lag(t) = lagMs + driftPpm * 1e-6 * (t - atMs): where `other`'s moment t (ms of its own
  // sound) lies on the reference's sound.
  double lagMs = 0, atMs = 0, driftPpm = 0;
  bool driftMeasured = false; // the common stretch was long enough to measure drift over
  double commonFromMs = 0, commonToMs = 0; // the common stretch in `other`'s time
  double lagAt(double t) const { return lagMs + driftPpm * 1e-6 * (t - atMs); }
};
// The least confidence a sound match must have: its peak at least this many times the next.
constexpr double kLeastConfidence = 2.0;
// Drift is measured over common stretches at least this long (ms).
constexpr double kLeastDriftStretchMs = 20000;

// The match of two clips' sound, both read; refined on the full-rate sound unless the match
// is refused. False and a problem when the sound cannot be read again.
bool matchSound(const SoundPrint &reference, const SoundPrint &other, SoundMatch &match,
                std::string &problem);

} // namespace sim::sync
