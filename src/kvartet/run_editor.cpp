// The editor run: build the editor, open its window, run its loop, and whatever happens,
// release everything before returning to the host.
#include <memory>
#include <new>

#include "kvartet.h"
#include "vztarnreq.h"

void MultiCamEditor::closeRun() noexcept {
  try {
    // After an exception the engine may still be running; it must not outlive the editor.
    haltPlayback();
    if (windowOpen) {
      windowOpen = false;
      if (creqDeleteRequest(&dialog) == -1)
        KV_ERROR();
    }
  } catch (...) {
    KV_ERROR();
  }
}

// The same rules as the calibration's run: -1 unless the loop was reached; whatever way the run
// ends, playback is halted, the window deleted and the object released.
int32_t runEditor(OperatorRequest *request) {
  int32_t result = -1;
  bool loopStarted = false; // from here on an exception no longer makes the run a failure
  std::unique_ptr<MultiCamEditor> editor;
  try {
    editor = std::make_unique<MultiCamEditor>();
    activeEditor.store(editor.get(), std::memory_order_release);
    if (!editor->buildPanel(request)) {
      KV_ERROR();
    } else {
      loopStarted = true;
      editor->runEventLoop();
      result = 0;
    }
  } catch (const CMC_Error &) {
    KV_ERROR();
    result = loopStarted ? 0 : -1;
  } catch (const std::bad_alloc &) {
    KV_ERROR();
    result = loopStarted ? 0 : -1;
  } catch (...) {
    KV_ERROR();
    result = loopStarted ? 0 : -1;
  }
  if (editor)
    editor->closeRun();
  // No callback may find the object while it is being torn down.
  activeEditor.store(nullptr, std::memory_order_release);
  editor.reset();
  return result;
}
