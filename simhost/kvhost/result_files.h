// The files a session's result leaves kvhost as: the EDL, the interchange files and the
// rendered video, each asked for on the command line and all made from one flattened scene.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kvhost {

struct ResultFiles {
  std::string edl, otio, fcpxml, render; // "" = not asked for
  bool empty() const { return edl.empty() && otio.empty() && fcpxml.empty() && render.empty(); }
};

// Writes the files asked for from the world's active scene; each one written is added to
// `written` as (what, path). A progress line shows while rendering when `terminal`. false with
// a one-line error at the first file that cannot be made.
bool writeResultFiles(const ResultFiles &files, bool terminal,
                      std::vector<std::pair<std::string, std::string>> &written,
                      std::string &error);

} // namespace kvhost
