#include "live_sound.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media/sound.h"
#include "world/world.h"

namespace live {

namespace {

constexpr int kRate = sim::Sound::kRate;
constexpr int64_t kAhead = kRate / 2;       // decoded ahead of the device: half a second
constexpr int64_t kPiece = kRate / 20;      // decoded at a time: 50 ms
constexpr int64_t kSwitchLead = kRate / 10; // a new camera's sound starts 100 ms on
// A device that has not asked for sound for this long has stopped.
constexpr auto kDeviceSilent = std::chrono::milliseconds(500);

std::string clipFile(int clip) {
  const std::vector<sim::Clip> &clips = sim::world().media.clips();
  if (clip < 0 || static_cast<size_t>(clip) >= clips.size()) {
    return {};
  }
  const sim::ClipSpec &d = clips[static_cast<size_t>(clip)].desc;
  return d.media.empty() ? d.dv : d.media;
}

} // namespace

SoundSource liveSoundSource(const std::vector<sim::PlayChannel> &channels, Listen listen,
                            int currentCamera) {
  // The scene's sound is the master's: what the result will have under the whole scene.
  const int camera = listen == Listen::Current && currentCamera >= 0 ? currentCamera : 0;
  if (static_cast<size_t>(camera) >= channels.size()) {
    return {};
  }
  const sim::PlayChannel &ch = channels[static_cast<size_t>(camera)];
  if (ch.record == 0) {
    return {};
  }
  return {clipFile(ch.clip),
          sim::soundFramesOfVideo(ch.materialFirst + ch.start, sim::world().media.ntsc())};
}

LiveSound::~LiveSound() {
  close();
}

bool LiveSound::open(std::string &why) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    why = std::string("no sound: ") + SDL_GetError();
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = kRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &LiveSound::callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // SDL converts to whatever the device takes: the callback always deals in this one format.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    why = std::string("no sound: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  const char *driver = SDL_GetCurrentAudioDriver();
  const bool file =
      driver != nullptr && (std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0);
  // A real device plays a buffer while the next is filled; a file has it the moment it is given.
  latency_ = file ? 0 : have.samples;
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
    lastCallback_ = Steady::now();
    figures_.playing = true;
  }
  reader_ = std::thread([this] { readerMain(); });
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void LiveSound::close() {
  if (device_ == 0) {
    return;
  }
  SDL_CloseAudioDevice(device_); // waits for a callback under way
  device_ = 0;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    running_ = false;
  }
  wake_.notify_all();
  if (reader_.joinable()) {
    reader_.join();
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void LiveSound::callback(void *self, uint8_t *stream, int bytes) {
  static_cast<LiveSound *>(self)->fill(reinterpret_cast<float *>(stream),
                                       bytes / static_cast<int>(2 * sizeof(float)));
}

void LiveSound::fill(float *out, int frames) {
  std::lock_guard lock(mutex_);
  deviceBefore_ += deviceCount_;
  deviceCount_ = frames;
  runBefore_ += runCount_;
  runCount_ = 0;
  lastCallback_ = Steady::now();
  int64_t take = 0;
  if (running_) {
    take = std::min<int64_t>({frames, static_cast<int64_t>(ring_.size() / 2),
                              std::max<int64_t>(0, allowed_ - ringStart_)});
    std::copy_n(ring_.begin(), take * 2, out);
    ring_.erase(ring_.begin(), ring_.begin() + take * 2);
    ringStart_ += take;
    runCount_ = take;
    // Once the run's sound has begun, a device that finds none decoded plays a gap.
    if (take < frames && runHeard_) {
      ++figures_.underruns;
    }
    runHeard_ = runHeard_ || take > 0;
    wake_.notify_all();
  }
  std::fill(out + take * 2, out + static_cast<int64_t>(frames) * 2, 0.0f);
}

int64_t LiveSound::interpolated(int64_t before, int64_t count, Steady::time_point now) const {
  const int64_t since =
      std::chrono::duration_cast<std::chrono::microseconds>(now - lastCallback_).count();
  return std::max<int64_t>(0, before + std::min(count, since * kRate / 1'000'000) - latency_);
}

int64_t LiveSound::devicePosition() {
  std::lock_guard lock(mutex_);
  return interpolated(deviceBefore_, deviceCount_, Steady::now());
}

int64_t LiveSound::runPosition() {
  std::lock_guard lock(mutex_);
  if (!running_ || !runHeard_) {
    return -1;
  }
  return interpolated(runBefore_, runCount_, Steady::now());
}

void LiveSound::notePicture(int32_t offset, int64_t periodNs) {
  std::lock_guard lock(mutex_);
  if (!running_ || !runHeard_ || offset < 1) {
    return; // the run's first picture waits for its sound to begin
  }
  const int64_t played = interpolated(runBefore_, runCount_, Steady::now());
  const int64_t lagUs = played * 1'000'000 / kRate - offset * periodNs / 1000;
  figures_.worstLagUs = std::max(figures_.worstLagUs, std::abs(lagUs));
}

SoundFigures LiveSound::figures() {
  std::lock_guard lock(mutex_);
  return figures_;
}

bool LiveSound::hasSound(const std::string &path) {
  if (path.empty()) {
    return false;
  }
  auto known = hasSound_.find(path);
  if (known == hasSound_.end()) {
    sim::SoundReader probe;
    std::string problem;
    known = hasSound_.emplace(path, probe.open(path, 0, problem) && probe.channels() > 0).first;
  }
  return known->second;
}

bool LiveSound::runStarts(const std::vector<sim::PlayChannel> &channels, int32_t,
                          int64_t periodNs) {
  if (device_ == 0) {
    return false;
  }
  // Whether the run has any sound to follow: its master's, or any camera's it may switch to.
  bool any = false;
  for (size_t c = 0; c < channels.size() && !any; ++c) {
    if (listen_ == Listen::Current || c == 0) {
      any = channels[c].record != 0 && hasSound(clipFile(channels[c].clip));
    }
  }
  std::lock_guard lock(mutex_);
  if (failed_ || !any) {
    running_ = false;
    return false;
  }
  channels_ = channels;
  running_ = true;
  ring_.clear();
  ringStart_ = 0;
  runBefore_ = runCount_ = 0;
  runHeard_ = false;
  allowed_ = 0;
  periodNs_ = periodNs;
  switchTo(liveSoundSource(channels_, listen_, camera_), 0);
  return true;
}

void LiveSound::frameReported(int64_t k) {
  // The sound of the frame reported and of the two after it: enough that the next frames'
  // sound is there when they fall due, and no more.
  std::lock_guard lock(mutex_);
  allowed_ = (k + 3) * periodNs_ * kRate / 1'000'000'000;
}

void LiveSound::runEnds() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    ring_.clear();
  }
  wake_.notify_all();
}

