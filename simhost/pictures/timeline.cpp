/*
 * Lays out the active scene as a timeline picture and paints it. layoutTimeline fills a
 * TimelineLayout in steps that build on one another: colour slots first, then colours, segments,
 * thumbnails, which also fix where the bar lies, handle lanes and labels, which settle the height.
 * renderTimeline paints from that layout but asks the world's media again for clips, inserts and
 * material, so both calls need the same active scene. Layout and painting both place frames
 * through timelineX.
 */
#include "timeline.h"

#include "media/material.h"

#include <algorithm>
#include <cmath>

#include "font.h"
#include "screen.h"
#include "world/world.h"

namespace sim {

namespace {

constexpr Rgb kBackground{34, 36, 40};
constexpr Rgb kTitle{236, 238, 241};
constexpr Rgb kText{200, 204, 210};
constexpr Rgb kDim{140, 145, 152};
constexpr Rgb kTick{170, 175, 182};
constexpr Rgb kBarEdge{12, 13, 15};
constexpr Rgb kTrack{22, 23, 26};

constexpr int kMargin = 28;
constexpr int kTitleFont = 18;
constexpr int kFont = 13;
constexpr int kLabelFont = 12;

Rgb lighter(Rgb c) {
  return mix(c, Rgb{255, 255, 255}, 120);
}

std::u16string u16(const std::string &s) {
  return fromUtf8(s);
}

Rgb rgbOf(uint32_t px) {
  uint8_t rgb[3];
  yuvToRgb(static_cast<uint8_t>(px), static_cast<uint8_t>(px >> 8), static_cast<uint8_t>(px >> 16),
           rgb);
  return {rgb[0], rgb[1], rgb[2]};
}

// A clip's material frame drawn whole (black where the clip has no picture).
std::vector<uint32_t> materialFrame(const Clip &clip, int32_t frame, int width, int lines) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(lines),
                               kBlackPixel);
  if (clip.hasPicture(frame)) {
    drawMaterialFrame(clip.desc.id, frame, width, lines, pixels.data());
  }
  return pixels;
}

} // namespace

Rgb timelineColour(int camera) {
  static constexpr Rgb palette[4] = {
      {66, 133, 244}, // blue
      {245, 158, 30}, // orange
      {46, 196, 96},  // green
      {214, 64, 186}, // magenta
  };
  // The second remainder keeps a negative camera inside the palette: -1 gives (-1 + 4) % 4 = 3,
  // magenta.
  return palette[((camera % 4) + 4) % 4];
}

Rgb timelineColour(const TimelineLayout &layout, int camera) {
  if (camera >= 0 && static_cast<size_t>(camera) < layout.colours.size()) {
    return layout.colours[static_cast<size_t>(camera)];
  }
  return timelineColour(camera);
}

// Gives the left edge of a frame, rounded down; the scene's length gives the bar's exclusive right
// end. Frames outside the scene are clamped, so handles reaching past it stop at the bar's ends.
// With barX 28, barW 344 and 100 frames, frame 50 lands on 28 + 50 * 344 / 100 = 200.
int timelineX(const TimelineLayout &layout, int64_t frame) {
  const int64_t frames = std::max<int64_t>(layout.frames, 1);
  frame = std::clamp<int64_t>(frame, 0, frames);
  return layout.barX + static_cast<int>(frame * layout.barW / frames);
}

