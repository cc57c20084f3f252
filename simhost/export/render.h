// The result scene rendered as a video file: every frame the picture the storyboard plays
// there, the master's sound throughout, through FFmpeg's encoders and muxers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "export/scene.h"

namespace kvhost {

// What a person chooses of the H.264 encoding (.mkv, .mov, .mp4; DV has fixed quality): the
// constant rate factor (lower is better and bigger; 18 looks like the footage) and the x264
// preset (slower packs the same quality smaller).
struct RenderQuality {
  int crf = 18;
  std::string preset = "fast";
  int width = 0, height = 0; // the frame chosen; 0 = the master's own (renderFrameOf)
};
// A frame size a person may choose, "WxH": even sides from 16 to 8192. false for anything else.
bool parseRenderSize(const std::string &text, int &width, int &height);
// x264's presets, fastest first.
extern const char *const kRenderPresets[];
bool knownRenderPreset(const std::string &name);

// Called after each frame written: frames done and the scene's frames.
using RenderProgress = std::function<void(int32_t done, int32_t total)>;

// Writes the scene to `path` at renderFrameOf's frame (DV at its standard's), every clip's
// picture read from its own file at that size and fitted with its aspect kept; the container comes
// from the extension: .mkv and .mov hold H.264 (libx264) with 16-bit PCM sound, .mp4 H.264 with
// AAC, .dv DV with PCM. The file appears only when it is complete (it is written beside the target
// and renamed). false with a one-line reason: an unknown extension, an encoder this FFmpeg lacks, a
// path that cannot be written.
bool renderScene(const FlatScene &scene, const std::string &path, const RenderQuality &quality,
                 const RenderProgress &progress, std::string &error);

// Whether this build renders a file of the path's extension (its container and encoders);
// false with the line renderScene would end with. Asked before a session, so that a render
// that cannot be made is refused at once.
bool renderFormatKnown(const std::string &path, std::string &error);

// Fills one frame of the scene as full-resolution planes (width × height each) of video-range
// Y, U and V: the material of the clip and frame shown, black where it has no picture.
void scenePicture(const FlatScene &scene, const ScenePicture &shown, uint8_t *y, uint8_t *u,
                  uint8_t *v);

// The text of the progress line: frames done, the rate of rendering and the time left.
std::string renderProgressText(int32_t done, int32_t total, double seconds);

} // namespace kvhost
