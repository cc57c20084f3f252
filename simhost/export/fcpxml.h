// The result scene as FCPXML 1.10: one format, an asset for each clip of the project with its
// media representation, and a project whose sequence holds the master on the primary
// storyline for the whole scene and each insert's picture as a clip connected above it, so
// that the master's sound runs under the inserts as it does in the rendered scene. A project's
// sound file is an asset of its own, connected below the master (whose sound it replaces).
#pragma once

#include <cstdint>
#include <string>

#include "export/scene.h"

namespace kvhost {

// A time as FCPXML writes it: a rational number of seconds ("100/25s", "1001/30000s", "0s").
std::string fcpxmlTime(int64_t frames, const FlatScene &scene);

// The document as text. The sequence starts at the EDL's record start (01:00:00:00).
std::string writeFcpxml(const FlatScene &scene);

} // namespace kvhost
