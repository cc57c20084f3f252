// A whole editor session as kvhost edit runs it (the scripted user, the summary's observer
// between the operator's wait and the user, playback, the result), over clips of 1,000 and of
// 10,000,000 frames with a gap every 500 frames: the same 800 frames of play and the same
// cuts, so that the time per frame of play shows whether anything grows with the clips' length.
#include <string>

#include "bench_support.h"
#include "kvhost/summary.h"
#include "session/session.h"

namespace kvbench {
namespace {

constexpr int kCuts = 8;
constexpr int kFramesBetweenCuts = 100;

std::string sessionScript() {
  std::string s;
  for (int c = 1; c <= 4; ++c) {
    s += "click camera" + std::to_string(c) + "\nclick choose\nchoose C" + std::to_string(c) + "\n";
  }
  s += "click camera1\nclick play\n";
  for (int k = 0; k < kCuts; ++k) {
    s += "wait " + std::to_string(kFramesBetweenCuts) + "\nclick camera" +
         std::to_string((k + 1) % 4 + 1) + "\n";
  }
  return s + "click ok\nanswer yes\n";
}

sim::ProjectSpec project(int32_t frames) {
  sim::ProjectSpec p;
  p.number = 7;
  for (uint32_t c = 1; c <= 4; ++c) {
    sim::ClipSpec clip = sim::makeClip("C" + std::to_string(c), 100 + c, frames);
    // Gaps past the frames played, so that every clip plays the same stretch with picture.
    for (int32_t g = 1000; g + 10 < frames; g += 500) {
      clip.gaps.emplace_back(g, g + 10);
    }
    p.clips.push_back(clip);
  }
  return p;
}

void BM_SessionPlay(benchmark::State &state) {
  const auto frames = static_cast<int32_t>(state.range(0));
  const sim::ProjectSpec given = project(frames);
  const std::vector<sim::Action> script = sim::parseScript(sessionScript(), "bench");
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("kv-bench-session-" + std::to_string(::getpid()));
  for (auto _ : state) {
    state.PauseTiming();
    sim::resetWorld();
    std::filesystem::remove_all(home);
    kvhost::SessionObserver observer;
    sim::SessionOptions options;
    options.entry = [&observer](int16_t command, int16_t sub, uint32_t value) {
      observer.install();
      OperatorRequest request{command, sub, value};
      return OperatorEntry(&request);
    };
    options.project = given;
    options.script = script;
    options.home = home.string();
    options.scriptErrorsAbort = false;
    state.ResumeTiming();

    const sim::SessionResult session = sim::runSession(options);

    state.PauseTiming();
    const auto scenes = sim::world().media.scenes();
    if (session.failed || session.result != 0 || scenes.size() != 1 ||
        scenes[0].inserts.size() < static_cast<size_t>(kCuts / 2)) {
      state.SkipWithError(("the session did not build its result: " + session.failure).c_str());
      break;
    }
    state.ResumeTiming();
  }
  std::filesystem::remove_all(home);
  sim::resetWorld();
  state.counters["perFrame"] =
      benchmark::Counter(kCuts * kFramesBetweenCuts, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_SessionPlay)
    ->Arg(1000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->ComputeStatistics("min", fastest);

} // namespace
} // namespace kvbench
