// Which sound is a scene's, in one place for everything that plays or hands on a scene (the
// render, the interchange files, the live window): the project's separate sound file where it
// names one ("sound", placed by "soundOffset" against camera 1's clip, as kvhost sync --audio
// lines it up), else the master clip's own sound.
#pragma once

#include <cstdint>
#include <string>

#include "media.h"

namespace sim {

// The clip the others are lined up against: the one of camera 1, else the first clip whose
// camera is not named when no clip names camera 1 (the clips in order take the cameras not
// named), else the first. -1 for a project without clips.
int referenceClipOf(const ProjectSpec &project);

struct SceneSoundSource {
  std::string file;      // "" = silence
  bool separate = false; // the project's sound file, not the master clip's
  // The sample frame of `file` (48 kHz, counted as readSound counts them) under the scene's
  // first frame; negative where the file starts later (silence until it does).
  int64_t first = 0;
};

// The sound under a scene whose master is original clip `master` of `project`, at material
// frame `masterSourceIn` in its first frame. With a separate sound file, the master's material
// frame is taken to the reference clip's by their trim-ins (kvhost sync makes trimmed frame 0
// of every clip the same moment), then to the file by its offset.
SceneSoundSource sceneSound(const ProjectSpec &project, int master, int32_t masterSourceIn);

} // namespace sim
