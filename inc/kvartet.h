// The operator's shared declarations: the host's request, the tag list, CMC_Error, the log.
// The multicam editor's object, channels, cut points and messages follow below.
#ifndef KVARTET_KVARTET_H
#define KVARTET_KVARTET_H

#include <cstddef>
#include <cstdint>

#include "hosttypes.h"
#include "logger.h"

// ---- The request record the host passes to the entry -------------------------------------

struct OperatorRequest {
  int16_t command;    // 1 = length, 4 = run a tool, 7 = host information
  int16_t subcommand; // with command 4: 0 = calibration, 1 = editor
  uint32_t value;     // with command 4: video standard flags; bit value 4 = NTSC
};
static_assert(sizeof(OperatorRequest) == 8);

constexpr int16_t kCommandLength = 1;
constexpr int16_t kCommandRun = 4;
constexpr int16_t kCommandHostInfo = 7;
constexpr int16_t kSubcommandCalibration = 0;
constexpr int16_t kSubcommandEditor = 1;
constexpr uint32_t kRequestNtscBit = 4;
constexpr int32_t kMinimumRefusedVersion = 920; // hosts of this version or lower are refused

// ---- Operator information ----------------------------------------------------------------

struct OperatorTool {
  uint16_t command; // 4
  uint16_t tool;    // 102 = multicam editor, 101 = camera clock calibration
  uint32_t value;   // 2
};
static_assert(sizeof(OperatorTool) == 8);

constexpr uint16_t kToolEditor = 102;
constexpr uint16_t kToolCalibration = 101;

// Tags of the operator information list: 'O' 'P' 'E' and a number.
constexpr uint32_t kTagBase = 0x4F504500u;
constexpr uint32_t kTagVersion = kTagBase + 0x00;
constexpr uint32_t kTagKind = kTagBase + 0x01;
constexpr uint32_t kTagEntry = kTagBase + 0x03;
constexpr uint32_t kTagTools = kTagBase + 0x05;
constexpr uint32_t kTagFlags = kTagBase + 0x0D;
constexpr uint32_t kTagIdent = kTagBase + 0x10;

// One word of the list: 32 bits on the host, pointer-wide on the 64-bit build.
using OperatorInfoWord = uintptr_t;

extern "C" {
using OperatorEntryFunction = int32_t (*)(OperatorRequest*);
const OperatorInfoWord* GetOperatorInfo();
}

int32_t OperatorEntry(OperatorRequest* request);

// ---- Errors -------------------------------------------------------------------------------

// Thrown when a host resource cannot be acquired; caught only by the run wrappers.
class CMC_Error {
public:
  explicit CMC_Error(const char* text);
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

inline void kvLog(int32_t level, int32_t line, const char* source) {
  loggerMessage(level, line, source, kLogId, u" ");
}

#define KV_ERROR() kvLog(LOG_ERROR, __LINE__, KV_SOURCE_EDITOR)
#define KV_WARNING() kvLog(LOG_WARNING, __LINE__, KV_SOURCE_EDITOR)

#endif
