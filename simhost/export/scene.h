// simhost/export: what the host program hands on after a session: the EDL, OpenTimelineIO,
// FCPXML and the rendered video (FFmpeg's encoders). It reads the world's storyboard and the
// media's pictures and sound, and changes nothing in the world.
//
// The result scene as every export reads it: the active scene of the storyboard flattened into
// the stretches it really plays, with the clips they come from and the project's picture and
// rate. The EDL, the interchange files and the renderer all take this one description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world/media.h"
#include "world/scene_sound.h"

namespace kvhost {

// Timecode base of a project: 25 for PAL, 30 for NTSC (non-drop: frames are counted at 30 a
// second, the picture runs at 29.97).
inline int timecodeRate(bool ntsc) {
  return ntsc ? 30 : 25;
}

// A run of frames of a flattened scene that shows consecutive material of one clip from one
// element (the master or one insert).
struct Stretch {
  int32_t recordIn = 0; // first frame of the scene
  int32_t frames = 0;
  int clip = -1;        // original clip index, -1 = nothing shown (black)
  int32_t sourceIn = 0; // material frame of the first frame
  bool fromInsert = false;
  int insert = -1; // index of the insert among the scene's inserts
};
std::vector<Stretch> stretchesOf(const std::vector<sim::ShownFrame> &frames);

// A clip of the project as an export names it.
struct SceneClip {
  std::string name;
  uint32_t id = 0;
  int32_t frames = 0;    // frames of its material
  std::string footage;   // absolute path of the file its pictures come from; "" = synthetic
  int soundChannels = 0; // of the file's sound (1 or 2), 0 = none
  // The file's own format as its streams give it (0 where unknown, and for synthetic clips):
  // the picture's size, frame rate and pixel aspect, and the sound's rate.
  int width = 0, height = 0;
  int rateNum = 0, rateDen = 0;
  int pixelAspectNum = 0, pixelAspectDen = 0;
  int soundRate = 0;
};

// The sound the scene carries under the whole of it, from its first frame on, as the world
// decides it (world/scene_sound.h): the master clip's own, or the project's separate sound file.
// Every export and the render take it from here.
struct SceneSound {
  sim::SceneSoundSource source; // the file and its 48 kHz sample frame under the first frame
  // The master clip's own: that clip and its material frame at the scene's first frame; -1 for
  // a separate sound file or none (a synthetic master: silence).
  int clip = -1;
  int32_t sourceIn = 0;
  // The separate sound file as an export names it (its name, absolute path, sound, and its
  // length in the scene's frames, 0 where unknown); unused for a clip's own sound.
  SceneClip file;
  bool separate() const { return source.separate; }
  // Sound the exports can name: a clip's file with sound, or the separate file.
  bool present(const std::vector<SceneClip> &clips) const {
    return separate() ? file.soundChannels > 0
                      : clip >= 0 && clips[static_cast<size_t>(clip)].soundChannels > 0;
  }
};

struct FlatScene {
  uint64_t serial = 0; // the scene's element in the storyboard
  std::string title;   // "KVARTET PROJECT 7 Stage left"
  std::string name;    // the scene's own name
  int32_t projectNumber = 0;
  bool ntsc = false;
  int rateNum = 25, rateDen = 1; // frames a second as a fraction: 25/1 or 30000/1001
  int timecodeRate = 25;         // 25, or 30 non-drop
  int width = 720, height = 576;
  int32_t frames = 0;         // the scene's length
  int master = -1;            // original clip of the scene's own record (its sound)
  int32_t masterSourceIn = 0; // material frame of the master at the scene's first frame
  std::vector<Stretch> stretches;
  std::vector<SceneClip> clips; // by original clip index
  SceneSound sound;
};

// A count of 48 kHz sample frames in the scene's frames (not whole where the sound file's
// offset falls between frames).
double sceneFramesOfSamples(int64_t samples, const FlatScene &scene);

// The pixel aspect of the scene's frame, which shows 4:3: 16:15 for 720x576, 8:9 for 720x480.
void framePixelAspect(const FlatScene &scene, int &num, int &den);

// The frame a render of the scene has: by default the master clip's own picture (its size and
// pixel aspect, square where the file says nothing), else the project's frame showing 4:3;
// `width` × `height` (each above 0) chooses, on square pixels. High definition (720 lines and
// more) is in BT.709's colours, the rest in BT.601's.
struct RenderFrame {
  int width = 720, height = 576;
  int aspectNum = 16, aspectDen = 15; // of the pixels
  bool hd = false;
};
RenderFrame renderFrameOf(const FlatScene &scene, int width = 0, int height = 0);

// Where a picture of the given display aspect (num:den) stands in the frame with its aspect kept:
// the whole width or height, centred, on even lines and columns.
struct PictureBox {
  int x = 0, y = 0, width = 0, height = 0;
};
PictureBox fitPicture(const RenderFrame &frame, int64_t aspectNum, int64_t aspectDen);

// The world's active scene; false with a one-line reason when the storyboard has none.
bool flattenActiveScene(FlatScene &scene, std::string &error);

// The scenes of the world's storyboard now (their elements' serials): taken before a session,
// they tell a result the session built from a scene the project already had.
std::vector<uint64_t> storyboardScenes();

// The material frame a scene frame shows: its clip (-1 = black) and frame.
struct ScenePicture {
  int clip = -1;
  int32_t materialFrame = 0;
};
std::vector<ScenePicture> picturesOf(const FlatScene &scene);

} // namespace kvhost
