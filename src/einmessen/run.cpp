// The calibration run: the calibration object with its host resources, and the run wrapper.
#include <memory>
#include <new>

#include "einmessen.h"
#include "vztarngui.h"

std::atomic<Einmessen *> activeCalibration{nullptr};

namespace einmessen {

WatchdogOwner::WatchdogOwner() : handle(wdCreate()) {
  if (handle == 0)
    throw CMC_Error("no watchdog?");
}
WatchdogOwner::~WatchdogOwner() {
  if (handle != 0 && wdDelete(handle) == -1)
    KV_CAL_ERROR();
  handle = 0;
}

} // namespace einmessen

// The owners acquire strings, gadget extension, queue and watchdog in the order of the members;
// a failing one releases those before it as the members unwind.
Einmessen::Einmessen() {
  for (uint32_t k = 0; k < kCameraCount; ++k)
    clearRecord(k);
}

// The owners release the watchdog, the queue, the gadget extension and the strings after this.
Einmessen::~Einmessen() {
  if (rxBuffer != nullptr || isocBuffer != nullptr)
    stopCapture();
  rxBuffer = nullptr;
  isocBuffer = nullptr;
  statusPanel = 0; // the panels went with the window
  panel = 0;
}

void Einmessen::closeRun() noexcept {
  try {
    if (rxBuffer != nullptr || isocBuffer != nullptr)
      stopCapture();
    if (windowOpen) {
      windowOpen = false;
      if (creqDeleteRequest(&dialog) == -1)
        KV_CAL_ERROR();
    }
  } catch (...) {
    KV_CAL_ERROR();
  }
}

// The same rules as the editor's run: -1 unless the loop was reached; whatever way the run
// ends, the capture is stopped, the window deleted and the object released.
int32_t runCalibration(OperatorRequest *request) {
  int32_t result = -1;
  bool loopStarted = false; // from here on an exception no longer makes the run a failure
  std::unique_ptr<Einmessen> cal;
  try {
    cal = std::make_unique<Einmessen>();
    activeCalibration.store(cal.get(), std::memory_order_release);
    if (!cal->buildCalibrationPanel()) {
      KV_CAL_ERROR();
    } else if (!cal->startCapture(request)) {
      KV_CAL_ERROR();
    } else {
      loopStarted = true;
      cal->runCalibrationLoop();
      cal->stopCapture();
      result = 0;
    }
  } catch (const CMC_Error &) {
    KV_CAL_ERROR();
    result = loopStarted ? 0 : -1;
  } catch (const std::bad_alloc &) {
    KV_CAL_ERROR();
    result = loopStarted ? 0 : -1;
  } catch (...) {
    KV_CAL_ERROR();
    result = loopStarted ? 0 : -1;
  }
  if (cal)
    cal->closeRun();
  // No callback may find the object while it is being torn down.
  activeCalibration.store(nullptr, std::memory_order_release);
  cal.reset();
  return result;
}
