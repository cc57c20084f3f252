// Playback of four footage clips: 720p H.264 files (ten seconds each, made by ffmpeg when the
// benchmark starts, with moving noise so that they decode like camera footage), every frame of
// each fetched as the clip engine's field and scaled to a 480 × 384 view, as the quad view
// plays them. Beside it, in the same run, ffmpeg decoding the same four files to nothing
// (`ffmpeg -i FILE -f null -`, one after the other): the counter "vsFfmpeg" is the playback's
// time over ffmpeg's, with a goal of at most 1.25. Argument 1 = the read-ahead on its threads
// (real-time mode), 0 = every frame decoded when asked for.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "oplibcommon.h"
#include "world/media.h"
#include "world/world.h"

namespace kvbench {
namespace {

constexpr int kClipFrames = 250;
constexpr int16_t kViewWidth = 480;
constexpr int16_t kViewHeight = 384;

class FootageFiles {
public:
  static const FootageFiles &get() {
    static FootageFiles files;
    return files;
  }
  bool ok = false;
  std::vector<std::string> paths;

  // Seconds ffmpeg takes to decode the four files to nothing.
  double ffmpegSeconds() const {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string &p : paths) {
      if (std::system(("ffmpeg -nostdin -loglevel error -i '" + p + "' -f null -").c_str()) != 0) {
        return -1;
      }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

private:
  FootageFiles() {
    folder_ =
        std::filesystem::temp_directory_path() / ("kv-bench-footage-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
      const std::string path = (folder_ / ("cam" + std::to_string(i + 1) + ".mp4")).string();
      ok = std::system(
               ("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 "
                "-frames:v " +
                std::to_string(kClipFrames) + " -vf hue=h=" + std::to_string(90 * i) +
                ",noise=alls=12:allf=t -c:v libx264 -preset veryfast -crf 21 -bf 3 -g 50 "
                "-pix_fmt yuv420p '" +
                path + "'")
                   .c_str()) == 0;
      paths.push_back(path);
    }
  }
  ~FootageFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path folder_;
};

void BM_FootagePlayback(benchmark::State &state) {
  const FootageFiles &files = FootageFiles::get();
  if (!files.ok || !sim::footageSupported()) {
    state.SkipWithError("no footage: ffmpeg or FFmpeg's libraries are missing");
    return;
  }
  sim::resetWorld();
  sim::ProjectSpec project;
  for (int i = 0; i < 4; ++i) {
    project.clips.push_back(
        sim::makeClip("Cam " + std::to_string(i + 1), 101 + static_cast<uint32_t>(i), 0));
    project.clips.back().media = files.paths[static_cast<size_t>(i)];
  }
  sim::Media &media = sim::world().media;
  double ffmpeg = 0;
  double ours = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ffmpeg += files.ffmpegSeconds();
    media.loadProject(project); // fresh caches, decoders at the start
    media.material().setReadAhead(state.range(0) != 0);
    HostImage *field = media.allocImage(-1, -1);
    HostImage *view = media.allocImage(kViewWidth, kViewHeight);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kClipFrames; ++f) {
      for (const sim::Clip &clip : media.clips()) {
        sim::world().engine.getField(field, 2 * (clip.engineBase + f));
        sim::scalePart(*field, *view, 0, 0, field->width, field->height);
      }
    }
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    media.freeImage(field);
    media.freeImage(view);
    media.material().setReadAhead(false);
    state.ResumeTiming();
  }
  state.counters["ffmpeg_s"] = ffmpeg / static_cast<double>(state.iterations());
  state.counters["vsFfmpeg"] = ffmpeg > 0 ? ours / ffmpeg : 0;
  state.counters["fps"] =
      benchmark::Counter(4.0 * kClipFrames * static_cast<double>(state.iterations()) / ours);
}
BENCHMARK(BM_FootagePlayback)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Repetitions(1) // each iteration decodes 40 s of footage and has ffmpeg do the same
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace kvbench
