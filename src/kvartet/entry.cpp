// The operator's surface towards the host: the tag list, the tool table and the entry.
#include <cstring>
#include <new>

#include "kvartet.h"
#include "oplib.h"
#include "vztarn2.h"

#ifdef _WIN32
// Describes the operator to the host and routes the host's requests. GetOperatorInfo() hands out a
// static tag list that points to OperatorEntry() and the tool table. OperatorEntry() selects by
// command, and for a run runTool() selects by subcommand.
#define KV_EXPORT __declspec(dllexport)
#else
#define KV_EXPORT __attribute__((visibility("default")))
#endif

CMC_Error::CMC_Error(const char *text) {
  message[0] = 0;
  // strncpy() adds no terminator when the text fills the space, so the last byte is set separately
  // and longer text is cut.
  std::strncpy(message, text, sizeof message - 1);
  message[sizeof message - 1] = 0;
}

namespace {

const char kIdent[] = "$Id: kvartet entry.cpp " KV_VERSION " kvartet $";

#ifdef _WIN32
const OperatorTool kTools[] = {{kCommandRun, kToolEditor, 2}};
#else
// The calibration entry and its case in runTool() depend on the same platform condition and must
// change together.
const OperatorTool kTools[] = {{kCommandRun, kToolEditor, 2}, {kCommandRun, kToolCalibration, 2}};
#endif

// Tag and value alternate, and a single 0 in tag position ends the list.
const OperatorInfoWord kOperatorInfo[] = {
    kTagVersion, 0x1200,
    kTagKind,    5,
    kTagEntry,   reinterpret_cast<OperatorInfoWord>(&OperatorEntry),
    kTagIdent,   reinterpret_cast<OperatorInfoWord>(kIdent),
    kTagFlags,   1,
    kTagTools,   reinterpret_cast<OperatorInfoWord>(kTools),
    0,
};

int32_t runTool(OperatorRequest *request) {
  switch (request->subcommand) {
#ifndef _WIN32
  case kSubcommandCalibration:
    return runCalibration(request);
#endif
  case kSubcommandEditor:
    return runEditor(request);
  // An unknown subcommand returns 0, not the -1 of a failure.
  default:
    return 0;
  }
}

int32_t hostInformation() {
  if (mainVersion(-1) <= kMinimumRefusedVersion) {
    KV_WARNING();
    return -1;
  }
  return 0;
}

} // namespace

int32_t OperatorEntry(OperatorRequest *request) {
  // The runs catch everything themselves; this is the last line before the host.
  try {
    switch (request->command) {
    case kCommandRun:
      return runTool(request);
    case kCommandHostInfo:
      return hostInformation();
    case kCommandLength:
      opSetLength(0, 0);
      return 0;
    default:
      return 0;
    }
  } catch (...) {
    KV_ERROR();
    return -1;
  }
}

extern "C" KV_EXPORT const OperatorInfoWord *GetOperatorInfo() {
  return kOperatorInfo;
}
