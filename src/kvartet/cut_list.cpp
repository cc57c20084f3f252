// The cut list: which camera the result shows from which frame of the common timeline on.
#include <new>

#include "kvartet.h"
#include "vztarngui.h"

void MultiCamEditor::recordCut(int camera) {
  if (camera < 0 || camera > 3) {
    KV_ERROR();
    return;
  }
  if (!channels[camera].loaded()) {
    if (playing)
      cgPointerBeep();
    return;
  }
  int32_t p = position;
  if (p < 0 || static_cast<uint32_t>(p) >= totalFields / 2)
    return;
  try {
    cutList.insert_or_assign(p, CutPoint{camera});
  } catch (const std::bad_alloc &) {
    KV_ERROR();
  }
}

void MultiCamEditor::clearCutList() {
  cutList.clear();
}
