/*
 * Plays up to four clips side by side and reports each frame to the operator's callbacks.
 * startMultiple fills the channels and scheduleNext starts the drive: a chain of events on the
 * world's clock, or in real time a thread paced by the machine's clock or the sound. Both call
 * frameEvent, which reports one frame on an axis common to all channels. mutex_ guards the state
 * and is free during callbacks, while reportMutex_ is held for a whole report and is taken first
 * where both are needed. init has to precede a start.
 */
#include "playback.h"

#include <algorithm>
#include <chrono>

#include "world.h"

namespace sim {

Playback::~Playback() {
  shutdown();
}

int32_t Playback::init(const PlayInitRecord *record) {
  if (record == nullptr || record->size != 20) {
    return -1;
  }
  stopFrames();
  std::lock_guard lock(mutex_);
  positionCb_ = record->position;
  statusCb_ = record->status;
  // These copies outlive exit() and shutdown(), which clear only the callbacks in use.
  lastPositionCb_ = record->position;
  lastStatusCb_ = record->status;
  initialised_ = true;
  return 0;
}

void Playback::setGuiRect(const int16_t *rect) {
  std::lock_guard lock(mutex_);
  // Null leaves the rectangle set before as it is.
  if (rect != nullptr) {
    for (int i = 0; i < 4; ++i) {
      rect_[i] = rect[i];
    }
    hasRect_ = true;
  }
}

bool Playback::guiRect(int16_t rect[4]) const {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < 4; ++i) {
    rect[i] = rect_[i];
  }
  return hasRect_;
}

// The handles are checked before the running playback is touched, so an unknown one returns -1 and
// the old run goes on.
int32_t Playback::startMultiple(const VZHANDLE clips[4], const int32_t starts[4],
                                const int32_t ends[4]) {
  Media &media = world().media;
  std::vector<PlayChannel> channels(4);
  int first = -1;
  for (int i = 0; i < 4; ++i) {
    PlayChannel &ch = channels[static_cast<size_t>(i)];
    ch.start = starts[i];
    ch.end = ends[i];
    if (clips[i] == 0) {
      continue;
    }
    const AvRecord *r = media.record(clips[i]);
    if (r == nullptr) {
      return -1;
    }
    ch.record = clips[i];
    ch.clip = r->clip;
    // Channel frames count from the trim-in: a material start of 50 and a trim-in of 5 make
    // channel frame 0 material frame 55.
    ch.materialFirst = r->materialStart + r->trimIn;
    const Clip &clip = media.clips()[static_cast<size_t>(r->clip)];
    ch.length = r->trimmedLength();
    ch.gaps = clip.gaps;
    // The first channel in use sets the common axis: its start and end become those of the run.
    if (first < 0) {
      first = i;
    }
  }
  if (first < 0) {
    return -1;
  }
  stopFrames();
  PlaybackClock *clock = nullptr;
  int64_t period = 0;
  {
    std::lock_guard lock(mutex_);
    if (!initialised_) {
      return -1;
    }
    // Sound is followed only in real time at normal speed.
    clock = realtime_ && speed_ == 1.0 ? clock_ : nullptr;
    period = periodNs_;
  }
  // Outside the lock: the clock may take a while to find the run's sound.
  const bool follow = clock != nullptr && clock->runStarts(channels, starts[first], period);
  {
    std::lock_guard lock(mutex_);
    followClock_ = follow;
    channels_ = std::move(channels);
    start_ = starts[first];
    end_ = ends[first];
    k_ = 0;
    // -1 means that no frame of this run has been reported yet.
    position_ = -1;
    pausedAt_ = -1;
    running_ = true;
    ++runs_;
  }
  // Called with the lock released, as it takes mutex_ itself.
  scheduleNext();
  return 0;
}

void Playback::scheduleNext() {
  std::unique_lock lock(mutex_);
  if (!running_) {
    return;
  }
  if (realtime_) {
    // The thread loops over the frames by itself, so one call a run is enough here.
    if (!thread_.joinable()) {
      stopThread_ = false;
      const uint64_t generation = ++generation_;
      thread_ = std::thread([this, generation] { threadMain(generation); });
    }
    return;
  }
  Clock &clock = world().clock;
  // Reckoned from the start of the run, not from the previous event, so delays do not add up: with
  // a period of 40 ms, frame 3 is due 120 ms after the start.
  const int64_t at = k_ == 0 ? clock.nowNs() : startNs_ + static_cast<int64_t>(k_) * periodNs_;
  if (k_ == 0) {
    startNs_ = at;
  }
  eventPending_ = true;
  // The event takes mutex_ too, so it is not held while the clock is called.
  lock.unlock();
  const uint64_t id = clock.schedule(at, [this] {
    {
      std::lock_guard l(mutex_);
      eventPending_ = false;
    }
    // Each event orders the next one, and the chain ends when frameEvent returns false.
    if (frameEvent()) {
      scheduleNext();
    }
  });
  lock.lock();
  eventId_ = id;
}

