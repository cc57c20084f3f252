#include "export/edl.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

#include "export/text.h"

namespace kvhost {

std::vector<std::string> reelNames(const std::vector<std::string> &clipNames) {
  std::set<std::string> used{"BL", "AX"}; // black and the auxiliary source mean other things
  std::vector<std::string> reels;
  for (const std::string &name : clipNames) {
    std::string base;
    bool blank = false;
    // A run of other characters, bytes from 0x80 up included, becomes one '_' between kept
    // characters and nothing at either end: "cam 1.mov" gives CAM_1_MOV, cut below to CAM_1_MO.
    for (char c : name) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (std::isalnum(u) && u < 0x80) {
        if (blank && !base.empty()) {
          base += '_';
        }
        base += static_cast<char>(std::toupper(u));
        blank = false;
      } else {
        blank = true;
      }
    }
    if (base.size() > 8) {
      base.resize(8);
    }
    // The cut can leave a '_' at the end: CAMERA1_2 is cut to CAMERA1_ and ends as CAMERA1.
    while (!base.empty() && base.back() == '_') {
      base.pop_back();
    }
    if (base.empty()) {
      base = "CLIP";
    }
    std::string reel = base;
    // The number replaces the tail, keeping 8 characters at most: a second CAM_1_MO becomes
    // CAM_1_M2, and a clip named "bl" becomes BL2.
    for (int n = 2; used.count(reel) != 0; ++n) {
      const std::string suffix = std::to_string(n);
      reel = base.substr(0, 8 - suffix.size()) + suffix;
    }
    used.insert(reel);
    reels.push_back(reel);
  }
  return reels;
}

namespace {

// "001  REEL     V     C        src-in src-out rec-in rec-out".
std::string eventLine(int event, const std::string &reel, const char *track, int64_t srcIn,
                      int64_t frames, int64_t record, int rate) {
  char line[160];
  std::snprintf(line, sizeof line, "%03d  %-8s %-5s C        %s %s %s %s\n", event, reel.c_str(),
                track, timecode(srcIn, rate).c_str(), timecode(srcIn + frames, rate).c_str(),
                timecode(record, rate).c_str(), timecode(record + frames, rate).c_str());
  return line;
}

// The clip's name, and its file where it has one, in the comments readers link media by.
std::string clipComments(const SceneClip &clip) {
  std::string text = "* FROM CLIP NAME: " + lineText(clip.name) + "\n";
  if (!clip.footage.empty()) {
    text += "* FROM FILE: " + lineText(clip.footage) + "\n";
    text += "* SOURCE FILE: " + lineText(clip.footage) + "\n";
  }
  return text;
}

} // namespace

std::string writeEdl(const FlatScene &in) {
  std::vector<std::string> names;
  for (const SceneClip &c : in.clips) {
    names.push_back(c.name);
  }
  const std::vector<std::string> reels = reelNames(names);
  std::string text = "TITLE: " + lineText(in.title) + "\nFCM: NON-DROP FRAME\n\n";
  const int rate = in.timecodeRate;
  int64_t record = edlRecordStart(rate);
  int event = 0;
  for (const Stretch &s : in.stretches) {
    const bool black = s.clip < 0 || static_cast<size_t>(s.clip) >= reels.size();
    const std::string reel = black ? "BL" : reels[static_cast<size_t>(s.clip)];
    text += eventLine(++event, reel, "V", black ? 0 : s.sourceIn, s.frames, record, rate);
    if (!black) {
      text += clipComments(in.clips[static_cast<size_t>(s.clip)]);
    }
    record += s.frames;
  }
  // The scene's sound runs under all of it from one file: one sound event over the whole
  // record, on channel A (mono) or A and B (AA, stereo), as the list's two sound channels allow.
  const SceneSound &sound = in.sound;
  if (sound.separate() && sound.present(in.clips)) {
    // The project's sound file, as a reel of its own. The list counts whole frames: the
    // file's offset is taken to the nearest frame, and a comment says by how much.
    const SceneClip &file = sound.file;
    const double at = sceneFramesOfSamples(sound.source.first, in);
    const int64_t frame = std::llround(at);
    const int64_t late = std::max<int64_t>(0, -frame); // it starts after the scene does
    if (late < in.frames) {
      names.push_back(file.name);
      text += eventLine(++event, reelNames(names).back(), file.soundChannels == 1 ? "A" : "AA",
                        std::max<int64_t>(0, frame), in.frames - late, edlRecordStart(rate) + late,
                        rate);
      text += clipComments(file);
      char off[96];
      std::snprintf(off, sizeof off, "* SOUND FILE ROUNDED TO THE FRAME BY: %+.2f MS\n",
                    (static_cast<double>(frame) - at) * in.rateDen * 1000.0 / in.rateNum);
      text += off;
    }
  } else if (sound.present(in.clips)) {
    const SceneClip &clip = in.clips[static_cast<size_t>(sound.clip)];
    text += eventLine(++event, reels[static_cast<size_t>(sound.clip)],
                      clip.soundChannels == 1 ? "A" : "AA", sound.sourceIn, in.frames,
                      edlRecordStart(rate), rate);
    text += clipComments(clip);
  }
  return text;
}

} // namespace kvhost
