#include "script_recorder.h"

#include <algorithm>

namespace live {

std::string scriptLine(const sim::Action &a) {
  if (a.kind == sim::ActionKind::Choose && !a.arg.empty()) {
    return "choose \"" + a.arg + "\"";
  }
  return sim::actionText(a);
}

int32_t ScriptRecorder::framesBetween(const PlaybackMoment &before, const PlaybackMoment &at) {
  const bool sameRun = before.running && before.runs == at.runs;
  if (!sameRun && at.runs == before.runs) {
    // No playback between the two: time alone passed, and the operator counts frames only.
    return 0;
  }
  // Counted from the frame the operator knew last, or from the start of a run that began
  // after the action before: a replay's wait of N frames reports N frames more.
  const int32_t base = sameRun && before.position >= 0 ? before.position : at.startFrame;
  if (at.running) {
    return at.position < 0 ? 0 : std::max(at.position - base, int32_t{0});
  }
  // The run has ended (by itself, or by the action before): the replay waits one frame
  // beyond its last, so that it ends there too.
  return std::max(at.position - base, int32_t{0}) + 1;
}

void ScriptRecorder::action(const sim::Action &a, const PlaybackMoment &at) {
  const int32_t frames = framesBetween(last_, at);
  if (frames > 0) {
    lines_.push_back("wait " + std::to_string(frames));
  }
  lines_.push_back(scriptLine(a));
  last_ = at;
}

void ScriptRecorder::answer(const sim::Action &a) {
  lines_.push_back(scriptLine(a));
}

std::string ScriptRecorder::text() const {
  std::string out = "# Recorded by kvhost live; kvhost edit --script replays it.\n";
  for (const std::string &line : lines_) {
    out += line + "\n";
  }
  return out;
}

} // namespace live
