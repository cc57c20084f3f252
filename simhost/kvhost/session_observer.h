// What the host program sees of an editor session while it runs, for the summary: where the
// timeline stood and which camera was selected at each of the user's actions.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "progress.h"

namespace kvhost {

// What the host saw of the editor whenever the user acted: the timeline position and the
// selected camera at each of the script's events, and the cuts the editor made by itself
// (a camera whose clip runs out of picture). Runs on the entry's thread, inside the wait of
// the operator, where the world does not change under it.
class SessionObserver {
public:
  explicit SessionObserver(ProgressLine *progress = nullptr) : progress_(progress) {}

  // Puts the observer between the operator's wait and the scripted user; the session
  // removes the hook again when the run ends.
  void install();

  struct Note {
    int32_t position = -1; // frame of the common timeline, -1 = before playback
    int camera = -1;       // selected camera 0..3, -1 = none
    bool running = false;  // playback was running
    // Playback has run and then ended or was stopped: the editor stands at frame 0, and a
    // camera chosen now starts the scene, in place of the camera that started it.
    bool restarts = false;
  };
  // By event index of sim::script().events(); events not seen have position -1.
  Note noteOf(size_t event) const;
  struct EditorCut {
    size_t beforeEvent = 0; // the number of script events that came before it
    int32_t position = 0;
    int camera = 0;
    int from = 0;
  };
  const std::vector<EditorCut> &editorCuts() const { return editorCuts_; }
  // The editor refused what the user did in that event (it signalled with the pointer beep).
  bool refused(size_t event) const;
  // The channels' clips (original clip index, -1 = empty) as playback last played them.
  const int *channelClips() const { return channelClips_; }
  // The editor's state file as it stands before the session; the cameras it restores from
  // it are told apart from the ones the user loads.
  void setStateFile(std::string path) { stateFile_ = std::move(path); }
  struct Restored {
    int camera = 0; // 0..3
    int clip = 0;   // original clip index
  };
  const std::vector<Restored> &restored() const { return restored_; }

private:
  void observe();
  void findRestored();
  void step();
  Note now();
  int currentCamera();

  ProgressLine *progress_;
  std::vector<Note> notes_;
  std::vector<EditorCut> editorCuts_;
  int lastCamera_ = -1;
  int current_ = -1;
  int clicked_ = -1; // the camera button the user clicked in the last step
  struct ButtonSeen {
    uint32_t id = 0;
    int activations = 0;
  };
  std::array<ButtonSeen, 4> buttons_{};
  bool stopped_ = true;
  bool justActed_ = false; // the user acted since the last look: a camera change is theirs
  int32_t progressFrame_ = -1;
  // Refusals: the beeps counted when the last step began, and the events that step made.
  size_t beepsSeen_ = 0;
  size_t stepBegin_ = 0, stepEnd_ = 0;
  std::vector<bool> refused_;
  int channelClips_[4] = {-1, -1, -1, -1};
  std::string stateFile_;
  bool lookedAtStart_ = false;
  std::vector<Restored> restored_;
};

} // namespace kvhost
