// The calibration run: the calibration object with its host resources, and the run wrapper.
#include <new>

#include "einmessen.h"
#include "vztarngui.h"

std::atomic<Einmessen*> activeCalibration{nullptr};

namespace einmessen {

WatchdogOwner::WatchdogOwner() : handle(wdCreate()) {
  if (handle == 0) throw CMC_Error("no watchdog?");
}
WatchdogOwner::~WatchdogOwner() {
  if (handle != 0 && wdDelete(handle) == -1) KV_CAL_ERROR();
  handle = 0;
}

} // namespace einmessen

// The owners acquire strings, gadget extension, queue and watchdog in the order of the members;
// a failing one releases those before it as the members unwind.
Einmessen::Einmessen() {
  for (uint32_t k = 0; k < kCameraCount; ++k) clearRecord(*this, k);
}

// The owners release the watchdog, the queue, the gadget extension and the strings after this.
Einmessen::~Einmessen() {
  if (rxBuffer != nullptr || isocBuffer != nullptr) stopCapture(*this);
  rxBuffer = nullptr;
  isocBuffer = nullptr;
  statusPanel = 0; // the panels went with the window
  panel = 0;
}

int32_t runCalibration(OperatorRequest* request) {
  enum class Stage { BeforeLoop, Loop, Deleting, TearingDown, Done };
  Einmessen* cal = nullptr;
  Stage stage = Stage::BeforeLoop;
  bool windowOpen = false;
  int32_t result = -1;
  try {
    cal = new Einmessen();
    activeCalibration.store(cal, std::memory_order_release);
    if (!buildCalibrationPanel(*cal)) {
      KV_CAL_ERROR();
      result = -1;
    } else {
      windowOpen = true;
      if (!startCapture(*cal, request)) {
        KV_CAL_ERROR();
        result = -1;
      } else {
        stage = Stage::Loop;
        runCalibrationLoop(*cal);
        stopCapture(*cal);
        result = 0;
      }
      stage = Stage::Deleting;
      windowOpen = false;
      if (creqDeleteRequest(&cal->dialog) == -1) KV_CAL_ERROR();
    }
    stage = Stage::TearingDown;
    Einmessen* done = cal;
    cal = nullptr;
    delete done;
    stage = Stage::Done;
  } catch (const CMC_Error&) {
    KV_CAL_ERROR();
  } catch (const std::bad_alloc&) {
    KV_CAL_ERROR();
  } catch (...) {
    KV_CAL_ERROR();
  }
  if (stage == Stage::BeforeLoop) result = -1;
  if (stage == Stage::Loop) result = 0;

  // Whatever was left after an exception: the capture, the window, the object.
  if (cal != nullptr) {
    try {
      if (cal->rxBuffer != nullptr || cal->isocBuffer != nullptr) stopCapture(*cal);
      if (windowOpen && creqDeleteRequest(&cal->dialog) == -1) KV_CAL_ERROR();
    } catch (...) {
      KV_CAL_ERROR();
    }
    delete cal;
  }
  activeCalibration.store(nullptr, std::memory_order_release);
  return result;
}
