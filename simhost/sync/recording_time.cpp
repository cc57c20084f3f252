#include "recording_time.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "media/dv.h"

namespace sim::sync {

namespace {

// The first steps of a clip are what place its frame 0: later ones only add the frames that a
// camera may have dropped since.
constexpr size_t kFitSteps = 10;
// Steps that agree place frame 0 within a frame of each other, less this (a millisecond).
constexpr double kAgreement = 0.001;

} // namespace

int64_t recordingSecondOfFrame(const uint8_t *frame, int sequences) {
  // Every sequence repeats the packs: one damaged in a sequence is read in the next.
  for (int s = 0; s < sequences; ++s)
    if (const int64_t second =
            dv::recordingSecondOfSequence(frame + static_cast<size_t>(s) * dv::kSequenceSize);
        second >= 0)
      return second;
  return -1;
}

bool readRecordingTimes(const std::string &path, int64_t maxFrames, RecordingTimes &out,
                        std::string &problem) {
  out = RecordingTimes{};
  std::error_code ec;
  const uintmax_t bytes = std::filesystem::file_size(path, ec);
  std::ifstream file(path, std::ios::binary);
  if (ec || !file) {
    problem = path + ": cannot be read";
    return false;
  }
  std::vector<uint8_t> head(dv::kFirstVauxEnd);
  if (!file.read(reinterpret_cast<char *>(head.data()), dv::kBlockSize) ||
      (head[0] >> 5) != static_cast<uint8_t>(dv::Section::Header)) {
    problem = path + ": not a DV file (no DIF header block at its start)";
    return false;
  }
  out.ntsc = dv::frameIsNtsc(head.data());
  const size_t size = dv::frameSize(out.ntsc);
  const int sequences = out.ntsc ? dv::kSequencesNtsc : dv::kSequencesPal;
  int64_t frames = static_cast<int64_t>(bytes / size);
  if (maxFrames >= 0)
    frames = std::min(frames, maxFrames);
  std::vector<uint8_t> whole(size);
  int64_t previous = -1; // the second of the frame before, -1 = it carried none
  for (; out.frames < frames; ++out.frames) {
    // The first sequence's packs, as a rule: a camera repeats them in every sequence. Only a
    // frame without them there is read whole.
    const std::streamoff at =
        static_cast<std::streamoff>(out.frames) * static_cast<std::streamoff>(size);
    if (!file.seekg(at) || !file.read(reinterpret_cast<char *>(head.data()),
                                      static_cast<std::streamsize>(head.size())))
      break;
    // A frame of the other norm or without its header is damage, not a frame of this clip.
    const bool valid = (head[0] >> 5) == static_cast<uint8_t>(dv::Section::Header) &&
                       dv::frameIsNtsc(head.data()) == out.ntsc;
    int64_t second = valid ? recordingSecondOfFrame(head.data(), 1) : -1;
    if (valid && second < 0 && file.seekg(at) &&
        file.read(reinterpret_cast<char *>(whole.data()), static_cast<std::streamsize>(size)))
      second = recordingSecondOfFrame(whole.data(), sequences);
    if (second >= 0)
      ++out.framesWithTime;
    // Only a step to the very next second: a larger jump is a pause in the recording.
    if (second >= 0 && previous >= 0 && second == previous + 1)
      out.steps.push_back({out.frames, second});
    previous = second;
  }
  return true;
}

StartFit fitClipStart(const std::vector<ClockStep> &steps, double fps, int64_t base) {
  StartFit fit;
  if (steps.empty() || fps <= 0)
    return fit;
  const size_t considered = std::min(steps.size(), kFitSteps);
  // The steps from the first on, as long as they agree to within a frame: a dropped frame
  // moves every later step a frame earlier, a repeated one a frame later, and frame 0 lies
  // before it.
  std::vector<double> run;
  double lo = 0, hi = 0;
  for (size_t j = 0; j < considered; ++j) {
    const double start =
        static_cast<double>(steps[j].second - base) - static_cast<double>(steps[j].frame) / fps;
    const double nextLo = j == 0 ? start : std::min(lo, start);
    const double nextHi = j == 0 ? start : std::max(hi, start);
    if (nextHi - nextLo > 1.0 / fps - kAgreement)
      break;
    lo = nextLo;
    hi = nextHi;
    run.push_back(start);
  }
  std::vector<double> sorted = run;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  fit.start = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  double sum = 0;
  for (double start : run)
    sum += (start - fit.start) * (start - fit.start);
  fit.residualMs = std::sqrt(sum / static_cast<double>(n)) * 1000.0;
  fit.stepsUsed = static_cast<int>(n);
  fit.stepsOff = static_cast<int>(considered - n);
  fit.ok = true;
  return fit;
}

} // namespace sim::sync
