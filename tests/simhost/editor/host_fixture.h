// Tests of the simulated host's editor services, called the way the operator calls them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "world/world.h"

namespace simtest {

class HostTest : public ::testing::Test {
protected:
  void SetUp() override { sim::resetWorld(); }
  void TearDown() override { sim::resetWorld(); }

  sim::World &w() { return sim::world(); }

  static sim::ClipSpec clip(const std::string &name, uint32_t id, int32_t frames,
                            int32_t trimIn = 0, int32_t trimOut = -1,
                            std::vector<std::pair<int32_t, int32_t>> gaps = {}) {
    return sim::makeClip(name, id, frames, trimIn, trimOut, std::move(gaps));
  }

  // Loads a project of these clips, with a storyboard of the named clips.
  void load(std::vector<sim::ClipSpec> clips, std::vector<std::string> storyboard = {},
            int32_t active = 0) {
    sim::ProjectSpec p;
    p.clips = std::move(clips);
    for (const auto &s : storyboard) {
      p.storyboard.push_back({s, 1});
    }
    p.activeScene = active;
    w().media.loadProject(p);
  }

  VZHANDLE projectRecord(const std::string &name) {
    const int i = w().media.clipIndex(name);
    EXPECT_GE(i, 0) << name;
    return i < 0 ? 0 : w().media.clips()[static_cast<size_t>(i)].record;
  }

  // The original clip's name of a storyboard element's record.
  std::string sourceOf(const sim::SbElement &e) {
    const sim::AvRecord *r = w().media.record(e.record);
    return w().media.clips()[static_cast<size_t>(r->clip)].desc.name;
  }
};

} // namespace simtest