int32_t Playback::reportedPosition() const {
  // Waits for a report under way, so the position returned is one whose callbacks have finished.
  std::lock_guard report(reportMutex_);
  return position_.load();
}

void Playback::holdFrames(bool on) {
  if (on) {
    // Getting this lock means the current report is over, so no callback is still running when the
    // hold takes effect.
    std::lock_guard report(reportMutex_);
    std::lock_guard lock(mutex_);
    held_ = true;
    return;
  }
  {
    // Takes only mutex_: a frame being held waits inside frameEvent with reportMutex_ locked, and
    // asking for that here would block for good.
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  wake_.notify_all();
}

bool Playback::framesHeld() const {
  std::lock_guard lock(mutex_);
  return held_;
}

bool Playback::frameEvent() {
  std::lock_guard report(reportMutex_);
  PlayPositionCallback positionCb = nullptr;
  PlayStatusCallback statusCb = nullptr;
  int32_t reported = 0;
  bool ended = false;
  std::vector<uint32_t> cameraEnds;
  bool problem = false;
  uint32_t problemStatus = 0;
  uint32_t endKind = 1;
  {
    std::unique_lock lock(mutex_);
    // A stopped run also ends the wait, or stopFrames would wait forever for a thread that is
    // being held.
    wake_.wait(lock, [this] { return !held_ || !running_; });
    if (!running_) {
      return false;
    }
    positionCb = positionCb_;
    statusCb = statusCb_;
    reported = start_ + k_;
    // The end is inclusive: a run 100..104 reports five positions, and the sixth call reports the
    // end instead.
    if (reported > end_) {
      running_ = false;
      ended = true;
      endKind = endKind_;
    } else {
      for (size_t c = 0; c < channels_.size(); ++c) {
        const PlayChannel &ch = channels_[c];
        // Channels may start elsewhere than the common axis: with starts of 100 and 40, k_ = 5 is
        // position 105 and channel frame 45.
        const int32_t f = ch.start + k_;
        // Only the step from picture to no picture counts, so a gap is reported once, at its first
        // frame. k_ > 0 keeps the frame before the run out of the comparison.
        if (ch.record != 0 && k_ > 0 && ch.hasPicture(f - 1) && !ch.hasPicture(f)) {
          // The channel sits in the top two bits, the field number in the other 30. Channel 2 at
          // position 105 gives 0x800000D2.
          cameraEnds.push_back(static_cast<uint32_t>(c) << 30 |
                               (static_cast<uint32_t>(2 * reported) & 0x3FFFFFFFu));
        }
      }
      auto p = problems_.find(reported);
      if (p != problems_.end()) {
        problem = true;
        problemStatus = p->second;
      }
      position_ = reported;
      ++k_;
      ++framesReported_;
    }
  }
  if (ended) {
    endClockRun();
    if (statusCb != nullptr) {
      statusCb(endKind, 0);
    }
    return false;
  }
  // The order is fixed: the position, then cameras that lost their picture, then an injected
  // problem.
  if (positionCb != nullptr) {
    positionCb(reported);
  }
  if (statusCb != nullptr) {
    for (uint32_t v : cameraEnds) {
      statusCb(7, v);
    }
    if (problem) {
      statusCb(8, problemStatus);
    }
  }
  return true;
}

void Playback::threadMain(uint64_t generation) {
  using SteadyClock = std::chrono::steady_clock;
  auto t0 = SteadyClock::now();
  double period = 0;
  PlaybackClock *clock = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Read once, so a new frame period takes effect with the next thread, not in this run.
    period = static_cast<double>(periodNs_) / speed_;
    clock = followClock_ ? clock_ : nullptr;
  }
  // Reads shared state, so it is evaluated only with mutex_ held.
  const auto stopping = [&] { return stopThread_ || generation != generation_; };
  int64_t k = 0;
  for (;;) {
    const auto dueNs = static_cast<int64_t>(static_cast<double>(k) * period);
    // Following the sound: frame k is due when the sound of its start plays. The clock is
    // read again after each short wait, as it runs at its own pace.
    while (clock != nullptr) {
      const int64_t played = clock->playedNs();
      if (played < 0) {
        // The sound has failed: the machine's clock from here on, frame k due now.
        t0 = SteadyClock::now() - std::chrono::nanoseconds(dueNs);
        // Clears only the thread's own pointer. endClockRun still tells the clock that the run is
        // over.
        clock = nullptr;
        break;
      }
      if (played >= dueNs) {
        break;
      }
      const auto wait = std::min<int64_t>(dueNs - played, 5'000'000);
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, std::chrono::nanoseconds(wait), stopping)) {
        return;
      }
    }
    {
      std::unique_lock lock(mutex_);
      if (clock == nullptr) {
        // Returns early when the thread is to stop, so the state is tested again below.
        wake_.wait_until(lock, t0 + std::chrono::nanoseconds(dueNs), stopping);
      }
      if (stopping() || !running_) {
        return;
      }
    }
    if (!frameEvent()) {
      return;
    }
    if (clock != nullptr) {
      clock->frameReported(k);
    }
    ++k;
  }
}

