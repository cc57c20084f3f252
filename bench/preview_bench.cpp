// The still picture of one camera view: the operator fetches the first field of the channel's
// clip, crops it to the visible area, scales it to a 480 × 384 view and shows it in the
// overlay. Beside it the floor of that work: the host's field fetch and scale alone, the copy
// of the cropped rows and one copy of the scaled picture into an overlay. The fetch is the clip
// engine's (its material, as the clip engine makes it), the same in both.
#include <cstring>

#include "bench_support.h"
#include "cmotion.h"
#include "oplibcommon.h"
#include "scalelib.h"
#include "vznewscenelist.h"
#include "vztarngui.h"

namespace kvbench {
namespace {

constexpr int16_t kViewWidth = 480;
constexpr int16_t kViewHeight = 384;
constexpr uint64_t kUpkeepPeriod = 16;

class PreviewBench : public EditorBench {
public:
  PreviewBench() : EditorBench(fourClips(1000), 1) {
    editor().viewWidth = kViewWidth;
    editor().viewHeight = kViewHeight;
  }
};

void BM_DrawPreview(benchmark::State &state) {
  PreviewBench bench;
  Upkeep upkeep(state, kUpkeepPeriod);
  for (auto _ : state) {
    bench.editor().drawPreview(0);
    upkeep.tick(dropRecordedCalls);
  }
  state.counters["allocs"] = upkeep.allocationsPerIteration();
  dropRecordedCalls();
  bench.editor().drawPreview(0);
  state.counters["hostCalls"] = static_cast<double>(bench.world().recorder.totalCalls());
  if (bench.problems() != 0 || bench.world().media.liveImages() != 0)
    state.SkipWithError("the drawing failed or left images behind");
}
BENCHMARK(BM_DrawPreview)->ComputeStatistics("min", fastest)->Unit(benchmark::kMicrosecond);

void BM_PreviewFloor(benchmark::State &state) {
  PreviewBench bench;
  MultiCamEditor &editor = bench.editor();
  const VZHANDLE engine = editor.clipEngine.get();
  const int32_t offset = nslGetVideoFrameOffset(editor.channels[0].avRecord, 0);
  int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cmGetVisibleArea(engine, &x1, &y1, &x2, &y2, 0);
  HostImage *frame = opAllocImage(-1, -1, 1, 0);
  HostImage *crop = opAllocImage(x2 - x1 + 1, (y2 - y1 + 1) / 2, 1, 0);
  HostImage *tile = opAllocImage(kViewWidth, kViewHeight, 1, 0);
  if (frame == nullptr || crop == nullptr || tile == nullptr) {
    state.SkipWithError("no images");
    return;
  }
  // The crop is copied from the field each time, so that the scaler works on the picture (as
  // the drawing's does), not on a blank image.
  const int32_t lines = crop->height;
  const size_t rowBytes = static_cast<size_t>(crop->bytesPerRow);
  const size_t tileBytes = static_cast<size_t>(tile->bytesPerRow) * tile->height;
  std::vector<uint8_t> overlay(tileBytes);
  Upkeep upkeep(state, kUpkeepPeriod);
  bool ok = true;
  for (auto _ : state) {
    ok = cmGetField(engine, frame, 0, 2 * offset) == 0 && ok;
    const uint8_t *source = frame->data + (y1 / 2) * frame->bytesPerRow + x1 * 4;
    for (int32_t row = 0; row < lines; ++row)
      std::memcpy(crop->data + row * crop->bytesPerRow, source + row * frame->bytesPerRow,
                  rowBytes);
    ok = fastPartScale(crop, tile, 0.0, 0.0, crop->width, crop->height) == 0 && ok;
    std::memcpy(overlay.data(), tile->data, tileBytes);
    benchmark::ClobberMemory();
    upkeep.tick(dropRecordedCalls);
  }
  state.counters["allocs"] = upkeep.allocationsPerIteration();
  opFreeImage(tile);
  opFreeImage(crop);
  opFreeImage(frame);
  if (!ok)
    state.SkipWithError("a host call failed");
}
BENCHMARK(BM_PreviewFloor)->ComputeStatistics("min", fastest)->Unit(benchmark::kMicrosecond);

// Every host call of a drawing with the same arguments, and the row copy, without the
// operator's checks: what the drawing costs the host.
void BM_PreviewHostCalls(benchmark::State &state) {
  PreviewBench bench;
  MultiCamEditor &editor = bench.editor();
  const CameraChannel &channel = editor.channels[0];
  const VZHANDLE engine = editor.clipEngine.get();
  Upkeep upkeep(state, kUpkeepPeriod);
  bool ok = true;
  for (auto _ : state) {
    HostImage *frame = opAllocImage(-1, -1, 1, 0);
    const int32_t offset = nslGetVideoFrameOffset(channel.avRecord, 0);
    ok = cmGetField(engine, frame, 0, 2 * offset) == 0 && ok;
    int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ok = cmGetVisibleArea(engine, &x1, &y1, &x2, &y2, 0) == 0 && ok;
    const int32_t lines = (y2 - y1 + 1) / 2;
    HostImage *crop = opAllocImage(x2 - x1 + 1, lines, 1, 0);
    const uint8_t *source = frame->data + (y1 / 2) * frame->bytesPerRow + x1 * 4;
    for (int32_t row = 0; row < lines; ++row)
      std::memcpy(crop->data + row * crop->bytesPerRow, source + row * frame->bytesPerRow,
                  static_cast<size_t>(crop->bytesPerRow));
    HostImage *tile = opAllocImage(kViewWidth, kViewHeight, 1, 0);
    ok = fastPartScale(crop, tile, 0.0, 0.0, crop->width, crop->height) == 0 && ok;
    ok = cgmxYUVAtoOvl(tile->data, 0, tile->bytesPerRow, channel.left, channel.top, tile->width,
                       tile->height) == 0 &&
         ok;
    opFreeImage(tile);
    opFreeImage(crop);
    opFreeImage(frame);
    upkeep.tick(dropRecordedCalls);
  }
  state.counters["allocs"] = upkeep.allocationsPerIteration();
  if (!ok)
    state.SkipWithError("a host call failed");
}
BENCHMARK(BM_PreviewHostCalls)->ComputeStatistics("min", fastest)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kvbench
