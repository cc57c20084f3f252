// The camera clock calibration (Linux build): the calibration object, its per-camera records,
// the capture's frame message and counter samples, and the calibration file.
#ifndef KVARTET_EINMESSEN_H
#define KVARTET_EINMESSEN_H

#include <atomic>
#include <cstdint>

#include "hostproc.h"
#include "kvartet_shared.h"
#include "vztarnreq.h"

// ---- Records of the calibration file ------------------------------------------------------

// One camera's measurement, 32 bytes in the host's byte order, stored raw in the file.
#pragma pack(push, 4)
struct CameraCalibration {
  uint32_t startTime;      // time(nullptr) when the capture started
  uint64_t startTsc;       // counter right after startTime
  uint32_t recordingTime;  // calendar seconds of the first new recording second; 0 = none
  uint32_t microseconds;   // below 1000000: startTsc to receiveTsc, less receiveLatency
  uint64_t receiveTsc;     // counter at which the frame with the new second arrived
  uint32_t receiveLatency; // microseconds the host reported with receiveTsc
};
#pragma pack(pop)
static_assert(sizeof(CameraCalibration) == 32);
static_assert(offsetof(CameraCalibration, startTsc) == 4);
static_assert(offsetof(CameraCalibration, recordingTime) == 12);
static_assert(offsetof(CameraCalibration, microseconds) == 16);
static_assert(offsetof(CameraCalibration, receiveTsc) == 20);
static_assert(offsetof(CameraCalibration, receiveLatency) == 28);

constexpr int kCameraCount = 4;

// ---- Messages of the calibration queue ----------------------------------------------------

constexpr uint16_t kFrameMessageKind = 0x4D43;
constexpr int32_t kMessageSize = 44;

// What the receive callback posts for every frame; 44 bytes like every message of the queue.
#pragma pack(push, 4)
struct FrameMessage {
  uint16_t kind; // kFrameMessageKind
  uint16_t unused2;
  uint32_t zero; // 0
  uint32_t unused8;
  uint8_t time[4]; // hours, minutes, seconds (BCD) as fwGetInfoPackRecTime gives them
  uint8_t date[6]; // day byte 2, month byte 4, year byte 5 (BCD), from fwGetInfoPackRecDate
  uint16_t unused22;
  int32_t status;      // as the host passed it: 0 = received, 3 = reported, others ignored
  uint64_t receiveTsc; // counter of the reception
  uint32_t latency;    // microseconds
  uint32_t unused40;
};
#pragma pack(pop)
static_assert(sizeof(FrameMessage) == 44);
static_assert(offsetof(FrameMessage, time) == 12);
static_assert(offsetof(FrameMessage, date) == 16);
static_assert(offsetof(FrameMessage, status) == 24);
static_assert(offsetof(FrameMessage, receiveTsc) == 28);
static_assert(offsetof(FrameMessage, latency) == 36);

// The window's messages on the same queue are EditorMessage records (kind 4 gadget, 6 and 7
// closed).

// Texts of the calibration in the operator's string set.
enum CalibrationText : int32_t {
  kCalTextCamera1 = 203, // 203 to 206: the camera selection buttons
  kCalTextTitle = 300,
  kCalTextInfo = 305,
  kCalTextMeasure = 309,
  kCalTextClearCamera = 310,
  kCalTextClearAll = 311,
  kCalTextNoSignal = 312,
  kCalTextNoRecordingTime = 314,
  kCalTextNotCalibrated = 316,
  kCalTextWaiting = 317,
  kCalTextCameraOneMissing = 319,
};

// One sample of the counter against the system tick, written by the watchdog routine and read
// by the loop after its delay; atomic members keep that hand-over well defined.
struct CounterSample {
  std::atomic<uint64_t> tsc{0};
  std::atomic<uint32_t> tick{0};
};

// ---- The watchdog owner (strings, gadget extension and queue use the shared owners) -----

namespace einmessen {

class WatchdogOwner {
public:
  WatchdogOwner();
  ~WatchdogOwner();
  WatchdogOwner(const WatchdogOwner &) = delete;
  WatchdogOwner &operator=(const WatchdogOwner &) = delete;
  VZHANDLE get() const { return handle; }

private:
  VZHANDLE handle = 0;
};

} // namespace einmessen

