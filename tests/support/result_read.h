// Reading a session's result back in tests: the scene a report's storyboard plays frame by
// frame, and the events of an EDL as kvhost writes it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvtest {

using nlohmann::json;

inline std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

inline int64_t frames(const std::string &tc, int rate) {
  int h = 0, m = 0, s = 0, f = 0;
  EXPECT_EQ(std::sscanf(tc.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f), 4) << tc;
  EXPECT_LT(f, rate) << tc;
  return ((int64_t{h} * 60 + m) * 60 + s) * rate + f;
}

// One frame of a scene: the original clip's name and its material frame.
using Frame = std::pair<std::string, int64_t>;

// What the active scene of a report plays at each frame: the master, inserts over it.
inline std::vector<Frame> flattenReport(const json &report) {
  const json &scene = report["storyboard"][report["activeScene"].get<size_t>()];
  std::vector<Frame> frames;
  for (int p = 0; p < scene["frames"].get<int>(); ++p) {
    frames.emplace_back(scene["source"].get<std::string>(), scene["sourceIn"].get<int>() + p);
  }
  for (const json &in : scene["inserts"]) {
    for (int j = 0; j < in["frames"].get<int>(); ++j) {
      const size_t p = in["at"].get<size_t>() + size_t(j);
      if (p < frames.size()) {
        frames[p] = {in["source"].get<std::string>(), in["sourceIn"].get<int>() + j};
      }
    }
  }
  return frames;
}

struct EdlEvent {
  std::string reel, clip, srcIn, srcOut, recIn, recOut;
  std::string track = "V"; // V, or the sound's A (mono) or AA (stereo)
  std::string file;        // of the FROM FILE and SOURCE FILE comments, which agree
  std::string rounding;    // a sound file's in point to the frame: "+0.00 MS"
};

// The events of an EDL as kvhost writes it; the header is checked on the way.
inline std::vector<EdlEvent> parseEdl(const std::string &text) {
  const std::vector<std::string> lines = linesOf(text);
  EXPECT_GE(lines.size(), 3u);
  if (lines.size() < 3) {
    return {};
  }
  EXPECT_EQ(lines[0].rfind("TITLE: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "FCM: NON-DROP FRAME");
  const std::regex event(R"(^(\d{3})  ([A-Z0-9_]{1,8}) +(V|A|AA) +C        (\d\d:\d\d:\d\d:\d\d) )"
                         R"((\d\d:\d\d:\d\d:\d\d) (\d\d:\d\d:\d\d:\d\d) (\d\d:\d\d:\d\d:\d\d)$)");
  std::vector<EdlEvent> events;
  for (size_t i = 3; i < lines.size(); ++i) {
    std::smatch m;
    if (lines[i].rfind("* ", 0) == 0) {
      const size_t colon = lines[i].find(": ");
      const std::string key = lines[i].substr(2, colon - 2);
      const std::string value = colon == std::string::npos ? "" : lines[i].substr(colon + 2);
      EXPECT_FALSE(events.empty()) << lines[i];
      if (events.empty()) {
        continue;
      }
      if (key == "FROM CLIP NAME") {
        events.back().clip = value;
      } else if (key == "FROM FILE" || key == "SOURCE FILE") {
        EXPECT_TRUE(events.back().file.empty() || events.back().file == value) << lines[i];
        events.back().file = value;
      } else if (key == "SOUND FILE ROUNDED TO THE FRAME BY") {
        events.back().rounding = value;
      } else {
        ADD_FAILURE() << "an unknown comment: '" << lines[i] << "'";
      }
      continue;
    }
    EXPECT_TRUE(std::regex_match(lines[i], m, event)) << "not an event line: '" << lines[i] << "'";
    if (m.empty()) {
      continue;
    }
    EXPECT_EQ(std::stoi(m[1]), int(events.size()) + 1) << lines[i];
    events.push_back({m[2], "", m[4], m[5], m[6], m[7], m[3], "", ""});
  }
  return events;
}

} // namespace kvtest
