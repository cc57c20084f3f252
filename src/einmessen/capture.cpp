// The timing capture: the live DV stream's recording second against the time-stamp counter.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "einmessen.h"
#include "local_date.h"
#include "vzmsgq.h"
#include "vztarngui.h"
#include "vztarnres.h"
#include "vztask.h"

namespace {

constexpr int32_t kWatchdogTicks = 2;
constexpr int32_t kSampleDelay = 10;
constexpr int32_t kReceiveBuffers = 5;
constexpr double kTwoTo32 = 4294967296.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// The lower 32 bits of a rounded non-negative value, also beyond the range of a 64-bit
// integer.
uint32_t lower32(double value) {
  double r = std::round(value);
  if (!(r >= 0.0))
    return 0;
  return static_cast<uint32_t>(std::fmod(r, kTwoTo32));
}

// A rounded non-negative value as a whole number modulo 2^64.
uint64_t whole64(double value) {
  double r = std::round(value);
  if (!(r >= 0.0))
    return 0;
  if (r >= kTwoTo64)
    r = std::fmod(r, kTwoTo64);
  return static_cast<uint64_t>(r);
}

int decodeBcd(uint8_t b) {
  return (b >> 4) * 10 + (b & 0x0F);
}

} // namespace

void Einmessen::freeBuffers() {
  std::free(rxBuffer);
  std::free(isocBuffer);
  rxBuffer = nullptr;
  isocBuffer = nullptr;
}

// Arms the watchdog to take one sample into `slot`; false when it cannot be armed.
bool Einmessen::armSample(int32_t slot) {
  if (wdStart(watchdog.get(), kWatchdogTicks, onWatchdog, slot) == -1) {
    KV_CAL_ERROR();
    return false;
  }
  return true;
}

bool Einmessen::startCapture(const OperatorRequest *request) {
  isocBuffer = std::malloc(static_cast<size_t>(fwGetActiveIsocBufferSize()));
  if (isocBuffer == nullptr) {
    KV_CAL_ERROR();
    return false;
  }
  rxBuffer = std::malloc(static_cast<size_t>(kReceiveBuffers) *
                         static_cast<size_t>(fwGetRxBufferMultSize()));
  if (rxBuffer == nullptr) {
    KV_CAL_ERROR();
    freeBuffers();
    return false;
  }
  if (fwActivateIsoc(isocBuffer) != 0) {
    KV_CAL_ERROR();
    freeBuffers();
    return false;
  }
  const int32_t ntsc = (request->value & kRequestNtscBit) != 0 ? 1 : 0;
  if (fwStartReceive(rxBuffer, kReceiveBuffers, ntsc, onFrameReceived) != 0) {
    KV_CAL_ERROR();
    fwDeactivateIsoc();
    freeBuffers();
    return false;
  }
  firstSeen = false;
  done = false;
  armSample(0);
  taskDelay(kSampleDelay);
  cgBusyPointer();
  startTime = static_cast<uint32_t>(std::time(nullptr));
  uint64_t tsc = 0;
  cpuReadTSC(&tsc);
  startTsc = tsc;
  // The rate measurement's sample falls one second after the first one.
  taskDelay(sysClkRateGet() - kSampleDelay);
  tscRate = measureCounterRate();
  cgStandardPointer();
  return true;
}

void Einmessen::stopCapture() {
  if (rxBuffer == nullptr || isocBuffer == nullptr)
    return;
  if (fwStopReceive() == -1)
    KV_CAL_ERROR();
  if (fwDeactivateIsoc() == -1)
    KV_CAL_ERROR();
  freeBuffers();
}

uint32_t counterRate(int32_t clockRate, const CounterSample &first, const CounterSample &second) {
  // The slots as they are: a slot whose watchdog never came still holds its earlier values
  // (0 at the start, the boot's own reference). Only a span of ticks that does not run
  // forward has no rate; 0 stands for "unknown".
  const uint64_t dTsc =
      second.tsc.load(std::memory_order_acquire) - first.tsc.load(std::memory_order_acquire);
  const uint32_t dTick =
      second.tick.load(std::memory_order_acquire) - first.tick.load(std::memory_order_acquire);
  if (static_cast<int32_t>(dTick) <= 0)
    return 0;
  return lower32(static_cast<double>(clockRate) * static_cast<double>(dTsc) /
                 static_cast<double>(dTick));
}

