// The stretches of a clip without picture, kept as sorted, disjoint intervals: a clip may be
// millions of frames long with tens of thousands of gaps, so nothing here is per frame.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace sim {

class GapList {
public:
  GapList() = default;
  // Any intervals [first, last] (inclusive, first <= last), in any order, overlapping or not.
  explicit GapList(std::vector<std::pair<int32_t, int32_t>> intervals);

  // Whether the frame lies in a gap: a binary search.
  bool covers(int32_t frame) const;
  // The intervals, sorted and merged.
  const std::vector<std::pair<int32_t, int32_t>> &intervals() const { return intervals_; }

private:
  std::vector<std::pair<int32_t, int32_t>> intervals_;
};

} // namespace sim
