// vztarn2: host information, the active project, the scene requester, unique names and the
// storyboard selection.
#include "vztarn2.h"

#include "world/world.h"

extern "C" {

// Null is the answer when the recorder fails the call, so callers have to test the pointer before
// reading from it.
const void *mainGetInfo(void) {
  if (sim::world().recorder.fails(sim::hostOp<"mainGetInfo">())) {
    return nullptr;
  }
  return sim::world().media.info();
}

int32_t mainGetActiveProjectNumber(void) {
  sim::world().recorder.record(sim::hostOp<"mainGetActiveProjectNumber">());
  return sim::world().media.projectNumber();
}

// Opens no dialog: the simulated user's next answer names a clip, and that clip's id is returned.
// 0 means that nothing was chosen.
uint32_t mainSelectSceneRequesterExt(uint32_t preselectedSceneId, int32_t mode) {
  sim::World &world = sim::world();
  if (world.recorder.fails(sim::hostOp<"mainSelectSceneRequesterExt">(),
                           {preselectedSceneId, mode})) {
    return 0;
  }
  // Taken only once the recorder has let the call through, so a failed call uses up no answer.
  const sim::User::Answer answer = world.user().takeChooseAnswer();
  uint32_t chosen = 0;
  // An empty clip name is a cancelled requester, and chosen stays 0.
  if (!answer.clip.empty()) {
    const int clip = world.media.clipIndex(answer.clip);
    if (clip < 0) {
      // An error of the script; when it does not abort, the requester is cancelled.
      world.user().scriptError(world.user().where(answer.line) +
                               ": choose: the project has no clip \"" + answer.clip + "\"");
    } else {
      chosen = world.media.clips()[static_cast<size_t>(clip)].desc.id;
    }
  }
  // Every request that got an answer is noted, including a cancelled one, which is noted with 0.
  world.media.noteSceneRequest(preselectedSceneId, chosen);
  return chosen;
}

// 0 stands for no record. The mode is only recorded, while id and project take part in the search.
VZHANDLE mainGetAVRecordFromId(uint32_t id, int32_t project, int32_t mode) {
  if (sim::world().recorder.fails(sim::hostOp<"mainGetAVRecordFromId">(), {id, project, mode})) {
    return 0;
  }
  return sim::world().media.recordOfId(id, project);
}

int32_t mainMakeUniqueName(int32_t mode, const XCHAR *name, XCHAR *result, int32_t maxLength) {
  sim::World &world = sim::world();
  if (world.recorder.fails(sim::hostOp<"mainMakeUniqueName">(), {mode, maxLength})) {
    return -1;
  }
  // These tests must come before the name is measured and before anything is written to result.
  if (name == nullptr || result == nullptr || maxLength <= 0) {
    world.recorder.violation("mainMakeUniqueName without a name, a buffer or a length");
    return -1;
  }
  // name and result may be the same buffer: read all of it first.
  const std::u16string unique =
      world.media.uniqueName(std::u16string(name, sim::xcharLength(name)), maxLength);
  std::copy(unique.begin(), unique.end(), result);
  // The zero goes right after the last character: a unique name of 5 characters puts it at
  // result[5], so result must have room for 6.
  result[unique.size()] = 0;
  return 0;
}

// Reading the value cannot be failed by the recorder, but setting it can.
int32_t mainGetActSceneSample(int32_t mode) {
  sim::world().recorder.record(sim::hostOp<"mainGetActSceneSample">(), {mode});
  return sim::world().media.actSceneSample();
}

int32_t mainSetActSceneSample(int32_t value, int32_t mode) {
  // A failed call returns before the value is stored, so mainGetActSceneSample goes on giving the
  // old one.
  if (sim::world().recorder.fails(sim::hostOp<"mainSetActSceneSample">(), {value, mode})) {
    return -1;
  }
  sim::world().media.setActSceneSample(value);
  return 0;
}

// The scene comes in by value, so no new handle can be handed back: the caller brings one, for
// example from nslSBAllocScene.
int32_t mainGetActiveStoryboardScene(VZHANDLE scene) {
  if (sim::world().recorder.fails(sim::hostOp<"mainGetActiveStoryboardScene">(), {scene})) {
    return -1;
  }
  return sim::world().media.getActiveScene(scene);
}

int32_t mainSetActiveStoryboardScene(VZHANDLE scene) {
  if (sim::world().recorder.fails(sim::hostOp<"mainSetActiveStoryboardScene">(), {scene})) {
    return -1;
  }
  return sim::world().media.setActiveScene(scene);
}

} // extern "C"
