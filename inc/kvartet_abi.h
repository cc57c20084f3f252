// The records and tags that the host and the operator exchange: the request record passed to
// the entry, the operator information list and its tool table. The operator and the host
// program both include this header, so the two sides cannot drift apart. Nothing here depends
// on the rest of the operator.
#ifndef KVARTET_KVARTET_ABI_H
#define KVARTET_KVARTET_ABI_H

#include <cstddef>
#include <cstdint>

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

// ---- Operator information ----------------------------------------------------------------

// One entry of the tool table; the table stores no count and no terminator.
struct OperatorTool {
  uint16_t command; // 4
  uint16_t tool;    // 102 = multicam editor, 101 = camera clock calibration
  uint32_t value;   // 2
};
static_assert(sizeof(OperatorTool) == 8);

constexpr uint16_t kToolEditor = 102;
constexpr uint16_t kToolCalibration = 101;

// Tags of the operator information list: 'O' 'P' 'E' and a number. The list is {tag, value}
// pairs ending with a single 0 word.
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
// The entry named by kTagEntry: 0 = done, -1 = failure.
// thread: host
using OperatorEntryFunction = int32_t (*)(OperatorRequest *);
// The plug-in's one exported function: the address of its static information list.
// thread: host
const OperatorInfoWord *GetOperatorInfo();
}

#endif