namespace {

// The colour slot of a clip: the scene's own clip first, then each insert's clip as it first
// appears.
int colourSlot(TimelineLayout &t, int clip) {
  // Slots are only appended, so an index handed out stays good while the list grows. A clip of -1
  // takes a slot like the others.
  for (size_t k = 0; k < t.cameraClips.size(); ++k) {
    if (t.cameraClips[k] == clip) {
      return static_cast<int>(k);
    }
  }
  t.cameraClips.push_back(clip);
  return static_cast<int>(t.cameraClips.size() - 1);
}

int recordClip(const Media &media, uint32_t handle) {
  const AvRecord *r = media.record(handle);
  return r != nullptr ? r->clip : -1;
}

// Each slot's colour: its clip's material background, lightened.
void layoutColours(TimelineLayout &t, const Media &media) {
  for (size_t k = 0; k < t.cameraClips.size(); ++k) {
    const int clip = t.cameraClips[k];
    // A colour is pushed here as well, since colours and cameraClips share their index.
    if (clip < 0 || static_cast<size_t>(clip) >= media.clips().size()) {
      t.colours.push_back(timelineColour(static_cast<int>(k)));
      continue;
    }
    const uint32_t px =
        materialBackground(media.clips()[static_cast<size_t>(clip)].desc.id, clip + 1);
    uint8_t rgb[3];
    yuvToRgb(static_cast<uint8_t>(px), static_cast<uint8_t>(px >> 8),
             static_cast<uint8_t>(px >> 16), rgb);
    t.colours.push_back(mix(Rgb{rgb[0], rgb[1], rgb[2]}, Rgb{255, 255, 255}, 40));
  }
}

// One segment a stretch of the same clip of the same insert, placed on the bar.
void layoutSegments(TimelineLayout &t, const std::vector<ShownFrame> &shown) {
  for (int32_t p = 0; p < t.frames; ++p) {
    // A new segment starts where insert or clip changes. Material frames are not compared; drawBar
    // counts on from the segment's first one. Five frames of clips 0 0 1 1 1, the insert changing
    // with the clip, give segments at 0 and 2, of 2 and 3 frames.
    const ShownFrame &f = shown[static_cast<size_t>(p)];
    if (t.segments.empty() || t.segments.back().insert != f.insert ||
        t.segments.back().clip != f.clip) {
      TimelineSegment s;
      s.start = p;
      s.clip = f.clip;
      s.materialFrame = f.materialFrame;
      s.insert = f.insert;
      // A stretch whose clip has no slot yet gets one here, after the colours were laid out, and
      // so takes its colour from the palette.
      s.camera = colourSlot(t, f.clip);
      t.segments.push_back(s);
    }
    ++t.segments.back().frames;
  }
  t.barX = kMargin;
  t.barW = t.width - 2 * kMargin;
  for (TimelineSegment &s : t.segments) {
    s.x0 = timelineX(t, s.start);
    s.x1 = timelineX(t, s.start + s.frames);
  }
}

// Thumbnails in one row above the bar, each as near its cut as the others let it be.
void layoutThumbnails(TimelineLayout &t) {
  // At least 1, since an empty scene has no segments to divide by.
  const int n = std::max<int>(1, static_cast<int>(t.segments.size()));
  // The bar is shared out with a gap of 6 and held to 24..128 pixels: with barW 1144, 20 segments
  // give 57 - 6 = 51, while 4 would give 280 but get 128.
  t.thumbW = std::clamp(t.barW / n - 6, 24, 128);
  // The picture is shown at the 4:3 of the screen it was made for.
  t.thumbH = std::max(1, t.thumbW * 3 / 4);
  const int titleH = 34, legendH = 30;
  const int thumbTop = kMargin + titleH + legendH;
  t.barY = thumbTop + t.thumbH + 30;
  t.barH = 44;
  int right = t.barX - 6;
  for (TimelineSegment &s : t.segments) {
    s.thumbX = std::max(s.x0, right + 6);
    s.thumbY = thumbTop;
    right = s.thumbX + t.thumbW;
  }
  // Pull the row back from the right edge where it ran over.
  int limit = t.barX + t.barW;
  // Goes from right to left, so a thumbnail pushed back pushes its neighbour in turn. With the bar
  // ending at 1172 and thumbnails 128 wide, the last starts at 1044 at most and the one before it
  // at 910.
  for (auto it = t.segments.rbegin(); it != t.segments.rend(); ++it) {
    it->thumbX = std::min(it->thumbX, limit - t.thumbW);
    limit = it->thumbX - 6;
  }
}

// One lane of handles below the bar for each camera that has an insert.
void layoutHandleLanes(TimelineLayout &t, const Media &media, const SceneView &scene) {
  t.handleLane = 12;
  t.handleY = t.barY + t.barH + 8;
  // Lanes are found in two steps: slots used by an insert are marked 0, then the marks are
  // numbered in slot order. Inserts in slots 0 and 2 of three turn 0, -1, 0 into 0, -1, 1.
  t.laneOfCamera.assign(t.cameraClips.size(), -1);
  for (const InsertView &v : scene.inserts) {
    // layoutTimeline has given the clip of each insert its slot already, so colourSlot just looks
    // it up here and the index fits the vector sized above.
    t.laneOfCamera[static_cast<size_t>(colourSlot(t, recordClip(media, v.element->record)))] = 0;
  }
  int lanes = 0;
  for (int &lane : t.laneOfCamera) {
    lane = lane == 0 ? lanes++ : -1;
  }
  t.labelY = t.handleY + lanes * t.handleLane + 14;
  t.labelRow = 20;
}

// Labels at every cut and at the end, in as many rows as they need not to overlap; the
// picture's height follows from their rows.
void layoutLabels(TimelineLayout &t) {
  std::vector<int32_t> cuts;
  for (const TimelineSegment &s : t.segments) {
    cuts.push_back(s.start);
  }
  cuts.push_back(t.frames);
  std::vector<int> rowEnds;
  for (int32_t frame : cuts) {
    TimelineLayout::Label l;
    l.frame = frame;
    l.text = timecode(frame, t.fps);
    const int w = measureText(FontFace::Mono, kLabelFont, u16(l.text)).width;
    const int cx = timelineX(t, frame);
    // Centred on the cut but kept 4 pixels inside the picture. std::clamp needs its bounds in
    // order, so the text must not be wider than the picture less 8.
    l.x = std::clamp(cx - w / 2, 4, t.width - 4 - w);
    size_t row = 0;
    // Takes the first row whose last label ends 8 pixels or more before this one. If row 0 ends at
    // 100, a label at 105 moves to row 1, and a later one at 120 is back in row 0.
    while (row < rowEnds.size() && l.x < rowEnds[row] + 8) {
      ++row;
    }
    if (row == rowEnds.size()) {
      rowEnds.push_back(0);
    }
    rowEnds[row] = l.x + w;
    l.row = static_cast<int>(row);
    t.labels.push_back(l);
  }
  t.height =
      t.labelY + static_cast<int>(std::max<size_t>(rowEnds.size(), 1)) * t.labelRow + kMargin;
}

} // namespace

