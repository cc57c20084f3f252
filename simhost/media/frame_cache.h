// The decoded frames of one footage clip: a bounded cache in front of its decoder, with
// read-ahead of the frames after the one asked for, so that playback finds them decoded. In
// real-time mode the read-ahead runs on a thread of its own, so that whoever asks (the
// operator's preview, the engine's frame) does not wait for the decoder.
//
// Threads:
// - Whoever draws asks (get, ready, newestBefore): the host's thread, in the operator's
//   preview or a live window's picture (live/live_user.h). Without read-ahead it decodes
//   there. The engine's thread never asks.
// - With read-ahead (real-time mode) each clip's cache has one read-ahead thread of its own,
//   started and joined by setReadAhead on the host's thread. It touches only this cache: its
//   slots under mutex_, the decoder under decoderMutex_ (one decode at a time; a get that must
//   decode waits for it). The decoder then runs on one thread (Footage::decodeOnOneThread):
//   frame threads of every clip would only compete for the same processors.
// - The read-ahead's thread runs at a lower priority than the window's and the engine's (nice
//   10 for that thread alone on Linux, below normal on Windows): it holds decoded frames for
//   the moments it waits, they have nothing to fall back on. Four clips' decoders take about
//   two thirds of two processors in the 32-bit build; at the same priority they would make
//   the window late for a picture of playback and the frame would be dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "footage.h"

namespace sim {

class FrameCache {
public:
  // width() × lines() YUVA pixels of one frame; null = the frame did not decode.
  using Frame = std::shared_ptr<const std::vector<uint32_t>>;

  static constexpr size_t kCapacity = 18;   // frames held at most (about 30 MB in PAL)
  static constexpr int32_t kReadAhead = 12; // frames decoded ahead of the one asked for

  explicit FrameCache(std::unique_ptr<Footage> footage);
  ~FrameCache();
  FrameCache(const FrameCache &) = delete;
  FrameCache &operator=(const FrameCache &) = delete;

  const Footage &footage() const { return *footage_; }
  // Frame `frame` of the footage, from the cache or decoded now (waiting for the read-ahead if
  // it is decoding that very frame); null for a frame that did not decode or lies outside the
  // footage. Asks the read-ahead for the frames after it.
  Frame get(int32_t frame);
  // Whether get(frame) would find it decoded now, without decoding anything; when not, the
  // read-ahead is sent to decode it (and the frames after it) on its own thread.
  bool ready(int32_t frame);
  // The newest frame decoded and held before `frame`, null = none: what a window playing in
  // real time shows while the read-ahead has not caught up, rather than decode on its thread.
  Frame newestBefore(int32_t frame);
  // On: the read-ahead decodes on its own thread (started with the first frame asked for,
  // ended by release()). Off (the default): nothing is decoded before it is asked for, and
  // every decode happens on the caller's thread.
  // `threads`: the decoder's threads while it reads ahead (one unless processors are spare).
  void setReadAhead(bool on, int threads = 1);

  // Drops every frame held and the decoder's memory, for a clip that no channel shows now; the
  // next get() or ready() decodes again from the frame's key frame. Frames handed out stay
  // valid for those who hold them.
  void release();

  // Frames of the footage that could not be decoded so far (shown black).
  int32_t undecodable() const;
  // What the cache did, for tests: frames decoded so far, frames held now.
  size_t decodes() const;
  size_t held() const;

private:
  struct Slot {
    int32_t frame = -1;
    Frame pixels;
    uint64_t used = 0;
  };
  Frame decodeFrame(int32_t frame);                            // the decoder, under decoderMutex_
  Slot *find(int32_t frame);                                   // under mutex_
  Frame samePicture(int32_t frame) const;                      // under mutex_
  void keep(int32_t frame, Frame pixels, bool decoded = true); // under mutex_
  void recycle(Frame pixels);                                  // under mutex_
  void readAheadMain();
  void startThread(); // under mutex_
  void stopThread();

  std::unique_ptr<Footage> footage_;
  mutable std::mutex decoderMutex_; // one decode at a time
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  static constexpr size_t kSpare = 2; // buffers of dropped frames kept for the next decodes
  std::vector<std::shared_ptr<std::vector<uint32_t>>> spare_;
  uint64_t useClock_ = 0;
  size_t decodes_ = 0;
  int32_t asked_ = -2;     // the frame asked for last; -2 = none (-1: ready(0) was asked)
  int32_t decoding_ = -1;  // the frame the read-ahead decodes now, -1 = none
  bool readAhead_ = false; // decode ahead on a thread of its own while in use
  bool stop_ = false;
  bool joining_ = false; // the thread is being stopped
  std::thread thread_;
};

} // namespace sim
