// The host's playback engine: four clips in step, one frame event per frame period, position
// and status callbacks. Deterministic mode puts the frames on the world's clock; real-time
// mode runs them on the engine's own thread at the true rate (or a multiple of it).
//
// Threads:
// - The host's thread calls the host's operations and the settings: the operator's mainPlay*
//   calls, the session, tests. pause, stop, exit, init, startMultiple, setRealtime and
//   shutdown end the engine's thread and wait for it, so a callback must never call them.
// - The engine's thread (real-time mode; started by startMultiple, one per run) runs
//   frameEvent and with it the operator's two callbacks. It touches only this object's state,
//   under mutex_ (reportMutex_ while a frame is reported), and what the callbacks touch: the
//   operator posts to its queue (world/queues.h, safe from any thread) and may log. It never
//   touches the GUI, the media or the frame caches, and it never decodes.
// - Deterministic mode has no engine's thread: a frame event runs on the thread that advances
//   the world's clock: the host's, inside the operator's receive (where a script's wait moves
//   it on) or taskDelay. The callbacks then run on the host's thread while the operator waits.
// - The state's getters lock and may be called from any thread: a live window reads them
//   while the engine runs, and holdFrames lets the host's thread act between two frames.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gaps.h"
#include "hosttypes.h"
#include "vztarn2.h"

namespace sim {

// One channel as the engine plays it: what it knows of the clip when playback starts.
struct PlayChannel {
  VZHANDLE record = 0; // 0 = empty channel
  int32_t start = 0;
  int32_t end = 0;
  int32_t length = 0;                  // frames of its trimmed range
  int clip = -1;                       // original clip
  int32_t materialFirst = 0;           // material frame of trimmed frame 0
  std::shared_ptr<const GapList> gaps; // the clip's stretches without picture
  // Whether the channel shows a picture at a frame of its trimmed range.
  bool hasPicture(int32_t frame) const {
    return record != 0 && frame >= 0 && frame < length &&
           (gaps == nullptr || !gaps->covers(materialFirst + frame));
  }
};

// A clock that real-time playback can follow instead of the machine's: the sound device's,
// which plays at its own pace (a real device drifts a little), so that the pictures keep to the
// sound. Called on the thread that starts or stops a run and on the engine's thread.
class PlaybackClock {
public:
  virtual ~PlaybackClock() = default;
  // A run starts at common frame `first` with these channels; true = its frames follow this
  // clock, false = the machine's.
  virtual bool runStarts(const std::vector<PlayChannel> &channels, int32_t first,
                         int64_t periodNs) = 0;
  // Frame `k` of the run (0 = its first) has been reported (the engine's thread): the sound
  // may play up to a little past it, so that pictures held up (the first, or frames held while
  // the operator handles an action) do not leave the sound running on ahead of them.
  virtual void frameReported(int64_t k) = 0;
  // The run has ended (pause, stop, its end, exit); no harm when none runs.
  virtual void runEnds() = 0;
  // The time of the run's sound played so far; -1 = the clock has failed, the frames go on by
  // the machine's clock.
  virtual int64_t playedNs() = 0;
};

class Playback {
public:
  Playback() = default;
  ~Playback();
  Playback(const Playback &) = delete;
  Playback &operator=(const Playback &) = delete;

  // ---- the host's operations ----
  int32_t init(const PlayInitRecord *record); // -1 = bad record
  void setGuiRect(const int16_t *rect);
  int32_t startMultiple(const VZHANDLE clips[4], const int32_t starts[4], const int32_t ends[4]);
  int32_t pause(); // the current frame, -1 = none
  int32_t stop();  // 0
  int32_t exit();  // 0

