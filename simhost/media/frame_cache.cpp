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
}

void FrameCache::setReadAhead(bool on, int threads) {
  std::unique_lock lock(mutex_);
  if (on == thread_.joinable()) {
    return;
  }
  if (on) {
    {
      std::lock_guard decoding(decoderMutex_);
      footage_->decodeOnThreads(std::max(1, threads));
    }
    stop_ = false;
    thread_ = std::thread(&FrameCache::readAheadMain, this);
    return;
  }
  stop_ = true;
  changed_.notify_all();
  lock.unlock();
  thread_.join();
  std::lock_guard decoding(decoderMutex_);
  footage_->decodeOnOneThread(false);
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

// Makes room by dropping a frame behind the one asked for last (the oldest used), else the
// one used longest ago.
void FrameCache::keep(int32_t frame, Frame pixels) {
  ++decodes_;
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
  if (asked_ != frame) { // pixels are read one by one: wake the read-ahead once a frame
    asked_ = frame;
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return decoding_ != frame || stop_; });
  if (Slot *s = find(frame)) {
    s->used = ++useClock_;
    return s->pixels;
  }
  lock.unlock();
  Frame pixels = decodeFrame(frame);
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
    decoding_ = next;
    lock.unlock();
    Frame pixels = decodeFrame(next);
    lock.lock();
    keep(next, std::move(pixels));
    decoding_ = -1;
    changed_.notify_all();
  }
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
