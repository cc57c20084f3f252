#include "sound_match.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "media/sound.h"

#ifdef KV_HAVE_FFTW
#include <fftw3.h>
#endif

namespace sim::sync {

namespace {

// Sample frames read at a time for the envelope.
constexpr int64_t kReadPiece = 48000;
// Envelope values written to the temporary file at a time.
constexpr size_t kWritePiece = 16384;
// The full-rate search reaches this far either side of the envelope's lag, in sample frames.
constexpr int64_t kRefineReach = 4 * kSamplesPerValue;
// And compares at most this much sound (five seconds).
constexpr int64_t kRefineLength = 5 * 48000;
// A correlation's peak is this many steps wide; the next best peak lies beyond it.
constexpr int64_t kMainLobe = 25;
// The millisecond envelope is compared in windows of at most this many values, at most this
// many of them spread over the common stretch.
constexpr int64_t kMostWindowMs = 30000;
constexpr int64_t kLeastWindowMs = 2000;
constexpr int64_t kMostWindows = 16;
// The segment of one sound that is looked for along the other, at most (ms).
constexpr int64_t kSegmentMs = 60000;

// Mono from the one format's mono or stereo samples.
void mixDown(const std::vector<float> &in, int channels, std::vector<float> &out) {
  if (channels <= 1) {
    out.insert(out.end(), in.begin(), in.end());
    return;
  }
  for (size_t i = 0; i + 1 < in.size(); i += static_cast<size_t>(channels))
    out.push_back(0.5f * (in[i] + in[i + 1]));
}

// What a correlation compares: the envelope's quick changes, on a log scale so that a clip
// recorded quieter or louder matches as well. Slow swells of loudness would give a peak as broad
// as they are long, so the mean of the surrounding kMainLobe steps is taken away.
std::vector<float> detail(const std::vector<float> &envelope) {
  const size_t n = envelope.size();
  std::vector<double> level(n), sums(n + 1, 0.0);
  for (size_t i = 0; i < n; ++i) {
    level[i] = std::log(1e-4 + static_cast<double>(envelope[i]));
    sums[i + 1] = sums[i] + level[i];
  }
  std::vector<float> out(n);
  const size_t reach = kMainLobe;
  for (size_t i = 0; i < n; ++i) {
    const size_t lo = i >= reach ? i - reach : 0, hi = std::min(n, i + reach + 1);
    out[i] = static_cast<float>(level[i] - (sums[hi] - sums[lo]) / static_cast<double>(hi - lo));
  }
  return out;
}

bool readMono(const std::string &path, int64_t first, int64_t count, std::vector<float> &mono,
              std::string &problem) {
  Sound sound;
  if (!readSound(path, first, count, sound, problem))
    return false;
  mono.clear();
  mixDown(sound.samples, sound.channels, mono);
  return true;
}

// The apex of the two lines of equal and opposite slope through a peak and its neighbours, as
// a fraction of a step: the envelope's correlation peaks as a triangle (a shift of part of a
// step shares that part of each value's samples), which a parabola would pull to the middle.
double apex(double l, double c, double r) {
  if (r >= l) {
    const double denom = c + r - 2 * l;
    return denom > 0 ? std::clamp((r - l) / denom, 0.0, 0.5) : 0.0;
  }
  const double denom = c + l - 2 * r;
  return denom > 0 ? -std::clamp((l - r) / denom, 0.0, 0.5) : 0.0;
}

// The vertex of the parabola through a peak and its neighbours, as a fraction of a step.
double vertex(double l, double c, double r) {
  const double denom = l - 2 * c + r;
  return denom < 0 ? std::clamp(0.5 * (l - r) / denom, -0.5, 0.5) : 0.0;
}

// Where a segment of `other`'s millisecond envelope, [first, first + length), lies in the
// reference's, found by FFT a block of the reference at a time (overlap-save), so that memory
// stays bounded however long the reference is: the best lag, and how sure, the peak against
// the best more than a main lobe away (the best of each lobe-wide stretch of lags is kept).
struct SegmentMatch {
  bool ok = false;
  int64_t lag = 0; // reference position minus `other`'s
  double confidence = 0;
};

#ifdef KV_HAVE_FFTW

// The detail of the reference's envelope [from, from + count), zero outside its sound, as the
// whole envelope's detail would give it.
void referenceDetail(const SoundPrint &reference, int64_t from, int64_t count,
                     std::vector<float> &out) {
  out.assign(static_cast<size_t>(count), 0.0f);
  const int64_t lo = std::max<int64_t>(from - kMainLobe, 0);
  const int64_t hi = std::min<int64_t>(from + count + kMainLobe, reference.lengthMs());
  if (hi <= lo)
    return;
  std::vector<float> values;
  reference.fine(lo, hi - lo, values);
  values = detail(values);
  for (int64_t p = std::max(lo, from); p < std::min(hi, from + count); ++p)
    out[static_cast<size_t>(p - from)] = values[static_cast<size_t>(p - lo)];
}

SegmentMatch searchSegment(const SoundPrint &reference, const SoundPrint &other, int64_t first,
                           int64_t length, int64_t lobe) {
  SegmentMatch match;
  std::vector<float> segment;
  other.fine(first, length, segment);
  segment = detail(segment);
  size_t n = 4096;
  while (n < static_cast<size_t>(4 * length))
    n <<= 1;
  const size_t bins = n / 2 + 1;
  const int64_t advance = static_cast<int64_t>(n) - length + 1;
  float *buffer = fftwf_alloc_real(n);
  fftwf_complex *segmentSpectrum = fftwf_alloc_complex(bins);
  fftwf_complex *spectrum = fftwf_alloc_complex(bins);
  fftwf_plan forwardSegment =
      fftwf_plan_dft_r2c_1d(static_cast<int>(n), buffer, segmentSpectrum, FFTW_ESTIMATE);
  fftwf_plan forward = fftwf_plan_dft_r2c_1d(static_cast<int>(n), buffer, spectrum, FFTW_ESTIMATE);
  fftwf_plan back = fftwf_plan_dft_c2r_1d(static_cast<int>(n), spectrum, buffer, FFTW_ESTIMATE);
  std::fill(buffer, buffer + n, 0.0f);
  std::copy(segment.begin(), segment.end(), buffer);
  fftwf_execute(forwardSegment);
  // Reference positions that leave at least kLeastSoundMs of the segment on the reference.
  const int64_t least = std::min<int64_t>(kLeastSoundMs, length);
  const int64_t lowest = -(length - least), highest = reference.lengthMs() - least;
  std::vector<float> bestOfStretch(static_cast<size_t>((highest - lowest) / lobe + 1),
                                   -std::numeric_limits<float>::infinity());
  float best = -std::numeric_limits<float>::infinity();
  int64_t bestAt = lowest;
  std::vector<float> block;
  for (int64_t b0 = lowest; b0 <= highest; b0 += advance) {
    referenceDetail(reference, b0, static_cast<int64_t>(n), block);
    std::copy(block.begin(), block.end(), buffer);
    fftwf_execute(forward);
    // Block times the conjugate of the segment: buffer[k] = sum segment[t] * block[t + k].
    for (size_t k = 0; k < bins; ++k) {
      const float re =
          spectrum[k][0] * segmentSpectrum[k][0] + spectrum[k][1] * segmentSpectrum[k][1];
      const float im =
          spectrum[k][1] * segmentSpectrum[k][0] - spectrum[k][0] * segmentSpectrum[k][1];
      spectrum[k][0] = re;
      spectrum[k][1] = im;
    }
    fftwf_execute(back);
    const int64_t last = std::min(b0 + advance - 1, highest);
    for (int64_t p = b0; p <= last; ++p) {
      const float v = buffer[p - b0];
      float &stretch = bestOfStretch[static_cast<size_t>((p - lowest) / lobe)];
      stretch = std::max(stretch, v);
      if (v > best) {
        best = v;
        bestAt = p;
      }
    }
  }
  fftwf_destroy_plan(forwardSegment);
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(back);
  fftwf_free(buffer);
  fftwf_free(segmentSpectrum);
  fftwf_free(spectrum);
  const int64_t bestStretch = (bestAt - lowest) / lobe;
  float next = 0;
  for (size_t i = 0; i < bestOfStretch.size(); ++i)
    if (std::llabs(static_cast<int64_t>(i) - bestStretch) >= 2)
      next = std::max(next, bestOfStretch[i]);
  match.ok = true;
  match.lag = bestAt - first;
  match.confidence = best <= 0 ? 0 : next <= 0 ? 1e9 : static_cast<double>(best) / next;
  return match;
}

#endif
// The lag of one window of `other`'s millisecond envelope, [from, from + length), against the
// reference's within `reach` of `predicted`; the peak's normalised correlation says how well
// the window matched (silence matches nothing).
struct WindowLag {
  bool ok = false;
  double lag = 0, score = 0;
};

WindowLag windowLag(const SoundPrint &reference, const SoundPrint &other, int64_t from,
                    int64_t length, double predicted, int64_t reach) {
  WindowLag result;
  const int64_t centre = std::llround(predicted);
  // Lags whose reference window lies wholly in the reference's sound.
  const int64_t lo = std::max(centre - reach, -from);
  const int64_t hi = std::min(centre + reach, reference.lengthMs() - length - from);
  if (hi < lo || length < kLeastSoundMs)
    return result;
  std::vector<float> o, r;
  other.fine(from, length, o);
  reference.fine(from + lo, length + (hi - lo), r);
  o = detail(o);
  r = detail(r);
  double oEnergy = 0;
  for (float v : o)
    oEnergy += static_cast<double>(v) * v;
  std::vector<double> score(static_cast<size_t>(hi - lo + 1));
  for (size_t d = 0; d < score.size(); ++d) {
    const float *rd = r.data() + d;
    double s = 0;
    for (size_t t = 0; t < o.size(); ++t)
      s += static_cast<double>(rd[t]) * o[t];
    score[d] = s;
  }
  const size_t best =
      static_cast<size_t>(std::max_element(score.begin(), score.end()) - score.begin());
  double rEnergy = 0;
  for (size_t t = 0; t < o.size(); ++t)
    rEnergy += static_cast<double>(r[best + t]) * r[best + t];
  if (score[best] <= 0 || oEnergy <= 0 || rEnergy <= 0)
    return result;
  double fraction = 0;
  if (best > 0 && best + 1 < score.size())
    fraction = apex(score[best - 1], score[best], score[best + 1]);
  result.ok = true;
  result.lag = static_cast<double>(lo) + static_cast<double>(best) + fraction;
  result.score = score[best] / std::sqrt(oEnergy * rEnergy);
  return result;
}

// The lag in ms refined on the full-rate sound within a few milliseconds of `envelopeLag` (ms,
// at the start of the common stretch), to a fraction of a sample, and the moment of `other`
// (ms) it was measured at. False and a problem when the sound cannot be read; `compared` false
// when there was too little sound to compare.
bool refineLag(const std::string &referencePath, const std::string &otherPath, double envelopeLag,
               double &lagMs, double &atMs, bool &compared, std::string &problem) {
  // reference(t + lag) = other(t): compare a piece of the other sound from `from` against the
  // reference from `from + lag` for lags near the envelope's.
  const int64_t centre = std::llround(envelopeLag * 48.0);
  const int64_t from = std::max<int64_t>(0, kRefineReach - centre);
  std::vector<float> other, reference;
  compared = false;
  if (!readMono(otherPath, from, kRefineLength, other, problem))
    return false;
  const int64_t refFirst = from + centre - kRefineReach;
  if (!readMono(referencePath, refFirst, kRefineLength + 2 * kRefineReach, reference, problem))
    return false;
  const int64_t length =
      std::min<int64_t>(static_cast<int64_t>(other.size()),
                        static_cast<int64_t>(reference.size()) - 2 * kRefineReach);
  if (length < 4800)
    return true; // too little full-rate sound in common: keep the envelope's
  std::vector<double> score(2 * kRefineReach + 1);
  for (int64_t d = 0; d <= 2 * kRefineReach; ++d) {
    double s = 0;
    const float *r = reference.data() + d;
    for (int64_t t = 0; t < length; ++t)
      s += static_cast<double>(r[t]) * other[static_cast<size_t>(t)];
    score[static_cast<size_t>(d)] = s;
  }
  const size_t best =
      static_cast<size_t>(std::max_element(score.begin(), score.end()) - score.begin());
  double fraction = 0;
  if (best > 0 && best + 1 < score.size())
    fraction = vertex(score[best - 1], score[best], score[best + 1]);
  const double lag =
      static_cast<double>(centre - kRefineReach) + static_cast<double>(best) + fraction;
  lagMs = lag * 1000.0 / 48000.0;
  atMs = (static_cast<double>(from) + static_cast<double>(length) / 2) * 1000.0 / 48000.0;
  compared = true;
  return true;
}

} // namespace

SoundPrint::~SoundPrint() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool SoundPrint::read(const std::string &path, std::string &problem) {
  path_ = path;
  SoundReader reader;
  if (!reader.open(path, 0, problem))
    return false;
  channels_ = reader.channels();
  if (channels_ == 0)
    return true;
  // The millisecond envelope goes to a temporary file of our own, gone once it is closed.
  std::error_code ec;
  std::string name = (std::filesystem::temp_directory_path(ec) / "kvhost-sound-XXXXXX").string();
  if (ec)
    name = "/tmp/kvhost-sound-XXXXXX";
  fd_ = ::mkstemp(name.data());
  if (fd_ < 0) {
    problem = "no temporary file for the sound of " + path + ": " + std::strerror(errno);
    return false;
  }
  ::unlink(name.c_str());
  std::vector<float> piece, mono, pending;
  pending.reserve(kWritePiece);
  double sum = 0;
  int inValue = 0;
  auto flush = [&]() {
    const char *bytes = reinterpret_cast<const char *>(pending.data());
    size_t left = pending.size() * sizeof(float);
    while (left > 0) {
      const ssize_t wrote = ::write(fd_, bytes, left);
      if (wrote <= 0) {
        if (wrote < 0 && errno == EINTR)
          continue;
        problem = "the temporary file for the sound of " + path +
                  " cannot be written: " + std::strerror(wrote < 0 ? errno : ENOSPC);
        return false;
      }
      bytes += wrote;
      left -= static_cast<size_t>(wrote);
    }
    pending.clear();
    return true;
  };
  for (;;) {
    piece.clear();
    mono.clear();
    const int64_t got = reader.read(kReadPiece, piece);
    mixDown(piece, channels_, mono);
    for (float s : mono) {
      sum += std::fabs(s);
      if (++inValue < kSamplesPerValue)
        continue;
      const float value = static_cast<float>(sum / kSamplesPerValue);
      sum = 0;
      inValue = 0;
      pending.push_back(value);
      ++length_;
      if (pending.size() == kWritePiece && !flush())
        return false;
    }
    if (got < kReadPiece)
      break;
  }
  return flush();
}

void SoundPrint::fine(int64_t first, int64_t count, std::vector<float> &out) const {
  out.assign(static_cast<size_t>(std::max<int64_t>(count, 0)), 0.0f);
  const int64_t from = std::max<int64_t>(first, 0), to = std::min(first + count, length_);
  if (fd_ < 0 || to <= from)
    return;
  char *bytes = reinterpret_cast<char *>(out.data() + (from - first));
  size_t left = static_cast<size_t>(to - from) * sizeof(float);
  off_t at = static_cast<off_t>(from) * static_cast<off_t>(sizeof(float));
  while (left > 0) {
    const ssize_t got = ::pread(fd_, bytes, left, at);
    if (got <= 0) {
      if (got < 0 && errno == EINTR)
        continue;
      return; // the rest stays silent
    }
    bytes += got;
    left -= static_cast<size_t>(got);
    at += got;
  }
}

#ifdef KV_HAVE_FFTW

bool soundMatchSupported() {
  return true;
}

bool matchSound(const SoundPrint &reference, const SoundPrint &other, SoundMatch &match,
                std::string &problem) {
  match = SoundMatch();
  const int64_t lenR = reference.lengthMs(), lenO = other.lengthMs();
  if (std::min(lenR, lenO) < kLeastSoundMs)
    return true;
  // The lag of a segment of `other` (its start, else its middle, else its end: the first that
  // is found surely enough, else the surest) anywhere along the reference.
  const int64_t segment = std::min(lenO, kSegmentMs);
  const int64_t lobe =
      kMainLobe + static_cast<int64_t>(kMostDriftPpm * 1e-6 * static_cast<double>(segment));
  SegmentMatch found;
  int64_t foundAt = 0;
  for (const int64_t first : {int64_t{0}, (lenO - segment) / 2, lenO - segment}) {
    if (found.ok && first == foundAt)
      continue;
    const SegmentMatch m = searchSegment(reference, other, first, segment, lobe);
    if (m.ok && (!found.ok || m.confidence > found.confidence)) {
      found = m;
      foundAt = first;
    }
    if (found.ok && found.confidence >= 2 * kLeastConfidence)
      break;
  }
  if (!found.ok)
    return true;
  match.ok = true;
  match.confidence = found.confidence;
  match.lagMs = static_cast<double>(found.lag);
  match.atMs = static_cast<double>(foundAt) + static_cast<double>(segment) / 2;
  if (found.confidence < kLeastConfidence)
    return true;
  const double segmentAt = match.atMs;

  // The common stretch in `other`'s time, and windows of the millisecond envelope over it.
  const double coarseLag = static_cast<double>(found.lag);
  const int64_t from = std::max<int64_t>(0, -found.lag);
  const int64_t to = std::min<int64_t>(lenO, lenR - found.lag);
  const int64_t span = std::max<int64_t>(to - from, 0);
  match.commonFromMs = static_cast<double>(from);
  match.commonToMs = static_cast<double>(to);
  const bool forDrift = static_cast<double>(span) >= kLeastDriftStretchMs;
  const int64_t window =
      std::min(span, std::clamp<int64_t>(span / 4, kLeastWindowMs, kMostWindowMs));
  const int64_t windows = forDrift ? std::clamp<int64_t>(span / window, 2, kMostWindows) : 1;
  std::vector<double> at, lag, score;
  double bestScore = 0;
  for (int64_t k = 0; k < windows; ++k) {
    const int64_t w0 = windows == 1 ? from : from + k * (span - window) / (windows - 1);
    const double t = static_cast<double>(w0) + static_cast<double>(window) / 2;
    double predicted = coarseLag;
    int64_t reach = 4 + static_cast<int64_t>(kMostDriftPpm * 1e-6 * std::fabs(t - segmentAt));
    if (!at.empty()) {
      // From the last window found, as far as the fastest drift takes it.
      predicted = lag.back();
      reach = 3 + static_cast<int64_t>(kMostDriftPpm * 1e-6 * (t - at.back()));
    }
    const WindowLag w = windowLag(reference, other, w0, window, predicted, reach);
    if (!w.ok)
      continue;
    at.push_back(t);
    lag.push_back(w.lag);
    score.push_back(w.score);
    bestScore = std::max(bestScore, w.score);
  }
  // The line through the windows that matched well (silent ones match nothing).
  double sx = 0, sy = 0, sxx = 0, sxy = 0, used = 0;
  for (size_t k = 0; k < at.size(); ++k) {
    if (score[k] < std::max(0.05, 0.5 * bestScore))
      continue;
    sx += at[k];
    sy += lag[k];
    sxx += at[k] * at[k];
    sxy += at[k] * lag[k];
    used += 1;
  }
  double envelopeLagAtFrom = coarseLag;
  if (used >= 1) {
    const double mx = sx / used, my = sy / used;
    const double vxx = sxx / used - mx * mx;
    double slope = 0;
    if (used >= 2 && forDrift && vxx > 0) {
      slope = (sxy / used - mx * my) / vxx;
      match.driftPpm = slope * 1e6;
      match.driftMeasured = true;
    }
    envelopeLagAtFrom = my + slope * (static_cast<double>(from) - mx);
  }
  match.lagMs = envelopeLagAtFrom;
  match.atMs = static_cast<double>(from);
  // At full rate near the start of the common stretch.
  double lagMs = 0, atMs = 0;
  bool compared = false;
  if (!refineLag(reference.path(), other.path(), match.lagAt(static_cast<double>(from) + 2500),
                 lagMs, atMs, compared, problem))
    return false;
  if (compared) {
    match.lagMs = lagMs;
    match.atMs = atMs;
  }
  return true;
}

#else

bool soundMatchSupported() {
  return false;
}

bool matchSound(const SoundPrint &, const SoundPrint &, SoundMatch &match, std::string &) {
  match = SoundMatch();
  return true;
}

#endif

} // namespace sim::sync
