// simhost/live: the live window of kvhost live (SDL2): the window that shows the host's
// screen as the pictures draw it, the mapping of a person's keys and clicks to the actions a
// script names, the requesters, the status line and the recorder that writes the session as
// a script. It may use the world, media, session and pictures; only the host program uses it.
//
// The person at the live window, seated in the world in place of a script: what they do in
// the window reaches the operator as a script's actions would, the operator's requesters
// appear in the window, and the window shows the host's screen whenever it changes.
//
// Threads:
// - The window draws on the host's thread, inside the operator's receive: LiveUser is the
//   session's script, so the queues call step() while the operator waits on an empty queue
//   (world/queues.h), and the requesters' answers are taken inside the operator's requester
//   call. The window reads the world and draws the screen while the operator touches nothing;
//   the SDL window is made, polled and drawn on this thread only, the process's main one. It
//   waits at most kPollMs for the person or for the next notice, so that a frame is handled
//   as soon as it is reported.
// - The engine's thread reports frames meanwhile (world/playback.h): the window reads playback
//   only through its locking getters, and from the moment it hands an action over until the
//   operator has handled it no frame is reported (Playback::holdFrames), so that the operator
//   sees the action right after the frame the person saw, as in a replay of the recorded
//   script.
// - The read-ahead threads decode the footage, one per clip, below this thread's priority
//   (media/frame_cache.h). A picture of playback waits for its frames there, at most
//   kLongestWaitMs; after that its views show the newest frames decoded before the due one
//   rather than decode on this thread, and the frame counts as dropped.
// - While playback runs, what a key changes in the windows (a camera's button) shows with the
//   next frame's picture rather than in a picture of its own: that picture, with the windows
//   painted again (30 to 40 ms), would take the next frame's time, and the frame would be
//   dropped.
// - Should this thread be held up so long that the editor's queue fills (100 messages, 4 s of
//   frames), the notices turned away are counted (LiveFigures::lost) and kvhost live says how
//   many, since a replay, which loses none, may then cut elsewhere.
#pragma once

#include <cstdint>
#include <deque>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "live_sound.h"
#include "pictures/screen_layers.h"
#include "script_recorder.h"
#include "session/script.h"
#include "status_line.h"
#include "window.h"

namespace live {

// What the window measured of the session, for the person and the benchmark.
struct LiveFigures {
  int64_t presented = 0;    // pictures of playback shown
  int64_t dropped = 0;      // frames of playback that were due and never shown
  int keys = 0;             // camera keys pressed while playback ran
  int32_t worstLatency = 0; // frames between the one shown at a key and the cut's frame
  int latencyOver1 = 0;     // keys whose cut came more than one frame after the one shown
  size_t lost = 0;          // messages the editor's full queue turned away
  SoundFigures sound;
};

class LiveUser : public sim::Script {
public:
  // trace: a file that learns what the window does (tests follow it); "" = none.
  // listen: whose sound plays, the scene's (the master's) or the current camera's.
  explicit LiveUser(std::string trace = "", Listen listen = Listen::Master);

  bool open(std::string &error);
  // After the session: the window closes.
  void finish();
  const ScriptRecorder &recorder() const { return recorder_; }
  LiveFigures figures();

  void step() override;
  Answer takeChooseAnswer() override;
  Answer takeTextAnswer(const std::u16string &text) override;

private:
  // One input taken from the window; false = nothing to do.
  bool takeInput();
  void act(sim::Action action, const InputEvent &event);
  PlaybackMoment moment() const;
  // The screen with the status strip (and a requester over it) in the window.
  void presentIfChanged(bool force = false);
  template <class Requester> void presentWith(const Requester &requester);
  template <class Requester>
  auto untilAnswered(Requester &requester)
      -> decltype(requester.handle(std::declval<const InputEvent &>()));
  sim::RgbImage statusStrip() const;
  uint64_t signature() const;
  Status status() const;
  void notePresented(bool viewsReady);
  void traceLine(const std::string &line);
  void traceGadgets();

  LiveWindow window_;
  LiveSound sound_;
  sim::ScreenLayers screen_;
  ScriptRecorder recorder_;
  LiveFigures figures_;
  std::deque<InputEvent> pending_;
  std::ofstream trace_;
  uint64_t shownSignature_ = 0;
  bool redraw_ = true;
  bool closeAfterRequester_ = false;
  uint32_t beepUntil_ = 0;
  uint32_t lastPresentMs_ = 0;
  int beepsSeen_ = 0;
  int snapshots_ = 0;
  uint32_t tracedWindow_ = 0;
  std::string tracedStatus_;
  // The frames of playback as the window showed them, and when.
  struct Shown {
    uint32_t ticks = 0;
    int32_t position = -1;
    int run = 0;
  };
  std::deque<Shown> shown_;
  Shown lastShown_;
  // What the editor records for a camera chosen after playback: the scene's first camera
  // replaced. Shown in the strip unless the editor refused the camera (it beeped since).
  void noteSceneStart(const sim::Action &action, const PlaybackMoment &at);
  int sceneStart_ = -1;    // the camera that starts the scene, -1 = not known
  bool stopped_ = false;   // the person stopped playback since it last ran
  std::string startNote_;  // "camera 2 now starts the scene at 00:00:00:00, replacing camera 1"
  int startNoteBeeps_ = 0; // the host's beeps when it was noted
};

} // namespace live
