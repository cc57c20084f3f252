// What the benchmarks share: a count of heap allocations, an editor object built in the
// simulated world with its window open (as an editor run has it), and upkeep of the world's
// recordings between batches of iterations.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvartet.h"
#include "world/world.h"

namespace kvbench {

// Heap allocations made by the whole process (operator new in all its forms) since it started.
uint64_t allocations();

// Four clips of `frames` frames each, ids 101 to 104.
std::vector<sim::ClipSpec> fourClips(int32_t frames);

// A fresh world with the project, VZHOME in a folder of its own, and an editor object whose
// panel is built; every channel k < loaded holds clip k. Throws std::runtime_error when the
// editor cannot be built.
class EditorBench {
public:
  explicit EditorBench(std::vector<sim::ClipSpec> clips, int loaded = 4);
  ~EditorBench();
  EditorBench(const EditorBench &) = delete;
  EditorBench &operator=(const EditorBench &) = delete;

  MultiCamEditor &editor() { return *editor_; }
  sim::World &world() { return sim::world(); }
  // Error and warning entries in the host's log since the editor was built.
  size_t problems() const;

private:
  std::filesystem::path base_;
  OperatorRequest request_{4, 1, 0};
  std::unique_ptr<MultiCamEditor> editor_;
  size_t logAtStart_ = 0;
};

// Every `period` iterations: stops the clock, lets `work` run (draining a queue, dropping the
// recorder's calls so that memory stays flat) and starts the clock again. The allocations made
// meanwhile are kept apart, so that allocationsPerIteration() counts the measured work only.
class Upkeep {
public:
  Upkeep(benchmark::State &state, uint64_t period) : state_(state), period_(period) {
    start_ = allocations();
  }
  template <class Work> void tick(Work &&work) {
    if (++n_ % period_ != 0)
      return;
    state_.PauseTiming();
    const uint64_t before = allocations();
    work();
    excluded_ += allocations() - before;
    state_.ResumeTiming();
  }
  double allocationsPerIteration() const {
    const uint64_t total = allocations() - start_ - excluded_;
    return n_ == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(n_);
  }

private:
  benchmark::State &state_;
  uint64_t period_;
  uint64_t n_ = 0;
  uint64_t start_ = 0;
  uint64_t excluded_ = 0;
};

// The fastest repetition, as a statistic ("min") of a benchmark: on a shared machine it is the
// figure least disturbed by other work, for the work and its floor alike.
inline double fastest(const std::vector<double> &v) {
  double m = v.empty() ? 0.0 : v.front();
  for (double x : v)
    m = x < m ? x : m;
  return m;
}

// Drops the recorder's list of calls and restarts its count (the benchmarks' worlds only count
// the host calls; a world that keeps them would grow with every call).
inline void dropRecordedCalls() {
  sim::world().recorder.clearCalls();
}

} // namespace kvbench
