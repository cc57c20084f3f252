// What kvhost edit tells a video editor after a session: the project, what the user did on
// the timeline, the cuts and the result scene as timecodes, and the files and pictures.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "export/edl.h"
#include "session/session.h"
#include "session_observer.h"

namespace kvhost {

struct EditSummary {
  std::string projectName; // "demo project" or the file
  std::string scriptName;
  const sim::SessionResult *session = nullptr;
  const SessionObserver *observer = nullptr;
  std::string home;
  std::map<std::string, std::string> filesBefore; // the operator's files before the session
  bool built = false;                             // the session built a result scene
  std::string reportPath;                         // "" = none written
  std::vector<std::pair<std::string, std::string>> resultFiles; // (what, path) written
  std::vector<std::string> pictures;
};
void printEditSummary(const EditSummary &summary);

// The flattened active scene of the world's storyboard as stretches; empty when there is no
// active scene. `sceneIndex` gets its index among the scenes (-1 = none).
std::vector<Stretch> activeSceneStretches(int &sceneIndex);
// The project's clip names by original clip index.
std::vector<std::string> projectClipNames();

} // namespace kvhost
