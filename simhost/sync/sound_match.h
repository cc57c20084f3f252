// Where one clip's sound lies against another's: the cross-correlation of their loudness
// envelopes (1000 values a second) found by FFT, then refined on the full-rate sound near the
// peak. Builds without an FFT library cannot match sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::sync {

bool soundMatchSupported();

// Envelope values a second, and full-rate sample frames per envelope value.
constexpr int kEnvelopeRate = 1000;
constexpr int kSamplesPerValue = 48;

// The loudness of a file's sound (mixed to mono) in steps of a millisecond: each value the mean
// magnitude of its 48 samples, read a piece at a time. False and a one-line problem when the
// file cannot be read; true with an empty envelope when it has no sound.
bool soundEnvelope(const std::string &path, std::vector<float> &envelope, std::string &problem);

// Where `other` starts against `reference`, in envelope steps (positive: later), and how sure:
// the correlation's peak against its next best peak more than kMainLobe steps away.
struct EnvelopeMatch {
  bool ok = false; // false: too little sound to compare
  int64_t lag = 0;
  double confidence = 0;
};
constexpr int kMainLobe = 25;
// The least overlap of the two sounds a lag may leave, in envelope steps (half a second).
constexpr int64_t kLeastOverlap = 500;
EnvelopeMatch matchEnvelopes(const std::vector<float> &reference, const std::vector<float> &other);

// The lag in milliseconds refined on the full-rate sound within a few milliseconds of
// `coarseLag` envelope steps, to a fraction of a sample. False and a problem when the sound
// cannot be read.
bool refineLag(const std::string &referencePath, const std::string &otherPath, int64_t coarseLag,
               double &lagMs, std::string &problem);

} // namespace sim::sync
