// Building the result scene from a cut list of N points over long clips, through the
// operator's result building and the simulated storyboard. The cameras take turns (0, 1, 2, 3,
// 0, ...) every 40 frames, so three of four cut points become an insert with full handles and
// the work per cut point is the same for every N.
#include "bench_support.h"
#include "session/script.h"

namespace kvbench {
namespace {

constexpr int32_t kSpacing = 40;

void BM_BuildResult(benchmark::State &state) {
  const int32_t cuts = static_cast<int32_t>(state.range(0));
  const int32_t frames = cuts * kSpacing + 2000;
  const size_t expectedInserts = static_cast<size_t>(cuts - (cuts + 3) / 4);
  double hostCalls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      EditorBench bench(fourClips(frames));
      MultiCamEditor &editor = bench.editor();
      for (int32_t i = 0; i < cuts; ++i)
        editor.cutList[i * kSpacing] = CutPoint{i % 4};
      sim::script().loadText("answer yes\n", "answers");
      dropRecordedCalls();
      state.ResumeTiming();

      editor.buildResult();

      state.PauseTiming();
      hostCalls = static_cast<double>(bench.world().recorder.totalCalls());
      const auto scenes = bench.world().media.scenes();
      if (bench.problems() != 0 || scenes.size() != 2 ||
          scenes[1].inserts.size() != expectedInserts)
        state.SkipWithError("the result is not the one the cut list asks for");
    }
    state.ResumeTiming();
  }
  state.counters["perCut"] =
      benchmark::Counter(static_cast<double>(cuts), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
  state.counters["hostCalls/cut"] = hostCalls / cuts;
}
BENCHMARK(BM_BuildResult)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2)
    ->ComputeStatistics("min", fastest);
// One build of 10000 cut points takes seconds in the simulated storyboard: one is enough.
BENCHMARK(BM_BuildResult)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

} // namespace
} // namespace kvbench
