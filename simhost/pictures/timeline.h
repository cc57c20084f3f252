// The timeline of the storyboard's active scene: a bar over the scene's length coloured by
// camera, the cuts with their timecodes, each insert's handles, and a thumbnail of the frame
// that each segment really starts with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render.h"

namespace sim {

// One run of frames of the scene that shows the same piece (the scene's own clip or one
// insert).
struct TimelineSegment {
  int32_t start = 0;         // first frame of the scene
  int32_t frames = 0;        // how many
  int clip = -1;             // original clip shown, -1 = nothing
  int32_t materialFrame = 0; // material frame of the first one
  int insert = -1;           // index of the insert, -1 = the scene's own clip
  int camera = 0;     // colour slot: 0 the scene's clip, then the inserts' clips as they come
  int x0 = 0, x1 = 0; // on the bar, x1 exclusive
  int thumbX = 0, thumbY = 0; // top left corner of the thumbnail
};

struct TimelineLayout {
  bool ok = false; // false: no active scene
  int width = 0, height = 0;
  int barX = 0, barY = 0, barW = 0, barH = 0;
  int thumbW = 0, thumbH = 0;
  int32_t frames = 0; // the scene's length
  int fps = 25;
  std::string title;
  std::vector<int> cameraClips; // original clip of each colour slot
  std::vector<Rgb> colours;     // colour of each slot: its clip's own picture colour
  std::vector<TimelineSegment> segments;
  // The inserts' pieces with their handles, one lane for each colour slot that has inserts.
  int handleY = 0, handleLane = 0; // top of the first lane and a lane's height
  std::vector<int> laneOfCamera;   // by colour slot, -1 = no lane
  int labelY = 0, labelRow = 0;    // first row of the cut labels and a row's height
  struct Label {
    int32_t frame = 0;
    int x = 0, row = 0;
    std::string text;
  };
  std::vector<Label> labels;
};

// The fixed colour of a colour slot (four clearly different ones, then again from the start).
Rgb timelineColour(int camera);
// The colour of a slot of a layout: the background colour of its clip's picture, brightened a
// little, so that the bar matches what the views show; timelineColour for a slot without one.
Rgb timelineColour(const TimelineLayout &layout, int camera);
// x on the bar of a frame of the scene.
int timelineX(const TimelineLayout &layout, int64_t frame);
TimelineLayout layoutTimeline(int width = 1280);
RgbImage renderTimeline(const TimelineLayout &layout);

} // namespace sim
