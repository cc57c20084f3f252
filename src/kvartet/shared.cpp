// What the editor and the calibration share: the owners of their common host resources and
// the work path.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvartet_shared.h"
#include "vzmsgq.h"
#include "vztarn2.h"
#include "vztarngui.h"
#include "vztarnres.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/types.h>
#endif

// ---- Resource owners ------------------------------------------------------------------------

StringSet::StringSet() : handle_(resLoadStrings("kvartet")) {
  if (handle_ == 0)
    throw CMC_Error("resloadstrings() failed?");
}

StringSet::~StringSet() {
  resFreeStrings(handle_);
  handle_ = 0;
}

GadgetExtension::GadgetExtension() : record_(cgAllocGadExt()) {
  if (record_ == nullptr)
    throw CMC_Error("cgallocgadext() failed?");
}

GadgetExtension::~GadgetExtension() {
  cgFreeGadExt(record_);
  record_ = nullptr;
}

MessageQueue::MessageQueue() : handle_(msgQCreate(kEditorQueueLength, sizeof(EditorMessage), 0)) {
  if (handle_.load() == 0)
    throw CMC_Error("msgqcreate() failed?");
}

MessageQueue::~MessageQueue() {
  msgQDelete(handle_.load());
  handle_.store(0, std::memory_order_release);
}

// ---- The work path ---------------------------------------------------------------------------

namespace {

char pathBuffer[kWorkPathSize];

void makeDirectory(const char *path) {
#ifdef _WIN32
  CreateDirectoryA(path, nullptr);
#else
  mkdir(path, 0777);
#endif
}

} // namespace

const char *workPath(const char *name) {
  pathBuffer[0] = 0;
  const char *home = std::getenv("VZHOME");
  // Without a home the path would lead to the root directory; leave it empty instead.
  if (home == nullptr || home[0] == 0 || name == nullptr)
    return pathBuffer;
  char path[kWorkPathSize];
  int length = std::snprintf(path, sizeof path, "%s/programs/kvartet/", home);
  if (length < 0 || static_cast<size_t>(length) >= sizeof path)
    return pathBuffer;
  makeDirectory(path);
  size_t room = sizeof path - static_cast<size_t>(length);
  int added;
  if (std::strchr(name, '%') != nullptr)
    added =
        std::snprintf(path + length, room, name, static_cast<long>(mainGetActiveProjectNumber()));
  else
    added = std::snprintf(path + length, room, "%s", name);
  // A truncated name could denote another file: no path at all is safer.
  if (added < 0 || static_cast<size_t>(added) >= room)
    return pathBuffer;
  std::memcpy(pathBuffer, path, sizeof pathBuffer);
  return pathBuffer;
}
