// The calibration's receive callback for one DV frame, called as the host's FireWire receive
// calls it, beside its floor: the three queries it makes of the host (reception time, recording
// time, recording date) and one send of a 44-byte message, alone.
//
// The host answers the reception time only inside its own callback, so both loops run inside
// one call of the host's receive callback, on the frame it delivered.
#include <cstdlib>
#include <functional>

#include "bench_support.h"
#include "einmessen.h"
#include "hostproc.h"
#include "media/dv.h"
#include "session/session.h"
#include "vzmsgq.h"

namespace kvbench {
namespace {

constexpr uint64_t kUpkeepPeriod = 64; // the calibration's queue holds 100 messages

std::function<void(const uint8_t *)> *insideCallback = nullptr;

void receiveCallback(const uint8_t *frame, uint32_t, int32_t status) {
  if (status != 0 || insideCallback == nullptr)
    return;
  std::function<void(const uint8_t *)> *work = insideCallback;
  insideCallback = nullptr;
  (*work)(frame);
}

// A calibration object as a run has it, a camera sending, the receive running; `work` runs
// inside the host's callback for the first frame.
void insideReceive(benchmark::State &state, const std::function<void(const uint8_t *)> &body) {
  sim::resetWorld();
  sim::World &w = sim::world();
  w.recorder.setKeepCalls(false);
  sim::dv::SyntheticCamera camera;
  camera.recordingSeconds = sim::dv::utcSeconds(2024, 5, 17, 12, 30, 0);
  w.firewire.setCamera(1, sim::dv::makeSyntheticSource(camera));
  {
    Einmessen cal;
    activeCalibration.store(&cal);
    void *isoc = std::malloc(static_cast<size_t>(fwGetActiveIsocBufferSize()));
    void *rx = std::malloc(5 * static_cast<size_t>(fwGetRxBufferMultSize()));
    bool ran = false;
    std::function<void(const uint8_t *)> work = [&](const uint8_t *frame) {
      ran = true;
      body(frame);
    };
    if (isoc != nullptr && rx != nullptr && fwActivateIsoc(isoc) == 0) {
      if (fwStartReceive(rx, 5, 0, receiveCallback) == 0) {
        insideCallback = &work;
        for (int i = 0; i < 4 && !ran; ++i)
          w.clock.advanceNs(sim::framePeriodNs(false));
        insideCallback = nullptr;
        fwStopReceive();
      }
      fwDeactivateIsoc();
    }
    std::free(rx);
    std::free(isoc);
    activeCalibration.store(nullptr);
    if (!ran)
      state.SkipWithError("no frame arrived");
    else if (w.log.count(LOG_ERROR) != 0)
      state.SkipWithError("the host's log has errors");
  }
  sim::resetWorld();
}

void drain(VZHANDLE queue) {
  uint8_t buffer[44];
  while (sim::world().queues.receive(queue, buffer, 0) == static_cast<int32_t>(sizeof buffer)) {
  }
  dropRecordedCalls();
}

void BM_FrameCallback(benchmark::State &state) {
  insideReceive(state, [&state](const uint8_t *frame) {
    const VZHANDLE queue = activeCalibration.load()->msgQueue.get();
    Upkeep upkeep(state, kUpkeepPeriod);
    for (auto _ : state) {
      onFrameReceived(frame, 0, 0);
      upkeep.tick([queue] { drain(queue); });
    }
    state.counters["allocs"] = upkeep.allocationsPerIteration();
    // The host calls of one frame.
    drain(queue);
    onFrameReceived(frame, 0, 0);
    state.counters["hostCalls"] = static_cast<double>(sim::world().recorder.totalCalls());
    if (sim::world().queues.pending(queue) != 1)
      state.SkipWithError("the frame's message was not sent");
  });
}
BENCHMARK(BM_FrameCallback)->ComputeStatistics("min", fastest);

void BM_QueueSendAndQueries(benchmark::State &state) {
  insideReceive(state, [&state](const uint8_t *frame) {
    const VZHANDLE queue = activeCalibration.load()->msgQueue.get();
    Upkeep upkeep(state, kUpkeepPeriod);
    bool ok = true;
    for (auto _ : state) {
      FrameMessage message{};
      uint64_t counter = 0;
      uint32_t latency = 0;
      ok = fwGetIsocReceiveTimingData(&counter, &latency) == 0 && ok;
      ok = fwGetInfoPackRecTime(frame, message.time) == 0 && ok;
      ok = fwGetInfoPackRecDate(frame, message.date) == 0 && ok;
      message.receiveTsc = counter;
      message.latency = latency;
      ok = msgQSend(queue, &message, sizeof message, 0, 0) == 0 && ok;
      upkeep.tick([queue] { drain(queue); });
    }
    state.counters["allocs"] = upkeep.allocationsPerIteration();
    state.counters["hostCalls"] = 4;
    if (!ok)
      state.SkipWithError("a host call failed");
  });
}
BENCHMARK(BM_QueueSendAndQueries)->ComputeStatistics("min", fastest);

} // namespace
} // namespace kvbench
