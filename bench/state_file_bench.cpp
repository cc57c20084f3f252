// The editor state file: written as a confirmation writes it and read back as a new editor
// object reads it (four channels, each clip looked up again and copied). Beside it the bare
// file work: the same 76 bytes written to the same path with stdio and read back.
#include <cstdio>
#include <string>

#include "bench_support.h"

namespace kvbench {
namespace {

void BM_StateFileRoundTrip(benchmark::State &state) {
  EditorBench bench(fourClips(1000));
  MultiCamEditor &editor = bench.editor();
  Upkeep upkeep(state, 256);
  bool ok = true;
  for (auto _ : state) {
    ok = editor.writeEditorState() && ok;
    ok = editor.readEditorState() && ok;
    upkeep.tick(dropRecordedCalls);
  }
  state.counters["allocs"] = upkeep.allocationsPerIteration();
  int loaded = 0;
  for (const CameraChannel &channel : editor.channels)
    loaded += channel.loaded() ? 1 : 0;
  if (!ok || loaded != 4 || bench.problems() != 0)
    state.SkipWithError("the state did not survive the round trip");
}
BENCHMARK(BM_StateFileRoundTrip)->ComputeStatistics("min", fastest)->Unit(benchmark::kMicrosecond);

void BM_StateFileFloor(benchmark::State &state) {
  EditorBench bench(fourClips(1000));
  if (!bench.editor().writeEditorState()) {
    state.SkipWithError("no state file");
    return;
  }
  const std::string path = workPath("scenes%03ld.dat");
  unsigned char bytes[76] = {};
  if (FILE *in = std::fopen(path.c_str(), "rb")) {
    if (std::fread(bytes, 1, sizeof bytes, in) != sizeof bytes)
      state.SkipWithError("short state file");
    std::fclose(in);
  }
  bool ok = true;
  for (auto _ : state) {
    if (FILE *out = std::fopen(path.c_str(), "wb")) {
      ok = std::fwrite(bytes, 1, sizeof bytes, out) == sizeof bytes && ok;
      ok = std::fclose(out) == 0 && ok;
    } else {
      ok = false;
    }
    if (FILE *in = std::fopen(path.c_str(), "rb")) {
      ok = std::fread(bytes, 1, sizeof bytes, in) == sizeof bytes && ok;
      std::fclose(in);
    } else {
      ok = false;
    }
    benchmark::DoNotOptimize(bytes);
  }
  if (!ok)
    state.SkipWithError("the file could not be written or read");
}
BENCHMARK(BM_StateFileFloor)->ComputeStatistics("min", fastest)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kvbench
