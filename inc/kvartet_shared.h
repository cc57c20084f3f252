// What the editor and the calibration share: the host's records, CMC_Error, the log, the work
// path, the queue's 44-byte message and the owners of the host resources both tools hold. The
// editor's header (kvartet.h) and the calibration's (einmessen.h) build on this one; it uses
// only the host's declarations.
#ifndef KVARTET_KVARTET_SHARED_H
#define KVARTET_KVARTET_SHARED_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "hosttypes.h"
#include "kvartet_abi.h"
#include "logger.h"

// ---- The entry and the runs of the two tools ----------------------------------------------
// Each run happens inside the host's call of the entry, on the host's thread, and returns 0 or
// -1 when it has ended; nothing thrown inside it leaves it.

// thread: host
int32_t OperatorEntry(OperatorRequest *request);
int32_t runEditor(OperatorRequest *request);
#ifndef _WIN32
int32_t runCalibration(OperatorRequest *request); // the calibration exists on Linux only
#endif

// ---- Errors -------------------------------------------------------------------------------

// Thrown when a host resource cannot be acquired; caught only by the run wrappers.
class CMC_Error {
public:
  explicit CMC_Error(const char *text);
  ~CMC_Error() {}
  char message[64];
};

// ---- The log ------------------------------------------------------------------------------
// A report names its place: level, source line and source file; its text is one blank.

#ifdef _WIN32
#define KV_SOURCE_EDITOR "src\\kvartet"
#define KV_SOURCE_INC "inc\\kvartet"
#else
#define KV_SOURCE_EDITOR "src/kvartet"
#define KV_SOURCE_INC "inc/kvartet"
#endif
#define KV_SOURCE_CALIBRATION "src/einmessen"

constexpr uint32_t kLogId = 0x3EF0000u;

// thread: any
inline void kvLog(int32_t level, int32_t line, const char *source) {
  loggerMessage(level, line, source, kLogId, u" ");
}

// The editor and the entry.
#define KV_ERROR() kvLog(LOG_ERROR, __LINE__, KV_SOURCE_EDITOR)
#define KV_WARNING() kvLog(LOG_WARNING, __LINE__, KV_SOURCE_EDITOR)
// The one report the editor files under the header's name.
#define KV_WARNING_INC() kvLog(LOG_WARNING, __LINE__, KV_SOURCE_INC)
// The calibration.
#define KV_CAL_ERROR() kvLog(LOG_ERROR, __LINE__, KV_SOURCE_CALIBRATION)
#define KV_CAL_TRACE() kvLog(LOG_TRACE, __LINE__, KV_SOURCE_CALIBRATION)

// ---- The work directory ---------------------------------------------------------------------

// Builds the full path of a file in the operator's work directory "$VZHOME/programs/kvartet/",
// creating the directory's last level. A name with a '%' is a format whose one integer
// conversion (a long) receives the active project number ("scenes%03ld.dat"). The text lives in
// one static buffer until the next call. When no sound path can be built (VZHOME unset or
// empty, or the path longer than the buffer) the text is empty, so that opening it fails.
const char *workPath(const char *name);
constexpr size_t kWorkPathSize = 256;

// ---- The queue's message --------------------------------------------------------------------

// The 44-byte message of the editor's (and the calibration's) queue.
struct EditorMessage {
  uint16_t kind;
  uint16_t reserved2;
  uint32_t reserved4;
  uint32_t arg0; // position notice: fields
  uint32_t arg1; // gadget id, command code, camera, or 8 for an engine problem
  uint32_t reserved16;
  uint32_t arg2; // camera end: fields; engine problem: status; gadget: new state
  uint32_t reserved24[5];
};
static_assert(sizeof(EditorMessage) == 44);
static_assert(offsetof(EditorMessage, arg0) == 8);
static_assert(offsetof(EditorMessage, arg1) == 12);
static_assert(offsetof(EditorMessage, arg2) == 20);

enum EditorMessageKind : uint16_t {
  kMessageGadget = 4,
  kMessageClose = 6,
  kMessageCloseOther = 7,
  kMessageCommand = 14,
  kMessagePosition = 0x5443,
  kMessagePlayEnd = 0x534F,
  kMessageCameraEnd = 0x5345,
  kMessageEngineProblem = 0x5354,
};

constexpr uint32_t kEditorQueueLength = 100;

// ---- Owners of the host resources both tools hold ------------------------------------------
// Each acquires its resource when built (throwing CMC_Error with the resource's message) and
// releases it when destroyed; an object that keeps them as members in the order of acquisition
// releases them in reverse, also when a later one fails.

class StringSet {
public:
  StringSet();
  ~StringSet();
  StringSet(const StringSet &) = delete;
  StringSet &operator=(const StringSet &) = delete;
  VZHANDLE get() const { return handle_; }

private:
  VZHANDLE handle_ = 0;
};

class GadgetExtension {
public:
  GadgetExtension();
  ~GadgetExtension();
  GadgetExtension(const GadgetExtension &) = delete;
  GadgetExtension &operator=(const GadgetExtension &) = delete;
  void *get() const { return record_; }

private:
  void *record_ = nullptr;
};

// 100 messages of 44 bytes.
class MessageQueue {
public:
  MessageQueue();
  ~MessageQueue();
  MessageQueue(const MessageQueue &) = delete;
  MessageQueue &operator=(const MessageQueue &) = delete;
  // Also read by the callbacks on the host's threads.
  VZHANDLE get() const { return handle_.load(std::memory_order_acquire); }

private:
  std::atomic<VZHANDLE> handle_{0};
};

#endif
