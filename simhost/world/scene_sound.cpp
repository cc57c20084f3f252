/*
 * Turns a scene's master clip and material frame into a sound file and its starting sample, going
 * through the reference clip's frames when the project names a separate sound file.
 */
#include "scene_sound.h"

#include <cmath>

#include "media/sound.h"

namespace sim {

int referenceClipOf(const ProjectSpec &project) {
  for (size_t i = 0; i < project.clips.size(); ++i) {
    if (project.clips[i].camera == 1) {
      return static_cast<int>(i);
    }
  }
  for (size_t i = 0; i < project.clips.size(); ++i) {
    if (project.clips[i].camera == 0) {
      return static_cast<int>(i);
    }
  }
  return project.clips.empty() ? -1 : 0;
}

SceneSoundSource sceneSound(const ProjectSpec &project, int master, int32_t masterSourceIn) {
  SceneSoundSource s;
  const double fps = project.ntsc ? 30000.0 / 1001.0 : 25.0;
  const bool known = master >= 0 && static_cast<size_t>(master) < project.clips.size();
  if (!project.sound.empty()) {
    const int reference = referenceClipOf(project);
    double frame = masterSourceIn; // of the reference clip
    if (known && reference >= 0 && reference != master) {
      // With trim-ins of 10 for the master and 25 for the reference, master frame 100 becomes
      // reference frame 115, as both lie 90 frames past their trim.
      frame += project.clips[static_cast<size_t>(reference)].trimIn -
               project.clips[static_cast<size_t>(master)].trimIn;
    }
    s.file = project.sound;
    s.separate = true;
    // At 25 fps, frame 50 with an offset of 500 ms gives (2 - 0.5) * 48000 = 72000.
    s.first = std::llround((frame / fps - project.soundOffsetMs / 1000.0) * 48000.0);
    return s;
  }
  if (!known) {
    return s;
  }
  const ClipSpec &c = project.clips[static_cast<size_t>(master)];
  s.file = c.media.empty() ? c.dv : c.media;
  s.first = soundFramesOfVideo(masterSourceIn, project.ntsc);
  return s;
}

} // namespace sim
