/*
 * Delivers DV frames to the operator's callback, one per frame period counted from the start of
 * the receive. startReceive either schedules a chain of clock events or starts a thread, and both
 * lead to deliver, which picks the status, fills a buffer slot, logs the delivery and calls back.
 * The mutex guards the shared state but is released around the callback, which may call back into
 * this class. Activation must come before a receive, and stopping makes pending work stale through
 * the generation number.
 */
#include "firewire.h"

#include <chrono>
#include <cstring>

#include "world.h"

namespace sim {

namespace {

constexpr int32_t kStatusReceived = 0;
constexpr int32_t kStatusNoSignal = 3;

// The time is scaled from the whole frame count rather than summed period by period, so rounding
// does not build up: 30 NTSC frames take 1.001 s.
int64_t periodTimesNs(uint64_t frames, bool ntsc, double speed) {
  // 40 ms a frame, or 1001/30 ms at NTSC timing.
  double ns = ntsc ? static_cast<double>(frames) * 1001.0e9 / 30000.0
                   : static_cast<double>(frames) * 40.0e6;
  return static_cast<int64_t>(ns / speed);
}

} // namespace

FireWire::~FireWire() {
  // Destroying a std::thread that is still joinable ends the process, so the thread has to be
  // dealt with first.
  shutdown();
}

void FireWire::setCamera(int camera, std::shared_ptr<const dv::Source> source) {
  if (camera < 1 || camera > 4)
    return;
  std::lock_guard lock(mutex_);
  cameras_[camera - 1] = std::move(source);
}

std::shared_ptr<const dv::Source> FireWire::camera(int camera) const {
  if (camera < 1 || camera > 4)
    return nullptr;
  std::lock_guard lock(mutex_);
  return cameras_[camera - 1];
}

void FireWire::connect(int camera) {
  std::lock_guard lock(mutex_);
  connected_ = (camera >= 1 && camera <= 4) ? camera : 0;
}

int FireWire::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

void FireWire::setLatency(uint32_t microseconds) {
  std::lock_guard lock(mutex_);
  latency_ = microseconds;
}

void FireWire::injectStatus(uint64_t index, int32_t status) {
  std::lock_guard lock(mutex_);
  // Entries stay after use, so the same index gets this status in later receives as well.
  injected_[index] = status;
}

void FireWire::setRealtimeSpeed(double speed) {
  std::lock_guard lock(mutex_);
  // arrivalNs divides by the speed in real-time mode, so zero and negative values become 1.
  speed_ = speed > 0 ? speed : 1.0;
}

void FireWire::setBufferSizes(int32_t isocBytes, int32_t rxMultBytes) {
  std::lock_guard lock(mutex_);
  isocSize_ = isocBytes;
  rxMultSize_ = rxMultBytes;
}

bool FireWire::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

bool FireWire::receiving() const {
  std::lock_guard lock(mutex_);
  return receiving_;
}

uint64_t FireWire::framesDelivered() const {
  std::lock_guard lock(mutex_);
  return next_;
}

std::vector<FireWire::Delivery> FireWire::deliveries() const {
  std::lock_guard lock(mutex_);
  return deliveries_;
}

int32_t FireWire::activeIsocBufferSize() const {
  std::lock_guard lock(mutex_);
  return isocSize_;
}

int32_t FireWire::rxBufferMultSize() const {
  std::lock_guard lock(mutex_);
  return rxMultSize_;
}

int32_t FireWire::activateIsoc(void *buffer) {
  std::lock_guard lock(mutex_);
  if (buffer == nullptr || active_) {
    world().recorder.violation(buffer == nullptr ? "fwActivateIsoc without a buffer"
                                                 : "fwActivateIsoc while already active");
    return -1;
  }
  isocBuffer_ = buffer;
  active_ = true;
  world().recorder.acquire("isoc", 1);
  return 0;
}

int32_t FireWire::startReceive(void *buffer, int32_t count, int32_t ntsc,
                               FwReceiveCallback callback) {
  std::unique_lock lock(mutex_);
  if (!active_ || receiving_ || buffer == nullptr || count < 1 || callback == nullptr) {
    world().recorder.violation(
        "fwStartReceive without an active isochronous channel, a buffer or a callback");
    return -1;
  }
  rxBuffer_ = static_cast<uint8_t *>(buffer);
  rxCount_ = count;
  ntsc_ = ntsc != 0;
  callback_ = callback;
  // Kept apart from callback_, which stopReceive clears.
  lastCallback_ = callback;
  receiving_ = true;
  next_ = 0;
  deliveries_.clear();
  ++generation_;
  startNs_ = world().clock.nowNs();
  world().recorder.acquire("receive", 1);
  if (world().clock.realtime()) {
    stopThread_ = false;
    // The new thread blocks on the mutex held here, so it sees nothing before threadId_ is set.
    thread_ = std::thread([this] { receiveThread(); });
    threadId_ = thread_.get_id();
  } else {
    scheduleNext();
  }
  return 0;
}

int64_t FireWire::arrivalNs(uint64_t index) const {
  // Frame 0 arrives one full period after the start, hence index + 1: at 40 ms a frame, index 2 is
  // due at 120 ms.
  return startNs_ + periodTimesNs(index + 1, ntsc_, world().clock.realtime() ? speed_ : 1.0);
}

void FireWire::scheduleNext() {
  const uint64_t index = next_;
  const uint64_t generation = generation_;
  // The event checks the generation twice. Before delivery it drops work of a receive that has
  // ended; afterwards it notices that the callback stopped or restarted the receive, since a
  // restart has scheduled its own chain and a second one must not run beside it.
  event_ = world().clock.schedule(arrivalNs(index), [this, index, generation] {
    {
      std::lock_guard lock(mutex_);
      if (!receiving_ || generation != generation_ || index != next_)
        return;
    }
    deliver(index);
    std::lock_guard lock(mutex_);
    if (receiving_ && generation == generation_)
      scheduleNext();
  });
}

void FireWire::deliver(uint64_t index) {
  FwReceiveCallback callback;
  const uint8_t *frame = nullptr;
  std::vector<uint8_t> spare;
  int32_t status = kStatusReceived;
  Delivery delivery{};
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock, because stopReceive may clear the member while the callback runs.
    callback = callback_;
    // Moved on before the callback, so framesDelivered called from inside it already counts this
    // frame.
    next_ = index + 1;
    delivery.index = index;
    delivery.camera = connected_;
    // An injected status wins over a missing signal. The connected camera is looked up for each
    // frame, so a switch takes effect at the next one.
    auto injected = injected_.find(index);
    std::shared_ptr<const dv::Source> source = connected_ != 0 ? cameras_[connected_ - 1] : nullptr;
    if (injected != injected_.end())
      status = injected->second;
    else if (source == nullptr)
      status = kStatusNoSignal;
    if (status == kStatusReceived) {
      // The frame lands in its slot of the operator's receive buffer.
      const size_t size = dv::frameSize(source->ntsc());
      uint8_t *slot = nullptr;
      // Slots are reused in turn: with 4 slots of 144000 bytes, index 5 lands at byte 144000. A
      // frame larger than a slot goes to a spare buffer, which lives only until the callback
      // returns.
      if (size <= static_cast<size_t>(rxMultSize_)) {
        slot = rxBuffer_ +
               (index % static_cast<uint64_t>(rxCount_)) * static_cast<size_t>(rxMultSize_);
      } else {
        spare.resize(size);
        slot = spare.data();
      }
      source->frame(index, slot);
      frame = slot;
      currentCounter_ = world().clock.counter();
      currentLatency_ = latency_;
      delivery.counter = currentCounter_;
      delivery.latency = currentLatency_;
    }
    delivery.status = status;
    delivery.atNs = world().clock.nowNs();
    deliveries_.push_back(delivery);
    inCallback_ = true;
    callbackThread_ = std::this_thread::get_id();
  }
  // Called without the lock, because the operator may ask for timing data or stop the receive from
  // here, and both lock the mutex.
  callback(frame, 0, status);
  std::lock_guard lock(mutex_);
  inCallback_ = false;
}