// ---- The calibration object ---------------------------------------------------------------

// Gadget slots of the calibration window.
enum CalibrationSlot : int {
  kSlotCamera1 = 0, // 0..3: the camera selection buttons
  kSlotInfoText = 4,
  kSlotUnused = 5,
  kSlotMeasure = 6,
  kSlotClearCamera = 7,
  kSlotClearAll = 8,
  kCalibrationSlots = 9,
};

class Einmessen {
public:
  Einmessen();  // throws CMC_Error when a host resource cannot be had
  ~Einmessen(); // the teardown

  Einmessen(const Einmessen &) = delete;
  Einmessen &operator=(const Einmessen &) = delete;

  RequestDescriptor dialog{};
  StringSet strings;
  GadgetExtension gadExt;
  MessageQueue msgQueue;
  VZHANDLE panel = 0;
  VZHANDLE statusPanel = 0;
  uint32_t gadgets[kCalibrationSlots] = {};
  CameraCalibration records[kCameraCount] = {};
  uint32_t selectedCamera = 0;
  bool measuring = false;
  void *rxBuffer = nullptr;
  void *isocBuffer = nullptr;
  uint32_t startTime = 0;
  uint64_t startTsc = 0;
  uint64_t tscRate = 0;
  bool firstSeen = false;
  bool done = false;
  uint32_t firstRecordingTime = 0;
  CounterSample samples[2];
  einmessen::WatchdogOwner watchdog;
  bool windowOpen = false; // the requester window exists and must be deleted

  // Run and panel.
  bool buildCalibrationPanel();
  void runCalibrationLoop();
  void showStatus(const XCHAR *text);
  void drawCameraText(uint32_t camera);
  void startMeasurement();
  void endMeasurement();
  void clearRecord(uint32_t camera);
  void checkFirstCamera();
  // Stops the capture if it still runs and deletes the window if it is open: the last steps of
  // a run, whatever way it ended.
  void closeRun() noexcept;

  // Timing capture.
  bool startCapture(const OperatorRequest *request);
  void stopCapture();
  uint32_t measureCounterRate();
  void processFrameMessage(const FrameMessage &message);
  void computeMicroseconds(CameraCalibration &record) const;

  // The calibration file "cameras.dat" in the work directory.
  bool writeCalibrationFile() const;

private:
  const XCHAR *text(int32_t id) const;
  bool armSample(int32_t slot);
  void freeBuffers();
  void resetRun();
  bool onGadget(const EditorMessage &message);
  void onFrame(const FrameMessage &frame);
};

// The calibration run in progress; null between runs. The callbacks read it on host threads.
extern std::atomic<Einmessen *> activeCalibration;

// Called by the host's FireWire receive, in its receive context, once per frame while the
// capture runs. Touches only activeCalibration and its queue: reads the frame's recording time
// and the reception's counter, and posts one FrameMessage without waiting.
// thread: receive
void onFrameReceived(const uint8_t *frame, uint32_t unused, int32_t status) noexcept;
// Called by the system clock's watchdog in its timer context, 2 ticks after each start. Writes
// only the one CounterSample slot it is given (0 or 1) of activeCalibration.
// thread: timer
void onWatchdog(int32_t slot) noexcept;

// Counter ticks per second from two samples against the clock rate; 0 when unknown.
uint32_t counterRate(int32_t clockRate, const CounterSample &first, const CounterSample &second);
// Calendar seconds of a frame's recording date and time.
uint32_t recordingSeconds(const FrameMessage &message);

// The calibration file: four records and the selected camera, in the work directory or at a
// path.
bool readCalibrationFile(CameraCalibration *records, uint32_t *selected);
bool writeCalibrationFile(const char *path, const CameraCalibration *records, uint32_t selected);
bool readCalibrationFile(const char *path, CameraCalibration *records, uint32_t *selected);

// The text the status line showed last (by identity); kept across runs.
const XCHAR *lastStatusText();

#endif
