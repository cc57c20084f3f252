// The result scene as an OpenTimelineIO timeline: one video track of clips and gaps in scene
// order, each clip with its source range at the project's rate and a reference to its footage,
// and where the scene has sound an audio track of the scene's sound (FlatScene::sound).
#pragma once

#include <string>

#include "export/scene.h"

namespace kvhost {

// The timeline as JSON text. Its global start time is the EDL's record start (01:00:00:00), so
// that record times read the same in both. Clips with footage refer to it by file URL; a
// synthetic clip has no file and gets a missing reference that keeps its name and id.
std::string writeOtio(const FlatScene &scene);

} // namespace kvhost