void FireWire::receiveThread() {
  std::unique_lock lock(mutex_);
  while (!stopThread_) {
    // Due times count from the start of the receive, so a slow callback does not shift later
    // frames; overdue ones follow without waiting.
    const int64_t due = arrivalNs(next_);
    const int64_t now = world().clock.nowNs();
    if (now < due) {
      // Waiting releases the lock and can end early, on a stop or spuriously, so the loop checks
      // the flag and the time again.
      wake_.wait_for(lock, std::chrono::nanoseconds(due - now));
      continue;
    }
    const uint64_t index = next_;
    lock.unlock();
    deliver(index);
    lock.lock();
  }
}

int32_t FireWire::receiveTimingData(uint64_t *counter, uint32_t *latency) {
  std::lock_guard lock(mutex_);
  // Timing data exists only during a callback and on its own thread; otherwise the outputs stay
  // untouched.
  if (!inCallback_ || callbackThread_ != std::this_thread::get_id() || counter == nullptr ||
      latency == nullptr)
    return -1;
  *counter = currentCounter_;
  *latency = currentLatency_;
  return 0;
}

// Enters and returns with the lock held, but may release it in between to join.
void FireWire::stopThread(std::unique_lock<std::mutex> &lock) {
  if (!thread_.joinable())
    return;
  if (std::this_thread::get_id() == threadId_) {
    // Asked from inside the callback: the thread ends after the callback returns.
    stopThread_ = true;
    thread_.detach();
    return;
  }
  stopThread_ = true;
  wake_.notify_all();
  // Moved out before unlocking, so another caller finds no joinable thread and does not join it
  // twice.
  std::thread ending = std::move(thread_);
  // The thread needs this mutex to finish its delivery and leave its loop; joining with it held
  // would deadlock.
  lock.unlock();
  ending.join();
  lock.lock();
}

int32_t FireWire::stopReceive() {
  std::unique_lock lock(mutex_);
  if (!receiving_)
    return -1;
  // Cleared first, so a second stop arriving while the lock is released for the join returns -1.
  receiving_ = false;
  ++generation_;
  if (event_ != 0)
    world().clock.cancel(event_);
  event_ = 0;
  stopThread(lock);
  // Cleared only after the join, because a delivery under way may still read the buffer and the
  // callback.
  rxBuffer_ = nullptr;
  callback_ = nullptr;
  world().recorder.release("receive", 1);
  return 0;
}

int32_t FireWire::deactivateIsoc() {
  std::unique_lock lock(mutex_);
  if (!active_)
    return -1;
  if (receiving_) {
    // stopReceive takes the mutex itself, so it must be free here.
    lock.unlock();
    world().recorder.violation("fwDeactivateIsoc while the receive runs");
    stopReceive();
    lock.lock();
  }
  active_ = false;
  isocBuffer_ = nullptr;
  world().recorder.release("isoc", 1);
  return 0;
}

// Touches neither clock nor recorder, and a repeated call finds no thread left to stop.
void FireWire::shutdown() {
  std::unique_lock lock(mutex_);
  receiving_ = false;
  ++generation_;
  stopThread(lock);
}

FwReceiveCallback FireWire::lastCallback() const {
  std::lock_guard lock(mutex_);
  return lastCallback_;
}

} // namespace sim
