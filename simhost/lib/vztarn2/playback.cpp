// vztarn2: the playback engine.
#include "vztarn2.h"

#include "world/playback_views.h"
#include "world/world.h"

extern "C" {

// Like the other calls here, this tells the contracts first, before the recorder can fail it, so
// they also see the calls that fail.
int32_t mainPlayInit(PlayInitRecord *record, int32_t mode) {
  sim::World &world = sim::world();
  world.contracts.playbackCall("mainPlayInit");
  // A null record is recorded with the size -1, which tells it apart from one with a wrong size.
  if (world.recorder.fails(sim::hostOp<"mainPlayInit">(),
                           {record != nullptr ? record->size : -1, mode})) {
    return -1;
  }
  // The caller must set size to 20 before the call; init() is not reached with any other value.
  if (record == nullptr || record->size != 20) {
    world.recorder.violation("mainPlayInit with a record that is not 20 bytes");
    return -1;
  }
  return world.playback.init(record);
}

int32_t mainPlaySetGuiRect(const int16_t *rect, int32_t mode) {
  sim::World &world = sim::world();
  world.contracts.playbackCall("mainPlaySetGuiRect");
  // With a rectangle five values are recorded, without one only the mode. The null pointer is also
  // passed on to setGuiRect.
  std::vector<int64_t> args;
  if (rect != nullptr) {
    args = {rect[0], rect[1], rect[2], rect[3], mode};
  } else {
    args = {mode};
  }
  if (world.recorder.fails(sim::hostOp<"mainPlaySetGuiRect">(), args)) {
    return -1;
  }
  world.playback.setGuiRect(rect);
  return 0;
}

// Takes four clips, each with a start and an end. The terminator is recorded and not used further.
int32_t mainPlayStartMultiple(VZHANDLE clip0, int32_t start0, int32_t end0, VZHANDLE clip1,
                              int32_t start1, int32_t end1, VZHANDLE clip2, int32_t start2,
                              int32_t end2, VZHANDLE clip3, int32_t start3, int32_t end3,
                              int32_t terminator) {
  sim::World &world = sim::world();
  world.contracts.playbackCall("mainPlayStartMultiple");
  if (world.recorder.fails(sim::hostOp<"mainPlayStartMultiple">(),
                           {clip0, start0, end0, clip1, start1, end1, clip2, start2, end2, clip3,
                            start3, end3, terminator})) {
    return -1;
  }
  // Regroups the arguments by kind, so that one index names one clip: clips[2], starts[2] and
  // ends[2] belong together.
  const VZHANDLE clips[4] = {clip0, clip1, clip2, clip3};
  const int32_t starts[4] = {start0, start1, start2, start3};
  const int32_t ends[4] = {end0, end1, end2, end3};
  if (!world.playback.initialised()) {
    world.recorder.violation("mainPlayStartMultiple before mainPlayInit");
    return -1;
  }
  return world.playback.startMultiple(clips, starts, ends);
}

// Cannot be failed by the recorder, unlike mainPlayStop.
int32_t mainPlayPause(int32_t mode) {
  sim::world().contracts.playbackCall("mainPlayPause");
  sim::world().recorder.record(sim::hostOp<"mainPlayPause">(), {mode});
  return sim::world().playback.pause();
}

int32_t mainPlayStop(int32_t mode) {
  sim::world().contracts.playbackCall("mainPlayStop");
  if (sim::world().recorder.fails(sim::hostOp<"mainPlayStop">(), {mode})) {
    return -1; // the frames go on until mainPlayExit
  }
  return sim::world().playback.stop();
}

// The recorder cannot fail this call, so it ends the playback even after a mainPlayStop that
// failed. Without a mainPlayInit before it, the stop and the drawing are left out and only exit()
// runs.
int32_t mainPlayExit(int32_t mode) {
  sim::World &world = sim::world();
  world.contracts.playbackCall("mainPlayExit");
  world.recorder.record(sim::hostOp<"mainPlayExit">(), {mode});
  if (world.playback.initialised()) {
    // The overlay keeps the pictures last shown until someone draws over them.
    world.playback.stop();
    // Draws the views into the GUI's framebuffer after stop() and before exit(), so the pictures
    // are in place when the playback ends.
    sim::drawPlaybackViews(world.gui.framebuffer(), world.gui.screenWidth(),
                           world.gui.screenHeight());
  }
  return world.playback.exit();
}

} // extern "C"