  // ---- settings ----
  // Frame period; the session sets it from the project (40 ms PAL, 1001/30 ms NTSC).
  void setFramePeriodNs(int64_t ns);
  int64_t framePeriodNs() const { return periodNs_; }
  // Real-time mode: frames on the engine's own thread, `speed` times the true rate.
  void setRealtime(bool on, double speed = 1.0);
  // Real-time runs at the true rate follow `clock` (null = the machine's clock). The engine's
  // frames stop first; the clock must outlive its use here.
  void setClock(PlaybackClock *clock);
  // An engine problem (status kind 8 with `status`) when the reported frame is `frame`.
  void injectProblem(int32_t frame, uint32_t status);
  // Another end-of-playback kind (1..6) instead of 1.
  void setEndKind(uint32_t kind) { endKind_ = kind; }

  // ---- state ----
  bool initialised() const;
  bool running() const;
  // The frame last reported (or where playback paused), -1 = none yet.
  int32_t position() const { return position_.load(); }
  // The position once its frame has been reported to the operator (a report under way ends
  // first): whatever a user does after reading it reaches the operator after that frame.
  int32_t reportedPosition() const;
  // The frame the running playback started from.
  int32_t startFrame() const;
  // Where the last run was paused, -1 = it runs, ended at its end or was stopped (or none ran).
  int32_t pausedAt() const { return pausedAt_.load(); }
  // Whether a camera's clip has a picture at the current position (cmIsScene).
  bool cameraHasPicture(int camera) const;
  std::vector<PlayChannel> channels() const;
  // The original clip of a channel's record as playback last started it, -1 = empty or none.
  int channelClip(int channel) const;
  int framesReported() const { return framesReported_.load(); }
  // Runs started so far: tells a new run from the one seen before.
  int runs() const { return runs_.load(); }
  // Real-time mode: no frame is reported while held (a report under way ends first), so that
  // a user acting between two frames knows which frame the operator saw last, and the
  // operator handles the action before the next frame. Stopping playback still ends it.
  void holdFrames(bool on);
  bool framesHeld() const;
  // The callbacks of the last successful init, kept after exit and shutdown: a host that
  // calls them after the run checks that the operator no longer reacts.
  PlayPositionCallback lastPositionCallback() const;
  PlayStatusCallback lastStatusCallback() const;
  // The last gui rectangle given (x, y, w, h), and whether one was given.
  bool guiRect(int16_t rect[4]) const;

  // Stops the engine's thread and the clock's events (the world calls it when it is reset).
  void shutdown();

private:
  // One frame: reports it (or the end) through the callbacks; false = playback has ended.
  bool frameEvent();
  void scheduleNext();
  void stopFrames();  // cancels the clock event or joins the thread
  void endClockRun(); // tells the clock the run it followed has ended
  void threadMain(uint64_t generation);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  PlayPositionCallback positionCb_ = nullptr;
  PlayStatusCallback statusCb_ = nullptr;
  PlayPositionCallback lastPositionCb_ = nullptr;
  PlayStatusCallback lastStatusCb_ = nullptr;
  bool initialised_ = false;
  bool running_ = false;
  std::vector<PlayChannel> channels_;
  int32_t start_ = 0, end_ = 0;
  int32_t k_ = 0; // frame events so far
  std::atomic<int32_t> position_{-1};
  std::atomic<int32_t> pausedAt_{-1};
  std::atomic<int> framesReported_{0};
  std::atomic<int> runs_{0};
  mutable std::mutex reportMutex_; // held while a frame is reported
  bool held_ = false;
  std::map<int32_t, uint32_t> problems_;
  uint32_t endKind_ = 1;
  int64_t periodNs_ = 40'000'000;
  bool realtime_ = false;
  PlaybackClock *clock_ = nullptr;
  bool followClock_ = false; // the running run's frames follow clock_
  double speed_ = 1.0;
  int64_t startNs_ = 0; // clock time of the first frame event
  uint64_t eventId_ = 0;
  bool eventPending_ = false;
  std::thread thread_;
  bool stopThread_ = false;
  uint64_t generation_ = 0;
  bool hasRect_ = false;
  int16_t rect_[4] = {0, 0, 0, 0};
};

} // namespace sim
