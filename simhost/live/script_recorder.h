// Writes what the person did in the live window as a script that kvhost edit replays to the
// same result: each action a line, with `wait N` before it for the frames of playback the
// operator saw between it and the action before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/script.h"

namespace live {

// Where playback stood when an action reached the operator.
struct PlaybackMoment {
  bool running = false;
  int32_t position = -1;  // the frame reported last, -1 = none yet in this run
  int32_t startFrame = 0; // the frame the run began with
  int runs = 0;           // runs started so far
};

class ScriptRecorder {
public:
  // An action the person did in the window, at that moment.
  void action(const sim::Action &action, const PlaybackMoment &at);
  // An answer given inside a requester the operator opened (it follows its action at once).
  void answer(const sim::Action &action);

  const std::vector<std::string> &lines() const { return lines_; }
  std::string text() const;
  // The frames of playback to wait before an action at `at` that follows one at `before`.
  static int32_t framesBetween(const PlaybackMoment &before, const PlaybackMoment &at);

private:
  std::vector<std::string> lines_;
  PlaybackMoment last_;
};

// A line of a script for an action (clip names quoted).
std::string scriptLine(const sim::Action &action);

} // namespace live
