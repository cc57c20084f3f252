/*
 * Turns a flattened scene into an MLT XML document, appended to one string from top to bottom. The
 * profile comes first, then a producer for black, for each clip a stretch shows and for the sound,
 * then three playlists and the tractor that stacks them. Playlist entries name producers by id, so
 * the ids built in both places must match. Times are whole frames of the scene's rate and out
 * points are inclusive, so a run of n frames from 0 ends at n - 1.
 */
#include "export/mlt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <set>

#include "export/text.h"

namespace kvhost {

namespace {

// Only the value is escaped, so the name must already be valid inside an XML attribute.
std::string property(const std::string &name, const std::string &value) {
  return "    <property name=\"" + name + "\">" + xmlText(value) + "</property>\n";
}

std::string number(int64_t n) {
  return std::to_string(n);
}

std::string profile(const FlatScene &s) {
  // The frame the render has, so that the project shows what the render does.
  const RenderFrame f = renderFrameOf(s);
  // The display aspect is the frame size times the pixel aspect, reduced by the common divisor:
  // 720x576 with 16:15 pixels gives 11520:8640, which is 4:3.
  const int64_t w = int64_t{f.width} * f.aspectNum, h = int64_t{f.height} * f.aspectDen;
  const int64_t common = std::gcd(w, h);
  const std::string dar = number(w / common) + ":" + number(h / common);
  const std::string standard = f.hd ? "HD" : s.ntsc ? "NTSC" : "PAL";
  return "  <profile description=\"" +
         xmlText(standard + " " + number(f.width) + "x" + number(f.height) + " " + dar) +
         "\" width=\"" + number(f.width) + "\" height=\"" + number(f.height) +
         "\" progressive=\"1\" sample_aspect_num=\"" + number(f.aspectNum) +
         "\" sample_aspect_den=\"" + number(f.aspectDen) + "\" display_aspect_num=\"" +
         number(w / common) + "\" display_aspect_den=\"" + number(h / common) +
         "\" frame_rate_num=\"" + number(s.rateNum) + "\" frame_rate_den=\"" + number(s.rateDen) +
         "\" colorspace=\"" + (f.hd ? "709" : "601") + "\"/>\n";
}

// A producer of a clip's file: its picture only (`video`) or its sound only.
std::string fileProducer(const std::string &id, const SceneClip &c, bool video) {
  std::string x = "  <producer id=\"" + id + "\" in=\"0\" out=\"" + number(c.frames - 1) + "\">\n";
  x += property("length", number(c.frames));
  x += property("eof", "pause");
  // A clip without a file becomes a colour producer of the same id and length, so entries that
  // refer to it still resolve and keep their timing.
  if (c.footage.empty()) {
    x += property("resource", "0x000000ff");
    x += property("mlt_service", "color");
    x += property("kvartet:synthetic", "1");
  } else {
    x += property("resource", c.footage);
    x += property("mlt_service", "avformat");
    // Index -1 turns the other stream off, so the picture producer brings no sound and the sound
    // producer no picture.
    x += property(video ? "audio_index" : "video_index", "-1");
  }
  x += property("kdenlive:clipname", c.name);
  x += property("shotcut:caption", c.name);
  return x + "  </producer>\n";
}

std::string entry(const std::string &producer, int64_t in, int64_t frames) {
  return "    <entry producer=\"" + producer + "\" in=\"" + number(in) + "\" out=\"" +
         number(in + frames - 1) + "\"/>\n";
}

} // namespace

std::string writeMlt(const FlatScene &s) {
  const int64_t last = s.frames - 1;
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  x += "<mlt LC_NUMERIC=\"C\" version=\"7.0.0\" title=\"" + xmlText(s.title) +
       "\" producer=\"scene\">\n";
  x += profile(s);
  x += "  <producer id=\"black\" in=\"0\" out=\"" + number(last) + "\">\n";
  x += property("length", number(s.frames));
  x += property("eof", "pause");
  x += property("resource", "0x000000ff");
  x += property("mlt_service", "color");
  x += "  </producer>\n";
  // A clip used by several stretches gets one producer. Indices outside the clip list stay out of
  // the set, which the video playlist later reads as a blank.
  std::set<int> shown;
  for (const Stretch &st : s.stretches) {
    if (st.clip >= 0 && static_cast<size_t>(st.clip) < s.clips.size()) {
      shown.insert(st.clip);
    }
  }
  for (const int clip : shown) {
    x += fileProducer("clip" + number(clip), s.clips[static_cast<size_t>(clip)], true);
  }
  const SceneSound &sound = s.sound;
  const bool hasSound = sound.present(s.clips);
  // MLT counts in frames: the project's sound file is placed to the nearest frame.
  int64_t soundIn = sound.sourceIn, late = 0;
  if (hasSound && sound.separate()) {
    // A negative position means the file starts after the scene: -12.4 gives soundIn 0 and late
    // 12, while 30.6 gives soundIn 31 and late 0.
    const double at = sceneFramesOfSamples(sound.source.first, s);
    soundIn = std::max<int64_t>(0, std::llround(at));
    late = std::min<int64_t>(s.frames, std::max<int64_t>(0, -std::llround(at)));
    char note[160];
    std::snprintf(note, sizeof note,
                  "  <!-- The sound file's in point is taken to the nearest frame: %+.2f ms -->\n",
                  (std::llround(at) - at) * s.rateDen * 1000.0 / s.rateNum);
    x += note;
  }
  if (hasSound) {
    // A copy, so the length can be raised without changing the scene. With soundIn 0, late 12 and
    // a 100-frame scene it becomes at least 88, enough for the entry below.
    SceneClip file = sound.separate() ? sound.file : s.clips[static_cast<size_t>(sound.clip)];
    if (sound.separate()) { // its length as far as the scene plays it, where it is unknown
      file.frames = std::max<int32_t>(file.frames, static_cast<int32_t>(soundIn + s.frames - late));
    }
    x += fileProducer("sound", file, false);
  }

  x += "  <playlist id=\"background\">\n" + entry("black", 0, s.frames) + "  </playlist>\n";
  x += "  <playlist id=\"video\">\n";
  // A playlist has no record positions, so the stretches must follow each other without gaps from
  // frame 0; a blank holds the place of one without a clip.
  for (const Stretch &st : s.stretches) {
    if (shown.count(st.clip) == 0) {
      x += "    <blank length=\"" + number(st.frames) + "\"/>\n";
    } else {
      x += entry("clip" + number(st.clip), st.sourceIn, st.frames);
    }
  }
  x += "  </playlist>\n";
  x += "  <playlist id=\"audio\">\n";
  // Blank and sound together fill the scene, such as 12 + 88 = 100 frames. When late reaches the
  // scene's length the entry is dropped, as its out would fall before its in.
  if (late > 0 || !hasSound) {
    x += "    <blank length=\"" + number(hasSound ? late : s.frames) + "\"/>\n";
  }
  if (hasSound && late < s.frames) {
    x += entry("sound", soundIn, s.frames - late);
  }
  x += "  </playlist>\n";

  // Without transitions a tractor shows the top track with a picture and plays the top one with
  // sound: the stretches over the background, and the scene's sound.
  x += "  <tractor id=\"scene\" in=\"0\" out=\"" + number(last) + "\">\n";
  x += "    <property name=\"title\">" + xmlText(s.title) + "</property>\n";
  x += "    <multitrack>\n";
  x += "      <track producer=\"background\" hide=\"audio\"/>\n";
  x += "      <track producer=\"video\" hide=\"audio\"/>\n";
  x += "      <track producer=\"audio\" hide=\"video\"/>\n";
  x += "    </multitrack>\n  </tractor>\n</mlt>\n";
  return x;
}

} // namespace kvhost
