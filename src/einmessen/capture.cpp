// The timing capture: the live DV stream's recording second against the time-stamp counter.
//
// Recording dates reach 2069; a 32-bit time_t ends in 2038, so this file uses the 64-bit one.
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "einmessen.h"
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
  if (!(r >= 0.0)) return 0;
  return static_cast<uint32_t>(std::fmod(r, kTwoTo32));
}

// A rounded non-negative value as a whole number modulo 2^64.
uint64_t whole64(double value) {
  double r = std::round(value);
  if (!(r >= 0.0)) return 0;
  if (r >= kTwoTo64) r = std::fmod(r, kTwoTo64);
  return static_cast<uint64_t>(r);
}

void freeBuffers(Einmessen& cal) {
  std::free(cal.rxBuffer);
  std::free(cal.isocBuffer);
  cal.rxBuffer = nullptr;
  cal.isocBuffer = nullptr;
}

// Arms the watchdog to take one sample into `slot`; false when it cannot be armed.
bool armSample(Einmessen& cal, int32_t slot) {
  if (wdStart(cal.watchdog.get(), kWatchdogTicks, onWatchdog, slot) == -1) {
    KV_CAL_ERROR();
    return false;
  }
  return true;
}

int decodeBcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

} // namespace

bool startCapture(Einmessen& cal, const OperatorRequest* request) {
  cal.isocBuffer = std::malloc(static_cast<size_t>(fwGetActiveIsocBufferSize()));
  if (cal.isocBuffer == nullptr) {
    KV_CAL_ERROR();
    return false;
  }
  cal.rxBuffer = std::malloc(static_cast<size_t>(kReceiveBuffers) * static_cast<size_t>(fwGetRxBufferMultSize()));
  if (cal.rxBuffer == nullptr) {
    KV_CAL_ERROR();
    freeBuffers(cal);
    return false;
  }
  if (fwActivateIsoc(cal.isocBuffer) != 0) {
    KV_CAL_ERROR();
    freeBuffers(cal);
    return false;
  }
  const int32_t ntsc = (request->value & kRequestNtscBit) != 0 ? 1 : 0;
  if (fwStartReceive(cal.rxBuffer, kReceiveBuffers, ntsc, onFrameReceived) != 0) {
    KV_CAL_ERROR();
    fwDeactivateIsoc();
    freeBuffers(cal);
    return false;
  }
  cal.firstSeen = false;
  cal.done = false;
  armSample(cal, 0);
  taskDelay(kSampleDelay);
  cgBusyPointer();
  cal.startTime = static_cast<uint32_t>(std::time(nullptr));
  uint64_t tsc = 0;
  cpuReadTSC(&tsc);
  cal.startTsc = tsc;
  // The rate measurement's sample falls one second after the first one.
  taskDelay(sysClkRateGet() - kSampleDelay);
  cal.tscRate = measureCounterRate(cal);
  cgStandardPointer();
  return true;
}

void stopCapture(Einmessen& cal) {
  if (cal.rxBuffer == nullptr || cal.isocBuffer == nullptr) return;
  if (fwStopReceive() == -1) KV_CAL_ERROR();
  if (fwDeactivateIsoc() == -1) KV_CAL_ERROR();
  freeBuffers(cal);
}

uint32_t counterRate(int32_t clockRate, const CounterSample& first, const CounterSample& second) {
  // The slots as they are: a slot whose watchdog never came still holds its earlier values
  // (0 at the start, the boot's own reference). Only a span of ticks that does not run
  // forward has no rate; 0 stands for "unknown".
  const uint64_t dTsc = second.tsc.load(std::memory_order_acquire) - first.tsc.load(std::memory_order_acquire);
  const uint32_t dTick = second.tick.load(std::memory_order_acquire) - first.tick.load(std::memory_order_acquire);
  if (static_cast<int32_t>(dTick) <= 0) return 0;
  return lower32(static_cast<double>(clockRate) * static_cast<double>(dTsc) / static_cast<double>(dTick));
}

uint32_t measureCounterRate(Einmessen& cal) {
  armSample(cal, 1);
  taskDelay(kSampleDelay);
  return counterRate(sysClkRateGet(), cal.samples[0], cal.samples[1]);
}

void onWatchdog(int32_t slot) {
  Einmessen* cal = activeCalibration.load(std::memory_order_acquire);
  if (cal == nullptr || slot < 0 || slot > 1) return;
  CounterSample& sample = cal->samples[slot];
  sample.tick.store(tickGet(), std::memory_order_relaxed);
  uint64_t tsc = 0;
  cpuReadTSC(&tsc);
  sample.tsc.store(tsc, std::memory_order_release);
}

void onFrameReceived(const uint8_t* frame, uint32_t, int32_t status) {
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
  Einmessen* cal = activeCalibration.load(std::memory_order_acquire);
  if (cal == nullptr) return;
  message.kind = kFrameMessageKind;
  message.zero = 0;
  message.status = status;
  // Never waits: a message that does not fit into a full queue is lost.
  msgQSend(cal->msgQueue.get(), &message, kMessageSize, 0, 0);
}

uint32_t recordingSeconds(const FrameMessage& message) {
  std::tm date{};
  date.tm_mday = decodeBcd(message.date[2]);
  date.tm_mon = decodeBcd(message.date[4]) - 1;
  const int year = decodeBcd(message.date[5]);
  // Two-digit years 00 to 69 are this century's, 70 to 99 the last one's.
  date.tm_year = year < 70 ? year + 100 : year;
  date.tm_isdst = 0;
  const std::time_t midnight = std::mktime(&date);
  return static_cast<uint32_t>(static_cast<int64_t>(midnight) + 3600 * decodeBcd(message.time[0]) +
                               60 * decodeBcd(message.time[1]) + decodeBcd(message.time[2]));
}

void processFrameMessage(Einmessen& cal, const FrameMessage& message) {
  if (cal.done) return;
  if (message.time[0] == 0x3F || message.date[5] == 0xFF) {
    KV_CAL_TRACE();
    showStatus(cal, resGetString(cal.strings.get(), kCalTextNoRecordingTime));
    return;
  }
  const uint32_t t = recordingSeconds(message);
  if (!cal.firstSeen) {
    cal.firstRecordingTime = t;
    cal.firstSeen = true;
    showStatus(cal, resGetString(cal.strings.get(), kCalTextWaiting));
    return;
  }
  if (t == cal.firstRecordingTime) return;

  CameraCalibration& record = cal.records[cal.selectedCamera];
  record.startTime = cal.startTime;
  record.startTsc = cal.startTsc;
  record.recordingTime = t;
  record.receiveTsc = message.receiveTsc;
  record.receiveLatency = message.latency;
  cal.done = true;
  computeMicroseconds(cal, record);
  drawCameraText(cal, cal.selectedCamera);
  endMeasurement(cal);
}

void computeMicroseconds(const Einmessen& cal, CameraCalibration& record) {
  if (record.recordingTime == 0) return;
  // Without a counter rate there is no elapsed time to give.
  if (cal.tscRate == 0) {
    record.microseconds = 0;
    return;
  }
  const uint64_t dTsc = record.receiveTsc - record.startTsc;
  const uint64_t elapsed = whole64(static_cast<double>(dTsc) * 1000000.0 / static_cast<double>(cal.tscRate));
  // The microsecond part of elapsed less the latency, in whole microseconds modulo a second.
  const uint64_t second = 1000000;
  record.microseconds =
      static_cast<uint32_t>((elapsed % second + second - record.receiveLatency % second) % second);
}
