// Lining up four one-hour clips, as kvhost sync does, beside the floor of the same reading:
// - by recording time: the VAUX packs of every frame of four one-hour PAL DV files (no picture
//   is decoded, only the first sequence's packs are read), then the fit; beside it, what
//   reading the four files whole costs, the most a reader of whole frames could do;
// - by sound: the loudness envelopes of four one-hour clips' sound (pictures 32 × 32, sound
//   PCM) and the decimated correlation of three of them against the first, then the full-rate
//   refinement; the floor decodes the same sound with ffmpeg to nothing.
// The clips are made by ffmpeg when a benchmark first needs them: one DV hour (13 GB) stream-
// copied from a short clip, which the four DV clips share, and four sound clips cut from one
// hour of swelling noise at known offsets. KV_SYNC_BENCH_MINUTES shortens the hour.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sync/recording_time.h"
#include "sync/sound_match.h"

namespace {

namespace fs = std::filesystem;

int minutes() {
  const char *text = std::getenv("KV_SYNC_BENCH_MINUTES");
  const int m = text != nullptr ? std::atoi(text) : 60;
  return m > 0 ? m : 60;
}

bool ffmpeg(const std::string &args) {
  return std::system(("ffmpeg -nostdin -loglevel error -y " + args).c_str()) == 0;
}

class LongClips {
public:
  static LongClips &get() {
    static LongClips clips;
    return clips;
  }
  fs::path folder;
  bool dvOk = false, soundOk = false;
  std::string dv;                 // the one DV hour the four DV clips share
  std::vector<std::string> sound; // four clips with sound
  // Where each sound clip begins in the recording, in ms.
  static constexpr double kSoundStartsMs[4] = {0, 1234.5, 40017.25, 777.0};

  void makeDv() {
    if (!dv.empty())
      return;
    dv = (folder / "hour.dv").string();
    const std::string shortClip = (folder / "ten.dv").string();
    const int loops = minutes() * 6 - 1;
    dvOk = ffmpeg("-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 250 -c:v dvvideo -pix_fmt "
                  "yuv420p -f dv '" +
                  shortClip + "'") &&
           ffmpeg("-stream_loop " + std::to_string(loops) + " -i '" + shortClip +
                  "' -c copy -metadata creation_time=2026-12-18T14:00:00Z -f dv '" + dv + "'");
  }

  void makeSound() {
    if (!sound.empty())
      return;
    const std::string source = (folder / "recording.wav").string();
    const int seconds = minutes() * 60 + 60;
    soundOk = ffmpeg("-f lavfi -i anoisesrc=d=" + std::to_string(seconds) +
                     ":c=pink:r=48000:a=0.5:seed=3 -af \"volume='0.2+0.8*abs(sin(2*PI*1.3*t))'"
                     ":eval=frame\" -c:a pcm_s16le '" +
                     source + "'");
    for (int k = 0; k < 4 && soundOk; ++k) {
      sound.push_back((folder / ("cam" + std::to_string(k + 1) + ".mkv")).string());
      const long first = static_cast<long>(kSoundStartsMs[k] * 48);
      soundOk = ffmpeg("-i '" + source +
                       "' -f lavfi -i testsrc=size=32x32:rate=25 -af "
                       "atrim=start_sample=" +
                       std::to_string(first) + ",asetpts=PTS-STARTPTS -map 0:a -map 1:v -t " +
                       std::to_string(minutes() * 60) + " -c:v mpeg4 -c:a pcm_s16le '" +
                       sound.back() + "'");
    }
  }

private:
  LongClips() {
    folder = fs::temp_directory_path() / ("kv-sync-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
  }
  ~LongClips() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

void BM_SyncRecordingTimes(benchmark::State &state) {
  LongClips &clips = LongClips::get();
  clips.makeDv();
  if (!clips.dvOk) {
    state.SkipWithError("ffmpeg could not make the DV clips");
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    for (int k = 0; k < 4; ++k) {
      sim::sync::RecordingTimes times;
      std::string problem;
      if (!sim::sync::readRecordingTimes(clips.dv, -1, times, problem)) {
        state.SkipWithError(problem.c_str());
        return;
      }
      benchmark::DoNotOptimize(sim::sync::fitClipStart(times.steps, 25.0, times.steps[0].second));
      frames += times.frames;
    }
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SyncRecordingTimes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Reading the four files whole in pieces of 32 frames, nothing looked at.
void BM_SyncReadFloor(benchmark::State &state) {
  LongClips &clips = LongClips::get();
  clips.makeDv();
  if (!clips.dvOk) {
    state.SkipWithError("ffmpeg could not make the DV clips");
    return;
  }
  std::vector<char> piece(32 * 144000);
  for (auto _ : state) {
    for (int k = 0; k < 4; ++k) {
      std::ifstream in(clips.dv, std::ios::binary);
      while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
        benchmark::DoNotOptimize(piece.data());
    }
  }
}
BENCHMARK(BM_SyncReadFloor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::vector<std::vector<float>> envelopes;

void BM_SyncSoundEnvelopes(benchmark::State &state) {
  LongClips &clips = LongClips::get();
  clips.makeSound();
  if (!clips.soundOk) {
    state.SkipWithError("ffmpeg could not make the sound clips");
    return;
  }
  for (auto _ : state) {
    envelopes.assign(4, {});
    for (int k = 0; k < 4; ++k) {
      std::string problem;
      if (!sim::sync::soundEnvelope(clips.sound[static_cast<size_t>(k)],
                                    envelopes[static_cast<size_t>(k)], problem)) {
        state.SkipWithError(problem.c_str());
        return;
      }
    }
  }
}
BENCHMARK(BM_SyncSoundEnvelopes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The decimated correlation of three clips' envelopes against the first, and the refinement
// at full rate; the error counter is the largest distance from the true offsets in ms.
void BM_SyncSoundMatch(benchmark::State &state) {
  LongClips &clips = LongClips::get();
  if (envelopes.size() != 4 || !sim::sync::soundMatchSupported()) {
    state.SkipWithError("no envelopes (BM_SyncSoundEnvelopes runs first) or no FFT library");
    return;
  }
  double worst = 0, leastConfidence = 1e9;
  for (auto _ : state) {
    for (size_t k = 1; k < 4; ++k) {
      const sim::sync::EnvelopeMatch m = sim::sync::matchEnvelopes(envelopes[0], envelopes[k]);
      double ms = 0;
      std::string problem;
      if (!sim::sync::refineLag(clips.sound[0], clips.sound[k], m.lag, ms, problem)) {
        state.SkipWithError(problem.c_str());
        return;
      }
      worst = std::max(worst, std::abs(ms - LongClips::kSoundStartsMs[k]));
      leastConfidence = std::min(leastConfidence, m.confidence);
    }
  }
  state.counters["worst_error_ms"] = worst;
  state.counters["least_confidence"] = leastConfidence;
}
BENCHMARK(BM_SyncSoundMatch)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The floor of the envelopes: ffmpeg decoding the four clips' sound to nothing.
void BM_SyncSoundDecodeFloor(benchmark::State &state) {
  LongClips &clips = LongClips::get();
  clips.makeSound();
  for (auto _ : state)
    for (const std::string &s : clips.sound)
      benchmark::DoNotOptimize(ffmpeg("-i '" + s + "' -map 0:a -f null -"));
}
BENCHMARK(BM_SyncSoundDecodeFloor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
