/*
 * Counts heap allocations by replacing the global new and delete operators, and sets up and tears
 * down the simulated world in which an editor benchmark runs. The new operators here go through
 * two helpers that raise one atomic counter, which allocations() reads; the deletes leave it
 * alone, so callers work with differences between two readings. EditorBench resets the world,
 * loads the project, builds the editor's panel and then fills the channels. World and activeEditor
 * are shared by the whole process, so only one EditorBench may live at a time.
 */
#include "bench_support.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "session/session.h"
#include "vztarnreq.h"

// ---- Counting heap allocations ------------------------------------------------------------
// The replacements serve the whole process, the simulated host's shared libraries included.

namespace {

std::atomic<uint64_t> allocationCount{0};

void *allocate(std::size_t size) {
  // Relaxed order is enough: threads may allocate at once, but no other data is published through
  // the counter.
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory here, so an empty request
  // asks for one byte.
  if (void *p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}

void *allocateAligned(std::size_t size, std::align_val_t alignment) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  const std::size_t a = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment: 20 bytes at alignment 16
  // become 35 / 16 * 16 = 32.
  const std::size_t rounded = (size + a - 1) / a * a;
  if (void *p = std::aligned_alloc(a, rounded == 0 ? a : rounded))
    return p;
  throw std::bad_alloc();
}

} // namespace

void *operator new(std::size_t size) {
  return allocate(size);
}
void *operator new[](std::size_t size) {
  return allocate(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  // An exception leaving a noexcept function would end the process, so a failure becomes the null
  // that nothrow callers test for.
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void *operator new(std::size_t size, std::align_val_t a) {
  return allocateAligned(size, a);
}
void *operator new[](std::size_t size, std::align_val_t a) {
  return allocateAligned(size, a);
}
void operator delete(void *p) noexcept {
  std::free(p);
}
void operator delete[](void *p) noexcept {
  std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void *p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace kvbench {

uint64_t allocations() {
  return allocationCount.load(std::memory_order_relaxed);
}

std::vector<sim::ClipSpec> fourClips(int32_t frames) {
  return {sim::makeClip("Cam A", 101, frames), sim::makeClip("Cam B", 102, frames),
          sim::makeClip("Cam C", 103, frames), sim::makeClip("Cam D", 104, frames)};
}

EditorBench::EditorBench(std::vector<sim::ClipSpec> clips, int loaded) {
  sim::resetWorld();
  static int serial = 0;
  // Process id and serial number keep apart the folders of parallel runs and of successive objects
  // in one run.
  base_ = std::filesystem::temp_directory_path() /
          ("kvbench-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
  std::filesystem::remove_all(base_);
  std::filesystem::create_directories(base_ / "home" / "programs");
  sim::setHomeEnvironment((base_ / "home").string());

  sim::ProjectSpec project;
  project.clips = std::move(clips);
  project.storyboard = {{project.clips.at(0).name, 1}};
  project.activeScene = 0;
  sim::World &w = sim::world();
  // Nothing here reads the calls back, only their number.
  w.recorder.setKeepCalls(false);
  w.media.loadProject(project);
  w.playback.setFramePeriodNs(sim::framePeriodNs(false));
  sim::script().load({}, "bench");
  sim::script().install();

  editor_ = std::make_unique<MultiCamEditor>();
  activeEditor.store(editor_.get());
  if (!editor_->buildPanel(&request_))
    throw std::runtime_error("the editor's panel could not be built");
  // Stops at four channels whatever `loaded` says; at() throws if the project has fewer clips than
  // that.
  for (int k = 0; k < loaded && k < 4; ++k) {
    const VZHANDLE source =
        w.media.recordOfId(project.clips.at(static_cast<size_t>(k)).id, w.media.projectNumber());
    editor_->channels[k].assign(source);
    editor_->channels[k].trimIn = sceneTrimIn(source);
  }
  editor_->updateTotalLength();
  // Taken last, so that problems() leaves out entries logged during the setup.
  logAtStart_ = w.log.entries().size();
}

EditorBench::~EditorBench() {
  editor_->haltPlayback();
  if (editor_->windowOpen)
    creqDeleteRequest(&editor_->dialog);
  // The global pointer is cleared before the object it points to is destroyed.
  activeEditor.store(nullptr);
  editor_.reset();
  sim::script().uninstall();
  sim::resetWorld();
  std::error_code ignored;
  std::filesystem::remove_all(base_, ignored);
}

size_t EditorBench::problems() const {
  const auto entries = sim::world().log.entries();
  size_t n = 0;
  for (size_t i = logAtStart_; i < entries.size(); ++i)
    n += (entries[i].level == LOG_ERROR || entries[i].level == LOG_WARNING) ? 1 : 0;
  return n;
}

} // namespace kvbench
