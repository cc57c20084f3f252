// The result scene as MLT XML, the project form of the editors built on the MLT framework: a
// profile of the scene's frame and rate, a producer for each file the scene shows, a video
// track of its stretches over a black background and an audio track of the scene's sound.
#pragma once

#include <string>

#include "export/scene.h"

namespace kvhost {

// The document as text. In and out points are frames of the project's rate (out inclusive, as
// MLT counts); a synthetic clip has no file and plays as black, named, so an editor can relink.
std::string writeMlt(const FlatScene &scene);

} // namespace kvhost
