// Lining up four one-hour clips, as kvhost sync does, beside the floor of the same reading:
// - by recording time: the VAUX packs of every frame of four one-hour PAL DV files (no picture
//   is decoded, only the first sequence's packs are read), then the fit; beside it, what
//   reading the four files whole costs, the most a reader of whole frames could do;
// - by sound: kvhost sync --audio over four one-hour clips whose clocks drift (pictures 32 × 32,
//   sound PCM), beside one ffmpeg pass reading their sound to nothing, in the same run; and its
//   peak memory over two ten-hour clips.
// The clips are made by ffmpeg when a benchmark first needs them: one DV hour (13 GB) stream-
// copied from a short clip, which the four DV clips share, and four sound clips cut from one
// hour of swelling noise at known offsets and played at known rates. KV_SYNC_BENCH_MINUTES
// shortens the hour.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "sync/recording_time.h"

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
  static constexpr double kSoundStartsMs[4] = {0, 1234.52, 40017.24, 777.0};
  static constexpr double kSoundRates[4] = {25000, 25001, 24999, 25001};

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

  // Where each clip's sound begins in the recording, and its clock: the recording (25 kHz)
  // played at this rate and resampled to 48 kHz, so 25001 runs 40 ppm fast.
  void makeSound() {
    if (!sound.empty())
      return;
    const int seconds = minutes() * 60 + 60;
    soundOk = true;
    for (int k = 0; k < 4 && soundOk; ++k) {
      sound.push_back((folder / ("cam" + std::to_string(k + 1) + ".mov")).string());
      const long first = std::lround(kSoundStartsMs[k] * 25);
      soundOk =
          ffmpeg("-f lavfi -i anoisesrc=d=" + std::to_string(seconds) +
                 ":c=pink:r=25000:a=0.5:seed=3 -f lavfi -i color=c=gray:s=32x32:rate=25 "
                 "-af \"volume='0.2+0.8*abs(sin(2*PI*1.3*t))':eval=frame,atrim=start_sample=" +
                 std::to_string(first) + ",asetpts=PTS-STARTPTS,asetrate=" +
                 std::to_string(static_cast<int>(kSoundRates[k])) +
                 ",aresample=48000\" -map 0:a -map 1:v -t " + std::to_string(minutes() * 60) +
                 " -c:v mpeg4 -c:a pcm_s16le '" + sound.back() + "'");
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

// kvhost sync itself, as a child: its time and its peak memory (the child's largest resident
// set, from wait4), with its table in `table`.
struct ChildRun {
  bool ok = false;
  double seconds = 0, peakMb = 0;
  std::string table;
};

ChildRun runChild(const std::string &command, const fs::path &output) {
  ChildRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string line = "exec " + command + " >'" + output.string() + "'";
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
    return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::ifstream in(output);
  run.table.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

// The kvhost that is measured: this build's, or KV_SYNC_BENCH_KVHOST's (e.g. the 32-bit one).
std::string kvhost() {
  const char *other = std::getenv("KV_SYNC_BENCH_KVHOST");
  return other != nullptr && *other != 0 ? other : KV_BENCH_KVHOST;
}

std::string project(const std::vector<std::string> &files) {
  std::string text = "{\"clips\": [";
  for (size_t k = 0; k < files.size(); ++k)
    text += std::string(k > 0 ? ", " : "") + "{\"name\": \"cam" + std::to_string(k + 1) +
            "\", \"media\": \"" + files[k] + "\", \"camera\": " + std::to_string(k + 1) + "}";
  return text + "]}\n";
}

// A row of kvhost sync's table: offset in ms and drift in ppm.
bool tableRow(const std::string &table, const std::string &clip, double &ms, double &ppm) {
  const std::regex row("(^|\n)" + clip +
                       " +[1-4] +sound +[-+][0-9.]+ +([-+][0-9.]+) .*drift ([-+][0-9.]+) ppm");
  std::smatch m;
  if (!std::regex_search(table, m, row))
    return false;
  ms = std::stod(m[2]);
  ppm = std::stod(m[3]);
  return true;
}

// Sync by sound over four one-hour clips whose clocks drift, beside one ffmpeg pass reading
// their sound, in the same run: the ratio's goal is 1.5. The error counters are the largest
// distances from the true offset (at the line-up) and the true drift.
void BM_SyncSoundWithDrift(benchmark::State &state) {
  LongClips &clips = LongClips::get();
  clips.makeSound();
  if (!clips.soundOk) {
    state.SkipWithError("ffmpeg could not make the sound clips");
    return;
  }
  const fs::path p = clips.folder / "four.json";
  std::ofstream(p) << project(clips.sound);
  ChildRun sync, floor;
  for (auto _ : state) {
    sync = runChild("'" + kvhost() + "' sync --audio --project '" + p.string() + "' --out '" +
                        (clips.folder / "four-synced.json").string() + "'",
                    clips.folder / "four-table.txt");
    std::string inputs, maps;
    for (size_t k = 0; k < clips.sound.size(); ++k) {
      inputs += " -i '" + clips.sound[k] + "'";
      maps += " -map " + std::to_string(k) + ":a";
    }
    floor = runChild("ffmpeg -nostdin -loglevel error" + inputs + maps + " -f null -",
                     clips.folder / "floor.txt");
  }
  if (!sync.ok || !floor.ok) {
    state.SkipWithError(("kvhost sync or ffmpeg failed: " + sync.table).c_str());
    return;
  }
  double worstMs = 0, worstPpm = 0;
  const double length = minutes() * 60.0;
  for (size_t k = 1; k < 4; ++k) {
    double ms = 0, ppm = 0;
    if (!tableRow(sync.table, "cam" + std::to_string(k + 1), ms, ppm)) {
      state.SkipWithError(("no drift in the table:\n" + sync.table).c_str());
      return;
    }
    const double ratio = LongClips::kSoundRates[k] / 25000.0;
    const double start = LongClips::kSoundStartsMs[k];
    // The common stretch in the clip's time, and the lag at its middle (the line-up where the
    // drift passes half a frame).
    const double to = std::min(length * 1000.0, (length * 1000.0 - start) / ratio);
    const bool middle = std::abs(ratio - 1) * to * 25 / 1000 > 0.5;
    const double truth = start + (middle ? to / 2 : 0) * (ratio - 1);
    worstMs = std::max(worstMs, std::abs(ms - truth));
    worstPpm = std::max(worstPpm, std::abs(ppm - (ratio - 1) * 1e6));
  }
  state.counters["sync_s"] = sync.seconds;
  state.counters["ffmpeg_s"] = floor.seconds;
  state.counters["ratio_goal_1.5"] = sync.seconds / floor.seconds;
  state.counters["peak_MB"] = sync.peakMb;
  state.counters["worst_error_ms"] = worstMs;
  state.counters["worst_drift_error_ppm"] = worstPpm;
  std::fputs(sync.table.c_str(), stderr);
}
BENCHMARK(BM_SyncSoundWithDrift)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Memory: two ten-hour clips (KV_SYNC_BENCH_LONG_HOURS), the second starting 3.21 s into the
// first and drifting 40 ppm: kvhost sync --audio's peak resident memory (goal: under 300 MB).
void BM_SyncSoundMemoryTwoLongClips(benchmark::State &state) {
  LongClips &clips = LongClips::get();
  const char *text = std::getenv("KV_SYNC_BENCH_LONG_HOURS");
  const double hours = text != nullptr && std::atof(text) > 0 ? std::atof(text) : 10.0;
  const long seconds = std::lround(hours * 3600);
  std::vector<std::string> files;
  for (int k = 0; k < 2; ++k) {
    files.push_back((clips.folder / ("long" + std::to_string(k + 1) + ".mov")).string());
    if (!ffmpeg("-f lavfi -i anoisesrc=d=" + std::to_string(seconds + 10) +
                ":c=pink:r=25000:a=0.5:seed=11 -f lavfi -i color=c=gray:s=16x16:r=25 -af "
                "\"volume='0.2+0.8*abs(sin(2*PI*1.3*t))':eval=frame" +
                (k == 0 ? std::string()
                        : ",atrim=start_sample=80250,asetpts=PTS-STARTPTS,asetrate=25001") +
                ",aresample=48000\" -map 0:a -map 1:v -t " + std::to_string(seconds) +
                " -c:v mpeg4 -c:a pcm_s16le '" + files.back() + "'")) {
      state.SkipWithError("ffmpeg could not make the long clips");
      return;
    }
  }
  const fs::path p = clips.folder / "long.json";
  std::ofstream(p) << project(files);
  ChildRun sync;
  for (auto _ : state)
    sync = runChild("'" + kvhost() + "' sync --audio --project '" + p.string() + "' --out '" +
                        (clips.folder / "long-synced.json").string() + "'",
                    clips.folder / "long-table.txt");
  for (const std::string &f : files)
    fs::remove(f);
  if (!sync.ok) {
    state.SkipWithError(("kvhost sync failed: " + sync.table).c_str());
    return;
  }
  double ms = 0, ppm = 0;
  tableRow(sync.table, "cam2", ms, ppm);
  state.counters["sync_s"] = sync.seconds;
  state.counters["peak_MB"] = sync.peakMb;
  state.counters["offset_ms"] = ms;
  state.counters["drift_ppm"] = ppm;
  std::fputs(sync.table.c_str(), stderr);
}
BENCHMARK(BM_SyncSoundMemoryTwoLongClips)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
