#include "sound_match.h"

#include <algorithm>
#include <cmath>

#include "media/sound.h"

#ifdef KV_HAVE_FFTW
#include <fftw3.h>
#endif

namespace sim::sync {

namespace {

// Sample frames read at a time for the envelope.
constexpr int64_t kReadPiece = 48000;
// The full-rate search reaches this far either side of the envelope's lag, in sample frames.
constexpr int64_t kRefineReach = 4 * kSamplesPerValue;
// And compares at most this much sound (five seconds).
constexpr int64_t kRefineLength = 5 * 48000;

// Mono from the one format's mono or stereo samples.
void mixDown(const std::vector<float> &in, int channels, std::vector<float> &out) {
  if (channels <= 1) {
    out.insert(out.end(), in.begin(), in.end());
    return;
  }
  for (size_t i = 0; i + 1 < in.size(); i += static_cast<size_t>(channels))
    out.push_back(0.5f * (in[i] + in[i + 1]));
}

#ifdef KV_HAVE_FFTW
// What the correlation compares: the envelope's quick changes, on a log scale so that a clip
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
#endif

bool readMono(const std::string &path, int64_t first, int64_t count, std::vector<float> &mono,
              std::string &problem) {
  Sound sound;
  if (!readSound(path, first, count, sound, problem))
    return false;
  mono.clear();
  mixDown(sound.samples, sound.channels, mono);
  return true;
}

} // namespace

bool soundEnvelope(const std::string &path, std::vector<float> &envelope, std::string &problem) {
  envelope.clear();
  SoundReader reader;
  if (!reader.open(path, 0, problem))
    return false;
  if (reader.channels() == 0)
    return true;
  std::vector<float> piece, mono;
  double sum = 0;
  int inValue = 0;
  for (;;) {
    piece.clear();
    mono.clear();
    const int64_t got = reader.read(kReadPiece, piece);
    mixDown(piece, reader.channels(), mono);
    for (float s : mono) {
      sum += std::fabs(s);
      if (++inValue == kSamplesPerValue) {
        envelope.push_back(static_cast<float>(sum / kSamplesPerValue));
        sum = 0;
        inValue = 0;
      }
    }
    if (got < kReadPiece)
      break;
  }
  return true;
}

#ifdef KV_HAVE_FFTW

bool soundMatchSupported() {
  return true;
}

EnvelopeMatch matchEnvelopes(const std::vector<float> &reference, const std::vector<float> &other) {
  EnvelopeMatch match;
  const int64_t na = static_cast<int64_t>(reference.size());
  const int64_t nb = static_cast<int64_t>(other.size());
  if (std::min(na, nb) < kLeastOverlap)
    return match;
  size_t n = 1;
  while (n < static_cast<size_t>(na + nb))
    n <<= 1;
  const size_t bins = n / 2 + 1;
  float *a = fftwf_alloc_real(n);
  float *b = fftwf_alloc_real(n);
  fftwf_complex *fa = fftwf_alloc_complex(bins);
  fftwf_complex *fb = fftwf_alloc_complex(bins);
  const std::vector<float> ca = detail(reference), cb = detail(other);
  std::fill(a, a + n, 0.0f);
  std::fill(b, b + n, 0.0f);
  std::copy(ca.begin(), ca.end(), a);
  std::copy(cb.begin(), cb.end(), b);
  fftwf_plan pa = fftwf_plan_dft_r2c_1d(static_cast<int>(n), a, fa, FFTW_ESTIMATE);
  fftwf_plan pb = fftwf_plan_dft_r2c_1d(static_cast<int>(n), b, fb, FFTW_ESTIMATE);
  fftwf_execute(pa);
  fftwf_execute(pb);
  // reference(t + lag) against other(t): A times the conjugate of B.
  for (size_t k = 0; k < bins; ++k) {
    const float re = fa[k][0] * fb[k][0] + fa[k][1] * fb[k][1];
    const float im = fa[k][1] * fb[k][0] - fa[k][0] * fb[k][1];
    fa[k][0] = re;
    fa[k][1] = im;
  }
  fftwf_plan back = fftwf_plan_dft_c2r_1d(static_cast<int>(n), fa, a, FFTW_ESTIMATE);
  fftwf_execute(back);
  // Lags that leave the two sounds at least kLeastOverlap in common.
  const int64_t lo = -(nb - kLeastOverlap), hi = na - kLeastOverlap;
  auto at = [&](int64_t lag) {
    return a[static_cast<size_t>(lag < 0 ? lag + static_cast<int64_t>(n) : lag)];
  };
  int64_t best = lo;
  for (int64_t lag = lo; lag <= hi; ++lag)
    if (at(lag) > at(best))
      best = lag;
  float next = 0;
  for (int64_t lag = lo; lag <= hi; ++lag)
    if (std::llabs(lag - best) > kMainLobe)
      next = std::max(next, at(lag));
  const float peak = at(best);
  fftwf_destroy_plan(pa);
  fftwf_destroy_plan(pb);
  fftwf_destroy_plan(back);
  fftwf_free(a);
  fftwf_free(b);
  fftwf_free(fa);
  fftwf_free(fb);
  match.ok = true;
  match.lag = best;
  match.confidence = peak <= 0 ? 0 : next <= 0 ? 1e9 : static_cast<double>(peak) / next;
  return match;
}

#else

bool soundMatchSupported() {
  return false;
}

EnvelopeMatch matchEnvelopes(const std::vector<float> &, const std::vector<float> &) {
  return {};
}

#endif

bool refineLag(const std::string &referencePath, const std::string &otherPath, int64_t coarseLag,
               double &lagMs, std::string &problem) {
  // reference(t + lag) = other(t): compare a piece of the other sound from `from` against the
  // reference from `from + lag` for lags near the coarse one.
  const int64_t centre = coarseLag * kSamplesPerValue;
  const int64_t from = std::max<int64_t>(0, kRefineReach - centre);
  std::vector<float> other, reference;
  if (!readMono(otherPath, from, kRefineLength, other, problem))
    return false;
  const int64_t refFirst = from + centre - kRefineReach;
  if (!readMono(referencePath, refFirst, kRefineLength + 2 * kRefineReach, reference, problem))
    return false;
  const int64_t length =
      std::min<int64_t>(static_cast<int64_t>(other.size()),
                        static_cast<int64_t>(reference.size()) - 2 * kRefineReach);
  lagMs = static_cast<double>(centre) * 1000.0 / 48000.0;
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
  if (best > 0 && best + 1 < score.size()) {
    // The parabola through the peak and its neighbours.
    const double l = score[best - 1], c = score[best], r = score[best + 1];
    const double denom = l - 2 * c + r;
    if (denom < 0)
      fraction = 0.5 * (l - r) / denom;
  }
  const double lag =
      static_cast<double>(centre - kRefineReach) + static_cast<double>(best) + fraction;
  lagMs = lag * 1000.0 / 48000.0;
  return true;
}

} // namespace sim::sync
