// The editor object: its host resources, construction and teardown, and the work path.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvartet.h"
#include "vzmsgq.h"
#include "vznewscenelist.h"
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

std::atomic<MultiCamEditor *> activeEditor{nullptr};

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

ClipEngine::ClipEngine() : handle_(cmOpen(0, 0)) {
  if (handle_ == 0)
    throw CMC_Error("cmopen(0,0) failed?");
}

ClipEngine::~ClipEngine() {
  handle_ = 0;
}

SceneHandle::SceneHandle() : handle_(nslSBAllocScene()) {
  if (handle_ == 0)
    throw CMC_Error("nslsballocscene() failed?");
}

SceneHandle::~SceneHandle() {
  nslSBFreeScene(handle_);
  handle_ = 0;
}

// ---- The editor object -----------------------------------------------------------------------

// The owners acquire strings, gadget extension, queue, clip engine, (cut list) and the three
// scene handles in declaration order; a throw releases the ones already built in reverse.
MultiCamEditor::MultiCamEditor()
    : dialog{}, gadgets{}, request(nullptr), viewWidth(0), viewHeight(0), channels{},
      currentCamera(0), position(0), playInit{}, starting(false), playing(false), resumePosition(0),
      statusPanel(0), statusBox{}, totalFields(0), cameraPanel(0), keepCuts(false), columnWidth(0),
      windowOpen(false) {
  for (CameraChannel &channel : channels)
    channel = CameraChannel{};
  try {
    // Its result does not matter: a state that cannot be read leaves channels empty.
    readEditorState();
  } catch (...) {
    // The channels' copies are ours; the destructor does not run for a failed construction.
    for (CameraChannel &channel : channels)
      channel.clear();
    throw;
  }
  currentCamera = 0;
  position = 0;
  resumePosition = 0;
  starting = false;
  playing = false;
  request = nullptr;
  viewWidth = viewHeight = columnWidth = 0;
  statusPanel = 0;
  std::memset(statusBox, 0, sizeof statusBox);
  totalFields = 0;
  std::memset(gadgets, 0, sizeof gadgets);
  for (CameraChannel &channel : channels)
    if (channel.loaded())
      channel.trimIn = sceneTrimIn(channel.avRecord);
  cameraPanel = 0;
  keepCuts = false;
}

// The channels' copies go first; the members then release the scene handles (last, insert,
// result), the cut list, the clip engine, the queue, the gadget extension and the strings.
MultiCamEditor::~MultiCamEditor() {
  for (CameraChannel &channel : channels)
    channel.clear();
  request = nullptr;
  statusPanel = 0;
  cameraPanel = 0;
}

const XCHAR *MultiCamEditor::text(int32_t id) const {
  return resGetString(strings.get(), id);
}

bool MultiCamEditor::ntsc() const {
  return request != nullptr && (request->value & kRequestNtscBit) != 0;
}

double MultiCamEditor::frameRate() const {
  return ntsc() ? 29.97 : 25.0;
}

void MultiCamEditor::activate(int slot) {
  cgActivateElement(dialog.window, gadgets[slot]);
}

void MultiCamEditor::inactivate(int slot) {
  cgInactivateElement(dialog.window, gadgets[slot]);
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
