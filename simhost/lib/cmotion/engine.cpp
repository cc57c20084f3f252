// cmotion: the clip engine: fields of the material, the visible area, the multicam layout.
#include "cmotion.h"

#include "world/world.h"

extern "C" {

VZHANDLE cmOpen(int32_t a, int32_t b) {
  // The recorder is asked first so that a run can make the call fail on purpose; 0 is the failure
  // answer here, -1 in most calls below.
  if (sim::world().recorder.fails(sim::hostOp<"cmOpen">(), {a, b})) {
    return 0;
  }
  return sim::world().engine.open();
}

int32_t cmGetField(VZHANDLE engine, HostImage *image, int32_t mode, int32_t field) {
  sim::World &world = sim::world();
  if (world.recorder.fails(sim::hostOp<"cmGetField">(), {engine, mode, field})) {
    return -1;
  }
  // Misuse is recorded as a violation besides the error, so it shows even if the caller ignores
  // the result.
  if (!world.engine.isEngine(engine) || !world.media.isImage(image)) {
    world.recorder.violation("cmGetField with an engine or image the host did not give");
    return -1;
  }
  return world.engine.getField(image, field) ? 0 : -1;
}

int32_t cmGetVisibleArea(VZHANDLE engine, int16_t *x0, int16_t *y0, int16_t *x1, int16_t *y1,
                         int32_t mode) {
  sim::World &world = sim::world();
  if (world.recorder.fails(sim::hostOp<"cmGetVisibleArea">(), {engine, mode})) {
    return -1;
  }
  // Nothing is written to the outputs unless all four are given. The mode reaches only the
  // recorder.
  if (!world.engine.isEngine(engine) || !x0 || !y0 || !x1 || !y1) {
    return -1;
  }
  world.engine.visibleArea(*x0, *y0, *x1, *y1);
  return 0;
}

int32_t cmSetMultiCam(VZHANDLE engine, const MultiCamLayout *layout) {
  sim::World &world = sim::world();
  // The list holds the engine, the flags and view size, then left and top of each view. A null
  // layout leaves just the engine, and is refused only after the recorder has seen the call.
  std::vector<int64_t> args{engine};
  if (layout != nullptr) {
    args.insert(args.end(), {layout->flags, layout->viewWidth, layout->viewHeight});
    for (const auto &v : layout->views) {
      args.insert(args.end(), {v.left, v.top});
    }
  }
  if (world.recorder.fails(sim::hostOp<"cmSetMultiCam">(), args)) {
    return -1;
  }
  if (!world.engine.isEngine(engine) || layout == nullptr) {
    return -1;
  }
  world.engine.noteMultiCam(*layout);
  return 0;
}

// Only recorded, never made to fail: 0 means both "no scene" and "unknown engine".
int32_t cmIsScene(VZHANDLE engine, int32_t camera) {
  sim::world().recorder.record(sim::hostOp<"cmIsScene">(), {engine, camera});
  if (!sim::world().engine.isEngine(engine)) {
    return 0;
  }
  return sim::world().engine.isScene(camera) ? 1 : 0;
}

} // extern "C"
