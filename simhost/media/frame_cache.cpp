#include "frame_cache.h"

#include <algorithm>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace sim {

namespace {

// The read-ahead gives way to the threads that show and report the frames (a live window, the
// engine): it holds decoded frames for the moments it waits, they have nothing to fall back on.
void yieldToPlayback() {
#ifdef __linux__
  // The nice value of this thread alone.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#elif defined(_WIN32)
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
}

} // namespace

FrameCache::FrameCache(std::unique_ptr<Footage> footage) : footage_(std::move(footage)) {
  slots_.reserve(kCapacity);
}

FrameCache::~FrameCache() {
  setReadAhead(false);
  stopThread();
}

// The read-ahead's thread runs only while the clip is in use: it starts with the first frame
// asked for and ends when the cache is released, so that a project of many clips has threads
// for the few that the channels show.
void FrameCache::setReadAhead(bool on, int threads) {
  {
    std::lock_guard lock(mutex_);
    if (readAhead_ == on) {
      return;
    }
    readAhead_ = on;
  }
  if (!on) {
    stopThread();
  }
  std::lock_guard decoding(decoderMutex_);
  footage_->decodeOnThreads(on ? std::max(1, threads) : 0);
}

void FrameCache::startThread() {
  if (readAhead_ && !thread_.joinable() && !joining_) {
    stop_ = false;
    thread_ = std::thread(&FrameCache::readAheadMain, this);
  }
}

void FrameCache::stopThread() {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable() || joining_) {
    return;
  }
  stop_ = true;
  joining_ = true;
  changed_.notify_all();
  lock.unlock();
  thread_.join();
  lock.lock();
  joining_ = false;
}

FrameCache::Frame FrameCache::decodeFrame(int32_t frame) {
  std::shared_ptr<std::vector<uint32_t>> pixels;
  {
    std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      pixels = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (pixels == nullptr) {
    pixels = std::make_shared<std::vector<uint32_t>>(static_cast<size_t>(footage_->width()) *
                                                     static_cast<size_t>(footage_->lines()));
  }
  bool decoded = false;
  {
    std::lock_guard lock(decoderMutex_);
    decoded = footage_->decode(frame, pixels->data());
  }
  if (decoded) {
    return pixels;
  }
  std::lock_guard lock(mutex_);
  spare_.push_back(std::move(pixels));
  return nullptr;
}

// A frame dropped from the cache that nobody holds any more serves the next decode: playback
// decodes into the same few buffers.
void FrameCache::recycle(Frame pixels) {
  if (pixels != nullptr && pixels.use_count() == 1 && spare_.size() < kSpare) {
    spare_.push_back(std::const_pointer_cast<std::vector<uint32_t>>(std::move(pixels)));
  }
}

FrameCache::Slot *FrameCache::find(int32_t frame) {
  for (Slot &s : slots_) {
    if (s.frame == frame) {
      return &s;
    }
  }
  return nullptr;
}

// A frame held that shows the same picture of the file (footage whose camera dropped pictures
// repeats the one before): its pixels serve without decoding them again.
FrameCache::Frame FrameCache::samePicture(int32_t frame) const {
  const int32_t source = footage_->sourceOf(frame);
  for (const Slot &s : slots_) {
    if (s.pixels != nullptr && footage_->sourceOf(s.frame) == source) {
      return s.pixels;
    }
  }
  return nullptr;
}

// Makes room by dropping a frame behind the one asked for last (the oldest used), else the
// one used longest ago.
void FrameCache::keep(int32_t frame, Frame pixels, bool decoded) {
  decodes_ += decoded ? 1 : 0;
  if (find(frame) != nullptr) {
    return;
  }
  Slot *slot = nullptr;
  if (slots_.size() < kCapacity) {
    slot = &slots_.emplace_back();
  } else {
    const auto rank = [this](const Slot &s) {
      const bool ahead = s.frame > asked_ && s.frame <= asked_ + kReadAhead;
      return s.used + (ahead ? useClock_ + 1 : 0);
    };
    slot = &*std::min_element(slots_.begin(), slots_.end(),
                              [&](const Slot &a, const Slot &b) { return rank(a) < rank(b); });
  }
  slot->frame = frame;
  recycle(std::move(slot->pixels));
  slot->pixels = std::move(pixels);
  slot->used = ++useClock_;
}

FrameCache::Frame FrameCache::get(int32_t frame) {
  if (frame < 0 || frame >= footage_->frames()) {
    return nullptr;
  }
  std::unique_lock lock(mutex_);
  startThread();
  if (asked_ != frame) { // pixels are read one by one: wake the read-ahead once a frame
    asked_ = frame;
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return decoding_ != frame || stop_; });
  if (Slot *s = find(frame)) {
    s->used = ++useClock_;
    return s->pixels;
  }
  Frame pixels = samePicture(frame);
  if (pixels != nullptr) {
    keep(frame, pixels, false);
    return pixels;
  }
  lock.unlock();
  pixels = decodeFrame(frame);
  lock.lock();
  keep(frame, pixels);
  return pixels;
}

void FrameCache::readAheadMain() {
  yieldToPlayback();
  std::unique_lock lock(mutex_);
  while (!stop_) {
    int32_t next = -1;
    for (int32_t f = asked_ + 1; asked_ >= -1 && f <= asked_ + kReadAhead && f < footage_->frames();
         ++f) {
      if (find(f) == nullptr) {
        next = f;
        break;
      }
    }
    if (next < 0) {
      changed_.wait(lock);
      continue;
    }
    Frame pixels = samePicture(next);
    if (pixels != nullptr) {
      keep(next, std::move(pixels), false);
      continue;
    }
    decoding_ = next;
    lock.unlock();
    pixels = decodeFrame(next);
    lock.lock();
    keep(next, std::move(pixels));
    decoding_ = -1;
    changed_.notify_all();
  }
}

void FrameCache::release() {
  stopThread();
  {
    std::lock_guard lock(mutex_);
    asked_ = -2;
    slots_.clear();
    spare_.clear();
  }
  std::lock_guard decoding(decoderMutex_);
  footage_->release();
}

int32_t FrameCache::undecodable() const {
  std::lock_guard lock(decoderMutex_);
  return footage_->undecodable();
}

size_t FrameCache::decodes() const {
  std::lock_guard lock(mutex_);
  return decodes_;
}

bool FrameCache::ready(int32_t frame) {
  if (frame < 0 || frame >= footage_->frames()) {
    return true; // get() answers at once
  }
  std::lock_guard lock(mutex_);
  if (find(frame) != nullptr) {
    return true;
  }
  startThread();
  if (decoding_ != frame && asked_ != frame - 1) {
    asked_ = frame - 1; // the read-ahead decodes from the frame after the one asked for
    changed_.notify_all();
  }
  return false;
}

FrameCache::Frame FrameCache::newestBefore(int32_t frame) {
  std::lock_guard lock(mutex_);
  Slot *newest = nullptr;
  for (Slot &s : slots_) {
    if (s.pixels != nullptr && s.frame < frame && (newest == nullptr || s.frame > newest->frame)) {
      newest = &s;
    }
  }
  if (newest == nullptr) {
    return nullptr;
  }
  newest->used = ++useClock_;
  return newest->pixels;
}

size_t FrameCache::held() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

} // namespace sim