int64_t LiveSound::playedNs() {
  std::lock_guard lock(mutex_);
  const auto now = Steady::now();
  if (!failed_ && running_ && now - lastCallback_ > kDeviceSilent) {
    failed_ = true;
    std::fprintf(stderr, "kvhost live: the sound device stopped; the session goes on silent\n");
  }
  if (failed_ || !running_) {
    return -1;
  }
  if (!runHeard_) {
    return 0;
  }
  return interpolated(runBefore_, runCount_, now) * 1'000'000'000 / kRate;
}

void LiveSound::follow(int camera) {
  std::lock_guard lock(mutex_);
  if (camera == camera_) {
    return;
  }
  camera_ = camera;
  if (!running_ || listen_ != Listen::Current) {
    return;
  }
  const SoundSource source = liveSoundSource(channels_, listen_, camera_);
  if (!(source == want_)) {
    const int64_t ringEnd = ringStart_ + static_cast<int64_t>(ring_.size() / 2);
    switchTo(source, std::min(ringEnd, ringStart_ + kSwitchLead));
  }
}

void LiveSound::switchTo(const SoundSource &source, int64_t at) {
  want_ = source;
  wantFrom_ = at;
  ++wantGen_;
  const auto keep = static_cast<size_t>(std::max<int64_t>(0, at - ringStart_) * 2);
  if (ring_.size() > keep) {
    ring_.resize(keep);
  }
  readAt_ = at;
  wake_.notify_all();
}

void LiveSound::readerMain() {
  std::unique_ptr<sim::SoundReader> reader;
  int channels = 0;
  std::vector<float> piece;
  std::vector<float> stereo;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] {
      return stop_ || (running_ &&
                       (wantGen_ != haveGen_ || static_cast<int64_t>(ring_.size() / 2) < kAhead));
    });
    if (stop_) {
      return;
    }
    if (wantGen_ != haveGen_) {
      const uint64_t gen = wantGen_;
      const SoundSource source = want_;
      const int64_t from = wantFrom_;
      lock.unlock();
      auto opened = std::make_unique<sim::SoundReader>();
      std::string problem;
      if (!source.path.empty() && !opened->open(source.path, source.first + from, problem)) {
        // Silence in its place: the pictures go on with the device's clock.
        std::fprintf(stderr, "kvhost live: no sound: %s\n", problem.c_str());
        opened.reset();
      }
      lock.lock();
      if (gen == wantGen_) {
        reader = std::move(opened);
        channels = reader != nullptr ? reader->channels() : 0;
        haveGen_ = gen;
      }
      continue;
    }
    const uint64_t gen = haveGen_;
    lock.unlock();
    piece.clear();
    const int64_t got = channels > 0 ? reader->read(kPiece, piece) : 0;
    // After the sound's end (or without any) silence: the device's clock goes on.
    stereo.assign(static_cast<size_t>(kPiece) * 2, 0.0f);
    for (int64_t i = 0; i < got; ++i) {
      const size_t at = static_cast<size_t>(i * channels);
      stereo[static_cast<size_t>(i) * 2] = piece[at];
      stereo[static_cast<size_t>(i) * 2 + 1] = piece[at + (channels > 1 ? 1 : 0)];
    }
    lock.lock();
    if (gen == wantGen_ && running_) {
      ring_.insert(ring_.end(), stereo.begin(), stereo.end());
      readAt_ += kPiece;
    }
  }
}

} // namespace live