// Without an active scene the layout is returned before ok is set, and renderTimeline then gives a
// bare background.
TimelineLayout layoutTimeline(int width) {
  TimelineLayout t;
  const Media &media = world().media;
  const int active = media.activeSceneIndex();
  const std::vector<SceneView> scenes = media.scenes();
  if (active < 0 || static_cast<size_t>(active) >= scenes.size()) {
    return t;
  }
  const SceneView &scene = scenes[static_cast<size_t>(active)];
  const std::vector<ShownFrame> shown = media.flattenScene(scene.element->serial);
  const AvRecord *record = media.record(scene.element->record);
  t.ok = true;
  // The least width of 400 leaves the bar 344 pixels between the margins, so drawBar can divide by
  // barW.
  t.width = std::max(width, 400);
  t.fps = worldFps();
  t.frames = static_cast<int32_t>(shown.size());
  t.title = "Project " + std::to_string(media.projectNumber()) + "  \u00b7  " +
            (record != nullptr ? toUtf8(record->name) : std::string("scene")) + "  \u00b7  " +
            timecode(t.frames, t.fps) + "  \u00b7  " + std::to_string(scene.inserts.size()) +
            (scene.inserts.size() == 1 ? " insert" : " inserts") + "  \u00b7  " +
            std::to_string(t.fps) + " fps";
  // The scene's own clip must come first: drawLegend marks slot 0 as the scene. A missing record
  // takes the slot too, as -1.
  colourSlot(t, record != nullptr ? record->clip : -1);
  for (const InsertView &v : scene.inserts) {
    colourSlot(t, recordClip(media, v.element->record));
  }
  layoutColours(t, media);
  layoutSegments(t, shown);
  layoutThumbnails(t);
  layoutHandleLanes(t, media, scene);
  layoutLabels(t);
  return t;
}

