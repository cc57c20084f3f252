// A position notice from the playback engine to the position display: the operator's callback
// posts it, the editor's loop receives it and dispatches it, the handler shows the position.
// Beside it the bare round trip of one 44-byte message through the same host queue, and the
// round trip with the one gadget update a notice asks of the host (the host's whole share of a
// notice), so that what is left is the operator's.
#include "bench_support.h"

#include "vzmsgq.h"
#include "vztarngui.h"

namespace kvbench {
namespace {

constexpr uint64_t kUpkeepPeriod = 4096;

// An editor whose four channels play: the first notice has turned Starting into Playing.
class PlayingEditor : public EditorBench {
public:
  PlayingEditor() : EditorBench(fourClips(100'000)) {
    editor().startPlayback();
    playPositionCallback(0);
    step();
    if (!editor().playing)
      throw std::runtime_error("playback did not start");
  }
  // One step of the editor's loop, as it takes each message.
  bool step() {
    EditorMessage message{};
    if (cgMsgQReceive2(&message, -1, editor().msgQueue.get()) !=
        static_cast<int32_t>(sizeof message))
      return false;
    editor().dispatchMessage(message);
    return true;
  }
};

// Frames 10 to 50009: more than 9 fields, inside the clips.
int32_t nextFrame(int32_t frame) {
  return frame < 50'009 ? frame + 1 : 10;
}

void finish(benchmark::State &state, EditorBench &bench, const Upkeep &upkeep) {
  state.counters["allocs"] = upkeep.allocationsPerIteration();
  if (bench.problems() != 0)
    state.SkipWithError("the host's log has errors");
}

void BM_PositionNotice(benchmark::State &state) {
  PlayingEditor bench;
  Upkeep upkeep(state, kUpkeepPeriod);
  int32_t frame = 10;
  bool ok = true;
  for (auto _ : state) {
    playPositionCallback(frame);
    ok = bench.step() && ok;
    frame = nextFrame(frame);
    upkeep.tick(dropRecordedCalls);
  }
  finish(state, bench, upkeep);
  // The host calls of one notice.
  dropRecordedCalls();
  playPositionCallback(frame);
  ok = bench.step() && ok;
  state.counters["hostCalls"] = static_cast<double>(bench.world().recorder.totalCalls());
  if (!ok || bench.editor().position != frame)
    state.SkipWithError("a notice was not handled");
}
BENCHMARK(BM_PositionNotice)->ComputeStatistics("min", fastest);

// A bare position message sent and received through the editor's queue.
bool positionRoundTrip(VZHANDLE queue, int32_t frame, EditorMessage &received) {
  EditorMessage sent{};
  sent.kind = kMessagePosition;
  sent.arg0 = static_cast<uint32_t>(frame) * 2u;
  const bool sentOk = msgQSend(queue, &sent, sizeof sent, 0, 0) == 0;
  return cgMsgQReceive2(&received, -1, queue) == static_cast<int32_t>(sizeof received) && sentOk;
}

void BM_QueueRoundTrip(benchmark::State &state) {
  PlayingEditor bench;
  const VZHANDLE queue = bench.editor().msgQueue.get();
  Upkeep upkeep(state, kUpkeepPeriod);
  int32_t frame = 10;
  bool ok = true;
  for (auto _ : state) {
    EditorMessage received{};
    ok = positionRoundTrip(queue, frame, received) && ok;
    benchmark::DoNotOptimize(received);
    frame = nextFrame(frame);
    upkeep.tick(dropRecordedCalls);
  }
  finish(state, bench, upkeep);
  if (!ok)
    state.SkipWithError("a message was not sent or received");
}
BENCHMARK(BM_QueueRoundTrip)->ComputeStatistics("min", fastest);

// The round trip and the position display's update: what a notice costs the host.
void BM_NoticeHostCalls(benchmark::State &state) {
  PlayingEditor bench;
  MultiCamEditor &editor = bench.editor();
  const VZHANDLE queue = editor.msgQueue.get();
  Upkeep upkeep(state, kUpkeepPeriod);
  int32_t frame = 10;
  bool ok = true;
  for (auto _ : state) {
    EditorMessage received{};
    ok = positionRoundTrip(queue, frame, received) && ok;
    ok = cgChangeElement(editor.dialog.window, editor.gadgets[kPositionDisplay], CG_ATTR_TIME_VALUE,
                         received.arg0, 1) == 0 &&
         ok;
    frame = nextFrame(frame);
    upkeep.tick(dropRecordedCalls);
  }
  finish(state, bench, upkeep);
  if (!ok)
    state.SkipWithError("a host call failed");
}
BENCHMARK(BM_NoticeHostCalls)->ComputeStatistics("min", fastest);

} // namespace
} // namespace kvbench