uint32_t Einmessen::measureCounterRate() {
  armSample(1);
  taskDelay(kSampleDelay);
  return counterRate(sysClkRateGet(), samples[0], samples[1]);
}

void onWatchdog(int32_t slot) noexcept {
  Einmessen *cal = activeCalibration.load(std::memory_order_acquire);
  if (cal == nullptr || slot < 0 || slot > 1)
    return;
  CounterSample &sample = cal->samples[slot];
  sample.tick.store(tickGet(), std::memory_order_relaxed);
  uint64_t tsc = 0;
  cpuReadTSC(&tsc);
  sample.tsc.store(tsc, std::memory_order_release);
}

void onFrameReceived(const uint8_t *frame, uint32_t, int32_t status) noexcept {
  FrameMessage message;
  std::memset(&message, 0, sizeof message);
  if (status == 0) {
    uint64_t tsc = 0;
    uint32_t latency = 0;
    if (fwGetIsocReceiveTimingData(&tsc, &latency) == -1) {
      KV_CAL_ERROR();
      return;
    }
    if (fwGetInfoPackRecTime(frame, message.time) == -1) {
      KV_CAL_ERROR();
      return;
    }
    if (fwGetInfoPackRecDate(frame, message.date) == -1) {
      KV_CAL_ERROR();
      return;
    }
    message.receiveTsc = tsc;
    message.latency = latency;
  }
  Einmessen *cal = activeCalibration.load(std::memory_order_acquire);
  if (cal == nullptr)
    return;
  message.kind = kFrameMessageKind;
  message.zero = 0;
  message.status = status;
  // Never waits: a message that does not fit into a full queue is lost.
  msgQSend(cal->msgQueue.get(), &message, kMessageSize, 0, 0);
}

uint32_t recordingSeconds(const FrameMessage &message) {
  std::tm date{};
  date.tm_mday = decodeBcd(message.date[2]);
  date.tm_mon = decodeBcd(message.date[4]) - 1;
  const int year = decodeBcd(message.date[5]);
  // Two-digit years 00 to 69 are this century's, 70 to 99 the last one's.
  date.tm_year = year < 70 ? year + 100 : year;
  date.tm_isdst = 0;
  const int64_t midnight = localMidnight(date);
  return static_cast<uint32_t>(static_cast<int64_t>(midnight) + 3600 * decodeBcd(message.time[0]) +
                               60 * decodeBcd(message.time[1]) + decodeBcd(message.time[2]));
}

void Einmessen::processFrameMessage(const FrameMessage &message) {
  if (done)
    return;
  if (message.time[0] == 0x3F || message.date[5] == 0xFF) {
    KV_CAL_TRACE();
    showStatus(text(kCalTextNoRecordingTime));
    return;
  }
  const uint32_t t = recordingSeconds(message);
  if (!firstSeen) {
    firstRecordingTime = t;
    firstSeen = true;
    showStatus(text(kCalTextWaiting));
    return;
  }
  if (t == firstRecordingTime)
    return;

  CameraCalibration &record = records[selectedCamera];
  record.startTime = startTime;
  record.startTsc = startTsc;
  record.recordingTime = t;
  record.receiveTsc = message.receiveTsc;
  record.receiveLatency = message.latency;
  done = true;
  computeMicroseconds(record);
  drawCameraText(selectedCamera);
  endMeasurement();
}

void Einmessen::computeMicroseconds(CameraCalibration &record) const {
  if (record.recordingTime == 0)
    return;
  // Without a counter rate there is no elapsed time to give.
  if (tscRate == 0) {
    record.microseconds = 0;
    return;
  }
  const uint64_t dTsc = record.receiveTsc - record.startTsc;
  const uint64_t elapsed =
      whole64(static_cast<double>(dTsc) * 1000000.0 / static_cast<double>(tscRate));
  // The microsecond part of elapsed less the latency, in whole microseconds modulo a second.
  const uint64_t second = 1000000;
  record.microseconds =
      static_cast<uint32_t>((elapsed % second + second - record.receiveLatency % second) % second);
}