void Playback::endClockRun() {
  PlaybackClock *clock = nullptr;
  {
    std::lock_guard lock(mutex_);
    clock = followClock_ ? clock_ : nullptr;
    // Cleared under the lock, so the clock hears of the end once, whether the run plays out or is
    // stopped.
    followClock_ = false;
  }
  if (clock != nullptr) {
    clock->runEnds();
  }
}

void Playback::setClock(PlaybackClock *clock) {
  // Comes before the exchange, so the old clock is the one told that its run ends.
  stopFrames();
  std::lock_guard lock(mutex_);
  clock_ = clock;
}

void Playback::stopFrames() {
  std::thread thread;
  uint64_t eventId = 0;
  bool pending = false;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    stopThread_ = true;
    // Taken out under the lock but joined without it, as the thread needs mutex_ to finish.
    // thread_ is then empty, and the next run can start a new one.
    thread = std::move(thread_);
    pending = eventPending_;
    eventId = eventId_;
    eventPending_ = false;
  }
  wake_.notify_all();
  if (thread.joinable()) {
    thread.join();
  }
  if (pending) {
    world().clock.cancel(eventId);
  }
  // Follows the join, so the clock gets no frameReported from the thread after runEnds.
  endClockRun();
}

int32_t Playback::pause() {
  stopFrames();
  // Read after the stop, when the position no longer moves. It is -1 if no frame was reported.
  pausedAt_ = position_.load();
  return position_.load();
}

int32_t Playback::stop() {
  stopFrames();
  return 0;
}

int32_t Playback::exit() {
  stopFrames();
  std::lock_guard lock(mutex_);
  initialised_ = false;
  positionCb_ = nullptr;
  statusCb_ = nullptr;
  return 0;
}

void Playback::setFramePeriodNs(int64_t ns) {
  std::lock_guard lock(mutex_);
  if (ns > 0) {
    periodNs_ = ns;
  }
}

void Playback::setRealtime(bool on, double speed) {
  // The way of driving frames is chosen when a run starts, so a change ends the current run.
  stopFrames();
  std::lock_guard lock(mutex_);
  realtime_ = on;
  speed_ = speed > 0 ? speed : 1.0;
}

void Playback::injectProblem(int32_t frame, uint32_t status) {
  std::lock_guard lock(mutex_);
  // The frame is a position on the common axis. A second status for the same frame replaces the
  // first, and a new run does not clear them.
  problems_[frame] = status;
}

bool Playback::initialised() const {
  std::lock_guard lock(mutex_);
  return initialised_;
}

bool Playback::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool Playback::cameraHasPicture(int camera) const {
  std::lock_guard lock(mutex_);
  if (camera < 0 || static_cast<size_t>(camera) >= channels_.size()) {
    return false;
  }
  const PlayChannel &ch = channels_[static_cast<size_t>(camera)];
  const int32_t pos = position_.load();
  // Before the first report the start of the run stands in for the position, so the answer is for
  // the channel's first frame.
  const int32_t common = pos < 0 ? start_ : pos;
  return ch.hasPicture(ch.start + (common - start_));
}

PlayPositionCallback Playback::lastPositionCallback() const {
  std::lock_guard lock(mutex_);
  return lastPositionCb_;
}

PlayStatusCallback Playback::lastStatusCallback() const {
  std::lock_guard lock(mutex_);
  return lastStatusCb_;
}

int32_t Playback::startFrame() const {
  std::lock_guard lock(mutex_);
  return start_;
}

int Playback::channelClip(int channel) const {
  std::lock_guard lock(mutex_);
  if (channel < 0 || static_cast<size_t>(channel) >= channels_.size()) {
    return -1;
  }
  const PlayChannel &ch = channels_[static_cast<size_t>(channel)];
  // An empty channel gives -1, just like a channel number out of range.
  return ch.record != 0 ? ch.clip : -1;
}

std::vector<PlayChannel> Playback::channels() const {
  std::lock_guard lock(mutex_);
  return channels_;
}

void Playback::shutdown() {
  // The thread uses this object's members, so it must have ended before the destructor goes on.
  stopFrames();
  std::lock_guard lock(mutex_);
  initialised_ = false;
  positionCb_ = nullptr;
  statusCb_ = nullptr;
}

} // namespace sim
