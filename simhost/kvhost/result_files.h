// The files a session's result leaves kvhost as: the EDL, the interchange files and the
// rendered video, each asked for on the command line and all made from one flattened scene.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kvhost {

struct ResultFiles {
  std::string edl, otio, fcpxml, render; // "" = not asked for
  // The storyboard's scenes before the session: an active scene among them is no result of it.
  std::vector<uint64_t> scenesBefore;
  bool empty() const { return edl.empty() && otio.empty() && fcpxml.empty() && render.empty(); }
};

// Writes the files asked for from the world's active scene, if the session built it; each one
// written is added to `written` as (what, path). A progress line shows while rendering when
// `terminal`. false with a one-line error at the first file that cannot be made.
bool writeResultFiles(const ResultFiles &files, bool terminal,
                      std::vector<std::pair<std::string, std::string>> &written,
                      std::string &error);

} // namespace kvhost
