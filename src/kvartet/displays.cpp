// The length and position displays, the status box and the marks on empty cameras.
#include "kvartet.h"
#include "vznewscenelist.h"
#include "vztarngui.h"

// Derives what the operator sees from the channels and the playback notices. Lengths are counted
// in fields, two to a frame. The total is that of the shortest loaded clip: 100 and 80 frames give
// 160 fields, so recordCut() accepts frames 0 to 79. It must be worked out again after a channel
// changes.
void MultiCamEditor::updateTotalLength() {
  totalFields = 0;
  bool any = false;
  uint32_t smallest = 0;
  for (const CameraChannel &channel : channels) {
    if (!channel.loaded())
      continue;
    uint32_t fields = 2u * static_cast<uint32_t>(nslGetTrimmedAVRecordLength(channel.avRecord));
    // The any flag lets the first loaded clip in, as no length is below the initial 0.
    if (!any || fields < smallest)
      smallest = fields;
    any = true;
  }
  if (any)
    totalFields = smallest;
  if (totalFields == 0) {
    inactivate(kLengthDisplay);
  } else {
    activate(kLengthDisplay);
    cgChangeElement(dialog.window, gadgets[kLengthDisplay], CG_ATTR_TIME_VALUE, totalFields, 1);
  }
}

void MultiCamEditor::showChannelLength(int channel) {
  // Outside idle, showPlaybackPosition() uses this same display for the running position.
  if (!idle())
    return;
  if (channel < 0 || channel > 3 || !channels[channel].loaded()) {
    inactivate(kPositionDisplay);
    return;
  }
  uint32_t fields =
      2u * static_cast<uint32_t>(nslGetTrimmedAVRecordLength(channels[channel].avRecord));
  activate(kPositionDisplay);
  cgChangeElement(dialog.window, gadgets[kPositionDisplay], CG_ATTR_TIME_VALUE, fields, 1);
}

// Called for every position notice: constant work, no allocation.
void MultiCamEditor::showPlaybackPosition(uint32_t fields) {
  // The first notice after a start turns starting into playing; with both flags false, a late
  // notice changes nothing.
  if (starting) {
    starting = false;
    playing = true;
    activate(kPositionDisplay);
  }
  if (playing) {
    // Fields 50 and 51 both give frame 25, the key recordCut() would use.
    position = static_cast<int32_t>(fields / 2);
    cgChangeElement(dialog.window, gadgets[kPositionDisplay], CG_ATTR_TIME_VALUE, fields, 1);
  }
}

void MultiCamEditor::showStatus(const XCHAR *message) {
  if (statusPanel == 0)
    return;
  int16_t x = statusBox[0], y = statusBox[1], w = statusBox[2], h = statusBox[3];
  // The corners are inclusive: x 10 and w 100 fill up to 109. A null message just empties the box.
  cgFillBackground(statusPanel, x, y, static_cast<int16_t>(x + w - 1),
                   static_cast<int16_t>(y + h - 1), 2, 0);
  if (message != nullptr)
    cgBoxText(statusPanel, message, x, y, w, h, CG_TEXT_STATUS);
}

void MultiCamEditor::showChannelCountStatus() {
  int loadedCount = 0;
  for (const CameraChannel &channel : channels)
    loadedCount += channel.loaded() ? 1 : 0;
  // A missing first camera outranks the count; when it is loaded along with others, the box keeps
  // its text.
  if (!channels[0].loaded())
    showStatus(text(kTextNoReference));
  else if (loadedCount == 1)
    showStatus(text(kTextOneCamera));
}

void MultiCamEditor::markEmptyCameras() {
  for (int i = 0; i < 4; ++i)
    if (!channels[i].loaded())
      cgBeepElement(dialog.rootPanel, gadgets[cameraButtonSlot(i)]);
}

void MultiCamEditor::unmarkEmptyCameras() {
  for (int i = 0; i < 4; ++i)
    if (!channels[i].loaded())
      cgUnBeepElement(dialog.rootPanel, gadgets[cameraButtonSlot(i)]);
}
