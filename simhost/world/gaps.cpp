#include "gaps.h"

#include <algorithm>

namespace sim {

GapList::GapList(std::vector<std::pair<int32_t, int32_t>> intervals) {
  std::sort(intervals.begin(), intervals.end());
  for (const auto &[first, last] : intervals) {
    // Touching intervals merge too: [1, 3] and [4, 6] are one stretch without picture.
    if (!intervals_.empty() &&
        static_cast<int64_t>(first) <= int64_t{intervals_.back().second} + 1) {
      intervals_.back().second = std::max(intervals_.back().second, last);
    } else {
      intervals_.emplace_back(first, last);
    }
  }
}

bool GapList::covers(int32_t frame) const {
  // The last interval that starts at or before the frame is the only one that can hold it.
  auto it =
      std::upper_bound(intervals_.begin(), intervals_.end(), frame,
                       [](int32_t f, const std::pair<int32_t, int32_t> &g) { return f < g.first; });
  if (it == intervals_.begin()) {
    return false;
  }
  --it;
  return frame <= it->second;
}

} // namespace sim
