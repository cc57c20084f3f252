// The four camera channels: taking clips over, choosing and clearing them, the camera labels
// and the rule for which camera may become current.
#include "cmotion.h"
#include "kvartet.h"
#include "vznewscenelist.h"
#include "vztarn2.h"
#include "vztarngui.h"

// Fills, clears and labels the camera channels. Each loaded channel owns a copy of its scene's
// record, which assign() makes and clear() deletes, while sceneId holds the ID of the source. The
// two commands stop playback before they change a channel, then redraw the lengths, status and
// names, which are worked out from the channels.
uint32_t lastChosenSceneId = 0;

void CameraChannel::clear() {
  if (avRecord != 0 && nslDeleteAVRecord(avRecord) == -1)
    KV_ERROR();
  avRecord = 0;
  sceneId = 0;
}

// The source must not be this channel's own avRecord, because clear() deletes that before the copy
// is made.
void CameraChannel::assign(VZHANDLE source) {
  clear();
  avRecord = nslCopyAVRecord(source, 0);
  sceneId = nslAVRecordGetUniqueID(source);
}

int32_t sceneTrimIn(VZHANDLE record) {
  if (record == 0)
    return 0;
  int32_t in = 0;
  int32_t out = 0;
  // The trim is opened only to read its in point; both points go back unchanged when it is ended.
  if (nslBeginAVRecordTrim(record, &in, &out) != 0) {
    KV_ERROR();
    return in;
  }
  if (nslEndAVRecordTrim(record, in, out) == -1)
    KV_ERROR();
  return in;
}

bool MultiCamEditor::chooseClip(int channel) {
  if (channel < 0 || channel > 3) {
    KV_ERROR();
    return false;
  }
  CameraChannel &ch = channels[channel];
  uint32_t previous = 0;
  if (ch.loaded()) {
    previous = ch.sceneId;
    lastChosenSceneId = previous;
  }
  uint32_t chosen = mainSelectSceneRequesterExt(lastChosenSceneId, 1);
  lastChosenSceneId = chosen;
  if (chosen == 0)
    return false;
  // An empty channel has previous 0, so a first choice counts as a change. Choosing scene 7 again
  // gives false, yet the copy and trimIn are still renewed below.
  bool changed = chosen != previous;
  VZHANDLE source = mainGetAVRecordFromId(chosen, mainGetActiveProjectNumber(), 1);
  if (source == 0) {
    KV_ERROR();
    return changed;
  }
  ch.assign(source);
  ch.trimIn = sceneTrimIn(source);
  return changed;
}

void MultiCamEditor::chooseClipCommand() {
  stopPlayback(false);
  showStatus(nullptr);
  if (!chooseClip(currentCamera))
    return;
  drawPreview(currentCamera);
  showChannelLength(currentCamera);
  updateTotalLength();
  showChannelCountStatus();
  showChannelNames();
}

void MultiCamEditor::clearChannelCommand() {
  if (playing) {
    cgPointerBeep();
    return;
  }
  stopPlayback(false);
  channels[currentCamera].clear();
  clearQuadrant(currentCamera);
  showChannelLength(currentCamera);
  updateTotalLength();
  showChannelCountStatus();
  showChannelNames();
  // The whole cut list goes, including cuts to the other cameras.
  clearCutList();
}

void MultiCamEditor::showChannelNames() {
  for (int i = 0; i < 4; ++i) {
    const XCHAR *name = nullptr;
    if (channels[i].loaded())
      name = nslGetAVRecordName(channels[i].avRecord);
    // An empty or nameless channel falls back to its standard label, so the four label texts need
    // consecutive IDs from kTextCamera1.
    if (name == nullptr)
      name = text(kTextCamera1 + i);
    cgChangeElement(cameraPanel, gadgets[cameraButtonSlot(i)], CG_ATTR_TEXT,
                    reinterpret_cast<uintptr_t>(name), 1);
  }
}

bool MultiCamEditor::canSwitch(int channel) {
  if (idle())
    return true;
  if (channel < 0 || channel > 3 || !channels[channel].loaded())
    return false;
  // While playing or paused a camera may only be chosen where its clip has a picture.
  return cmIsScene(clipEngine.get(), channel) != 0;
}
