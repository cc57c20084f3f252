#include "host_version.h"

#include <limits>

#include "world/world.h"

namespace kvhost {

namespace {

bool accepts(const Plugin &plugin, int32_t version) {
  sim::setMainVersion(version);
  return plugin.call(7, 0, 0) == 0;
}

} // namespace

std::string refusedVersionText(const Plugin &plugin, int32_t version) {
  std::string text =
      "the plug-in " + plugin.path() + " refuses host version " + std::to_string(version);
  // Plug-ins refuse hosts older than the one they were made for: the least version above the
  // refused one that it takes, by bisection (32 questions at most).
  int64_t lo = version; // refused
  int64_t hi = std::numeric_limits<int32_t>::max();
  if (!accepts(plugin, static_cast<int32_t>(hi))) {
    text += " (it takes no host version up to " + std::to_string(hi) + ")";
  } else {
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      (accepts(plugin, static_cast<int32_t>(mid)) ? hi : lo) = mid;
    }
    text += " (it takes versions from " + std::to_string(hi) + " on)";
  }
  sim::setMainVersion(version);
  return text;
}

} // namespace kvhost
