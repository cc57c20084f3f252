// The live window's sound: the scene's sound (or the current camera's) from the position shown,
// through SDL2's audio, and the clock the engine's frames follow while it plays, so that the
// pictures keep to the sound whatever pace the device keeps.
//
// Threads: the host's thread (open, close, follow, the figures), the thread that starts and
// stops runs (runStarts, runEnds: the operator's), the engine's (playedNs), SDL's audio thread
// (the device's callback) and the sound's own reader, which decodes ahead of the device. One
// mutex guards what they share; the reader decodes outside it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "world/playback.h"

namespace live {

enum class Listen { Master, Current };

// Where a run's sound comes from: a file and the sample frame (48 kHz) of its sound that goes
// with the run's first frame. An empty path is silence.
struct SoundSource {
  std::string path;
  int64_t first = 0;
  bool operator==(const SoundSource &o) const { return path == o.path && first == o.first; }
};

// The sound the live window plays for a run: the scene's sound, that is the master's (camera
// 1), or with Listen::Current the current camera's (0..3). The one place that chooses it.
SoundSource liveSoundSource(const std::vector<sim::PlayChannel> &channels, Listen listen,
                            int currentCamera);

// What the sound measured, for the person and the benchmark.
struct SoundFigures {
  bool playing = false;   // a device played the session's sound
  int underruns = 0;      // times the device found no sound decoded while a run played
  int64_t worstLagUs = 0; // the most the sound was ahead of the picture on screen
};

class LiveSound : public sim::PlaybackClock {
public:
  explicit LiveSound(Listen listen) : listen_(listen) {}
  ~LiveSound() override;
  LiveSound(const LiveSound &) = delete;
  LiveSound &operator=(const LiveSound &) = delete;

  // Opens the default audio device; false and why when there is none or it fails (the
  // session then goes on silent).
  bool open(std::string &why);
  void close();
  bool isOpen() const { return device_ != 0; }

  // The current camera as the window sees it (0..3, -1 = none): with Listen::Current a run
  // switches to its sound.
  void follow(int camera);
  // The sample frame the device plays now (counted from its opening), and the run's sound
  // played so far in sample frames; -1 when no run's sound plays.
  int64_t devicePosition();
  int64_t runPosition();
  // A picture of frame `offset` (frames since the run's first) shows now: how far the sound
  // is ahead of it goes into the figures.
  void notePicture(int32_t offset, int64_t periodNs);
  SoundFigures figures();

  // ---- the engine's clock ----
  bool runStarts(const std::vector<sim::PlayChannel> &channels, int32_t first,
                 int64_t periodNs) override;
  void frameReported(int64_t k) override;
  void runEnds() override;
  int64_t playedNs() override;

private:
  using Steady = std::chrono::steady_clock;
  static void callback(void *self, uint8_t *stream, int bytes);
  void fill(float *out, int frames); // SDL's audio thread
  void readerMain();
  bool hasSound(const std::string &path);               // under mutex_
  void switchTo(const SoundSource &source, int64_t at); // under mutex_
  int64_t interpolated(int64_t before, int64_t count, Steady::time_point now) const;

  const Listen listen_;
  uint32_t device_ = 0;
  int latency_ = 0; // sample frames between the callback and the loudspeaker, estimated

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread reader_;
  std::map<std::string, bool> hasSound_;

  // The run and its sound: ring_ holds run sample frames [ringStart_, ringStart_ + size/2)
  // as stereo pairs, the device takes them from the front.
  bool running_ = false;
  std::vector<sim::PlayChannel> channels_;
  int camera_ = -1;
  SoundSource want_;     // what the reader is to read, from run frame wantFrom_
  int64_t wantFrom_ = 0; // run sample frame
  uint64_t wantGen_ = 0; // changes with every new source
  uint64_t haveGen_ = 0; // the source the reader reads now
  int64_t readAt_ = 0;   // the next run sample frame the reader appends
  std::deque<float> ring_;
  int64_t ringStart_ = 0;
  // The device's progress: sample frames before its latest callback, the frames of the run in
  // it, and when it came.
  int64_t deviceBefore_ = 0, deviceCount_ = 0;
  int64_t runBefore_ = 0, runCount_ = 0;
  int64_t periodNs_ = 40'000'000;
  int64_t allowed_ = 0;   // run sample frames the device may play: up to the frames reported
  bool runHeard_ = false; // the run's sound has reached the device
  Steady::time_point lastCallback_;
  bool failed_ = false;
  SoundFigures figures_;
};

} // namespace live
