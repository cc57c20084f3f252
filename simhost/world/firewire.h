// FireWire DV receive of the Linux host process: the cameras' streams, the isochronous
// activation, and the receive that calls the operator's callback once per frame.
//
// Which stream arrives: the user connects the camera they select. The scripted user's
// "click cameraN" in the calibration window connects camera N (connect(N)); before any such
// click camera 1 is connected. A camera without a stream delivers nothing but receive status
// 3 (no signal), every frame period.
//
// Deterministic mode: the frames are events on the world's clock, one per frame period from
// the start of the receive (40 ms, or 1001/30 ms with NTSC timing), so they arrive whenever
// the clock is advanced (taskDelay, the script's wait). Real-time mode: a receive thread
// calls the callback at the true frame rate (or a settable multiple).
//
// The receive thread (one per receive) touches only this object's state, under mutex_, and
// the slot of the operator's receive buffer the frame lands in; it calls the callback without
// the lock. The operator's callback (the receive context) reads the frame and its timing and
// posts to its queue. fwGetIsocReceiveTimingData answers only on the thread inside the
// callback; an fwStopReceive from inside the callback lets the thread end after the callback
// returns rather than wait for itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "clock.h"
#include "hostproc.h"
#include "media/dv.h"

namespace sim {

class FireWire {
public:
  FireWire() = default;
  ~FireWire();
  FireWire(const FireWire &) = delete;
  FireWire &operator=(const FireWire &) = delete;

  // ---- Steering (tests and the host program) ----
  // Camera 1..4's stream; null removes it.
  void setCamera(int camera, std::shared_ptr<const dv::Source> source);
  std::shared_ptr<const dv::Source> camera(int camera) const;
  // The camera whose stream arrives from the next frame on; 0 = none connected.
  void connect(int camera);
  int connected() const;
  // The latency reported with every frame, in microseconds (default 1250).
  void setLatency(uint32_t microseconds);
  // Frame `index` of the receive (0 = the first) arrives with `status` instead of a frame.
  void injectStatus(uint64_t index, int32_t status);
  // Real-time mode: frames come this many times faster than the true rate (default 1).
  void setRealtimeSpeed(double speed);
  // Buffer sizes the host asks for (defaults: 4096 and one PAL frame, 144000 bytes).
  void setBufferSizes(int32_t isocBytes, int32_t rxMultBytes);

  // ---- State ----
  bool active() const;              // fwActivateIsoc .. fwDeactivateIsoc
  bool receiving() const;           // fwStartReceive .. fwStopReceive
  uint64_t framesDelivered() const; // callbacks made in the current (or last) receive
  // Counter and latency reported for the frame `index` of the last receive (-1, 0 when it
  // was not delivered with status 0).
  struct Delivery {
    uint64_t index;
    int camera;
    int32_t status;
    uint64_t counter;
    uint32_t latency;
    int64_t atNs;
  };
  std::vector<Delivery> deliveries() const;
  // The callback of the last receive started, kept after it stopped (to check from the host's
  // side that the operator no longer reacts to it).
  FwReceiveCallback lastCallback() const;

  // ---- The host functions ----
  int32_t activeIsocBufferSize() const;
  int32_t rxBufferMultSize() const;
  int32_t activateIsoc(void *buffer);
  int32_t startReceive(void *buffer, int32_t count, int32_t ntsc, FwReceiveCallback callback);
  int32_t receiveTimingData(uint64_t *counter, uint32_t *latency);
  int32_t stopReceive();
  int32_t deactivateIsoc();

  // Ends a receive thread (the world calls it before it is dropped).
  void shutdown();

private:
  int64_t arrivalNs(uint64_t index) const; // under the lock
  void scheduleNext();                     // deterministic: the next frame event, under the lock
  void deliver(uint64_t index);            // one frame, from an event or the receive thread
  void receiveThread();
  void stopThread(std::unique_lock<std::mutex> &lock);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<const dv::Source> cameras_[4];
  int connected_ = 1;
  uint32_t latency_ = 1250;
  std::map<uint64_t, int32_t> injected_;
  double speed_ = 1.0;
  int32_t isocSize_ = 4096;
  int32_t rxMultSize_ = static_cast<int32_t>(dv::kFrameSizePal);

  void *isocBuffer_ = nullptr;
  bool active_ = false;
  bool receiving_ = false;
  uint8_t *rxBuffer_ = nullptr;
  int32_t rxCount_ = 0;
  bool ntsc_ = false;
  FwReceiveCallback callback_ = nullptr;
  FwReceiveCallback lastCallback_ = nullptr;
  int64_t startNs_ = 0;
  uint64_t next_ = 0; // index of the next frame to arrive
  Clock::EventId event_ = 0;
  uint64_t generation_ = 0; // a new receive makes pending work of an old one stale

  std::thread thread_;
  std::thread::id threadId_{};
  bool stopThread_ = false;

  // The frame being delivered: what fwGetIsocReceiveTimingData reports inside the callback.
  bool inCallback_ = false;
  std::thread::id callbackThread_{};
  uint64_t currentCounter_ = 0;
  uint32_t currentLatency_ = 0;
  std::vector<Delivery> deliveries_;
};

} // namespace sim