namespace {

using Clips = std::vector<Clip>;

std::string clipName(const Clips &clips, int clip) {
  return clip >= 0 && static_cast<size_t>(clip) < clips.size() ? clips[clip].desc.name
                                                               : std::string("(no picture)");
}

void drawLegend(Canvas &c, const TimelineLayout &t, const Clips &clips) {
  // Legend: a swatch and the clip of every colour slot.
  int lx = kMargin;
  const int ly = kMargin + 34;
  for (size_t k = 0; k < t.cameraClips.size(); ++k) {
    const Rgb colour = timelineColour(t, static_cast<int>(k));
    c.fill(lx, ly + 2, 14, 14, colour);
    c.frame(lx, ly + 2, 14, 14, kBarEdge);
    std::string name = clipName(clips, t.cameraClips[k]);
    if (k == 0) {
      name += " (scene)";
    }
    drawText(c, FontFace::Sans, kFont, lx + 20, ly + 14, u16(name), kText);
    lx += 20 + measureText(FontFace::Sans, kFont, u16(name)).width + 22;
  }
  const std::u16string note = u"below the bar: each insert, its handles lighter";
  const int noteW = measureText(FontFace::Sans, kFont, note).width;
  if (lx + noteW < t.width - kMargin) {
    drawText(c, FontFace::Sans, kFont, t.width - kMargin - noteW, ly + 14, note, kDim);
  }
}

void drawBar(Canvas &c, const TimelineLayout &t, const Clips &clips) {
  // The bar, and in it the frames without picture hatched.
  c.fill(t.barX - 1, t.barY - 1, t.barW + 2, t.barH + 2, kBarEdge);
  c.fill(t.barX, t.barY, t.barW, t.barH, kTrack);
  for (const TimelineSegment &s : t.segments) {
    const Rgb colour = timelineColour(t, s.camera);
    c.gradient(s.x0, t.barY, std::max(1, s.x1 - s.x0), t.barH, lighter(colour), colour);
    if (s.clip < 0 || static_cast<size_t>(s.clip) >= clips.size()) {
      continue;
    }
    const Clip &clip = clips[static_cast<size_t>(s.clip)];
    for (int x = s.x0; x < s.x1; ++x) {
      // Turns timelineX round to find the frame under a column. Both round down, so the result may
      // fall just outside the segment, hence the test of offset: with 100 frames on 344 pixels,
      // frame 1 starts at column 3, and column 3 gives back 300 / 344 = 0.
      const int64_t frame = static_cast<int64_t>(x - t.barX) * std::max(t.frames, 1) / t.barW;
      const int32_t offset = static_cast<int32_t>(frame) - s.start;
      if (offset >= 0 && offset < s.frames && !clip.hasPicture(s.materialFrame + offset)) {
        for (int y = t.barY; y < t.barY + t.barH; ++y) {
          if ((x + y) % 6 < 3) {
            c.put(x, y, kTrack);
          }
        }
      }
    }
  }
  // A separate pass, so that a later segment's gradient starting on the same column cannot cover a
  // cut.
  for (const TimelineSegment &s : t.segments) {
    if (s.start > 0) {
      c.fill(s.x0, t.barY, 1, t.barH, kBarEdge);
    }
  }
}

void drawInsertLanes(Canvas &c, const TimelineLayout &t, const Media &media) {
  // The inserts' pieces with their handles, a lane for each camera: the frames they could
  // still give before and after lighter and bracketed at the ends, what they show on top.
  const std::vector<SceneView> scenes = media.scenes();
  const int active = media.activeSceneIndex();
  const std::vector<InsertView> noInserts;
  const std::vector<InsertView> &inserts =
      active >= 0 && static_cast<size_t>(active) < scenes.size()
          ? scenes[static_cast<size_t>(active)].inserts
          : noInserts;
  // The first pass draws the handles, the second the shown pieces, so an insert's handles cannot
  // cover a neighbour's piece in the same lane.
  for (int pass = 0; pass < 2; ++pass) {
    for (const InsertView &v : inserts) {
      const AvRecord *r = media.record(v.element->record);
      int camera = 0;
      for (size_t k = 0; k < t.cameraClips.size(); ++k) {
        if (r != nullptr && t.cameraClips[k] == r->clip) {
          camera = static_cast<int>(k);
        }
      }
      const int lane =
          camera < static_cast<int>(t.laneOfCamera.size()) ? t.laneOfCamera[camera] : -1;
      if (lane < 0) {
        continue;
      }
      const Rgb colour = timelineColour(t, camera);
      const Rgb light = lighter(colour);
      const int y = t.handleY + lane * t.handleLane;
      const int h = t.handleLane - 4;
      const int in = timelineX(t, v.at);
      const int out = timelineX(t, static_cast<int64_t>(v.at) + v.frames);
      if (pass == 1) {
        c.fill(in, y, std::max(1, out - in), h, colour);
        continue;
      }
      const int head0 = timelineX(t, static_cast<int64_t>(v.at) - v.headHandle);
      const int tail1 = timelineX(t, static_cast<int64_t>(v.at) + v.frames + v.tailHandle);
      c.fill(head0, y + 2, in - head0, h - 4, light);
      c.fill(out, y + 2, tail1 - out, h - 4, light);
      c.fill(head0, y - 1, 1, h + 2, light);
      c.fill(head0, y - 1, 3, 1, light);
      c.fill(head0, y + h, 3, 1, light);
      c.fill(tail1 - 1, y - 1, 1, h + 2, light);
      c.fill(tail1 - 3, y - 1, 3, 1, light);
      c.fill(tail1 - 3, y + h, 3, 1, light);
    }
  }
}

void drawLabels(Canvas &c, const TimelineLayout &t) {
  // Ticks and timecodes at the cuts; a label hides the ticks of the rows below it.
  for (const TimelineLayout::Label &l : t.labels) {
    // The end label's frame maps one pixel past the bar, so it is pulled back onto the last
    // column.
    const int x = std::min(timelineX(t, l.frame), t.barX + t.barW - 1);
    const int labelTop = t.labelY + l.row * t.labelRow;
    c.fill(x, t.barY + t.barH + 1, 1, labelTop - (t.barY + t.barH + 1) - 2, kTick);
  }
  // Runs after all ticks are drawn, as the background box under a label has to wipe those passing
  // through to lower rows.
  for (const TimelineLayout::Label &l : t.labels) {
    const int labelTop = t.labelY + l.row * t.labelRow;
    const std::u16string text = u16(l.text);
    const int w = measureText(FontFace::Mono, kLabelFont, text).width;
    c.fill(l.x - 3, labelTop - 1, w + 6, t.labelRow - 2, kBackground);
    drawText(c, FontFace::Mono, kLabelFont, l.x, labelTop + kLabelFont, text,
             l.frame == t.frames ? kDim : kText);
  }
}

void drawThumbnails(Canvas &c, const TimelineLayout &t, const Media &media) {
  const Clips &clips = media.clips();
  // Thumbnails of each segment's first frame, from the material the scene really plays
  // there, with a leader to the cut.
  const int fw = media.frameWidth(), fh = media.frameHeight();
  for (const TimelineSegment &s : t.segments) {
    const Rgb colour = timelineColour(t, s.camera);
    const int tx = s.thumbX, ty = s.thumbY;
    const double fromX = tx + 1.0, fromY = ty + t.thumbH + 2.0;
    const double toX = s.x0 + 0.5, toY = t.barY - 2.0;
    c.line(fromX, fromY, toX, toY, 1.6, colour);
    c.fill(tx - 2, ty - 2, t.thumbW + 4, t.thumbH + 4, colour);
    const bool hasClip = s.clip >= 0 && static_cast<size_t>(s.clip) < clips.size();
    const std::vector<uint32_t> frame =
        hasClip ? materialFrame(clips[static_cast<size_t>(s.clip)], s.materialFrame, fw, fh)
                : std::vector<uint32_t>{};
    for (int j = 0; j < t.thumbH; ++j) {
      for (int i = 0; i < t.thumbW; ++i) {
        const Rgb px =
            hasClip ? rgbOf(frame[static_cast<size_t>(j * fh / t.thumbH) * static_cast<size_t>(fw) +
                                  static_cast<size_t>(i * fw / t.thumbW)])
                    : Rgb{0, 0, 0};
        c.put(tx + i, ty + j, px);
      }
    }
  }
}

} // namespace

RgbImage renderTimeline(const TimelineLayout &t) {
  Canvas c(t.width, std::max(t.height, 1), kBackground);
  if (!t.ok) {
    return c.take();
  }
  const Media &media = world().media;
  drawText(c, FontFace::SansBold, kTitleFont, kMargin, kMargin + kTitleFont, u16(t.title), kTitle);
  drawLegend(c, t, media.clips());
  drawBar(c, t, media.clips());
  drawInsertLanes(c, t, media);
  drawLabels(c, t);
  drawThumbnails(c, t, media);
  return c.take();
}

} // namespace sim
