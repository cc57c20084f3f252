#include "export/edl.h"

#include <cctype>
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
    while (!base.empty() && base.back() == '_') {
      base.pop_back();
    }
    if (base.empty()) {
      base = "CLIP";
    }
    std::string reel = base;
    for (int n = 2; used.count(reel) != 0; ++n) {
      const std::string suffix = std::to_string(n);
      reel = base.substr(0, 8 - suffix.size()) + suffix;
    }
    used.insert(reel);
    reels.push_back(reel);
  }
  return reels;
}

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
    const int64_t srcIn = black ? 0 : s.sourceIn;
    char line[160];
    std::snprintf(line, sizeof line, "%03d  %-8s V     C        %s %s %s %s\n", ++event,
                  reel.c_str(), timecode(srcIn, rate).c_str(),
                  timecode(srcIn + s.frames, rate).c_str(), timecode(record, rate).c_str(),
                  timecode(record + s.frames, rate).c_str());
    text += line;
    if (!black) {
      text += "* FROM CLIP NAME: " + lineText(names[static_cast<size_t>(s.clip)]) + "\n";
    }
    record += s.frames;
  }
  return text;
}

} // namespace kvhost
