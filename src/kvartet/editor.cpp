// The editor object: its own host resources, construction and teardown.
#include <cstring>

#include "kvartet.h"
#include "vznewscenelist.h"
#include "vztarngui.h"
#include "vztarnres.h"

std::atomic<MultiCamEditor *> activeEditor{nullptr};

// ---- The editor's own resource owners ------------------------------------------------------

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
  // Zeroed again after the state file, so that nothing its reading touched carries into the run.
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
