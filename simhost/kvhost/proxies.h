// The proxies of a project's footage (kvhost proxy, and kvhost live before it opens): what the
// cache folder beside the project holds for each clip, made where it is missing or stale.
#pragma once

#include <string>
#include <vector>

#include "world/media.h"

namespace kvhost {

struct ClipProxy {
  std::string clip;   // the clip's name
  std::string source; // its footage file
  std::string proxy;  // the proxy to play instead, "" = none needed (or none made)
};

// Plans and (with `make`) makes the proxies of the project's footage clips, with a progress
// line on stderr's terminal and a line for each clip on `report` (null = none). False and a
// one-line problem when a source cannot be read or a proxy made. `missing` counts the proxies
// wanted that are not current (and were not made).
bool prepareProxies(const sim::ProjectSpec &project, const std::string &projectPath, bool make,
                    std::FILE *report, std::vector<ClipProxy> &proxies, int &missing,
                    std::string &problem);

} // namespace kvhost
