/*
 * Counts host function calls by number, decides which of them are to fail, and keeps a ledger of
 * resources acquired and released. A HostOp turns a name into a process-wide index, and each
 * Recorder uses that index for its own counters and fault rules. A call that can fail goes through
 * failsCall, which counts it first and then compares its numbers with the rules; recordCall just
 * counts. The mutex guards the lists and rules, while the counters are atomics that count and
 * totalCalls read without it.
 */
#include "recorder.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

// The names of the host functions, by number, for the whole process: worlds come and go, the
// numbers their call sites hold stay.
struct HostOpNames {
  std::mutex mutex;
  std::array<std::string, HostOp::kMost> names; // a name never changes once taken
  std::map<std::string, size_t, std::less<>> numbers;
  std::atomic<size_t> taken{0};
};

HostOpNames &hostOpNames() {
  static HostOpNames *names = new HostOpNames; // never destroyed: statics may still call
  return *names;
}

} // namespace

HostOp::HostOp(std::string_view name) {
  HostOpNames &all = hostOpNames();
  std::lock_guard lock(all.mutex);
  // A known name gets its old number back, so call sites that use the same name share one counter.
  if (auto it = all.numbers.find(name); it != all.numbers.end()) {
    index_ = it->second;
    return;
  }
  index_ = all.taken.load(std::memory_order_relaxed);
  if (index_ >= kMost) {
    throw std::length_error("more than " + std::to_string(kMost) + " host function names");
  }
  all.names[index_] = std::string(name);
  all.numbers.emplace(std::string(name), index_);
  // Published last, with release: a thread that loads taken with acquire finds the names below
  // that number already written.
  all.taken.store(index_ + 1, std::memory_order_release);
}

std::string_view HostOp::name() const {
  // Read without the lock: the constructor filled or found this entry, it does not change
  // afterwards, and the array does not move its strings.
  return hostOpNames().names[index_];
}

// Unlike the constructor, this takes no number for an unknown name. kMost is one past the last
// valid index, so it cannot be mistaken for a real one.
size_t HostOp::find(std::string_view name) {
  HostOpNames &all = hostOpNames();
  std::lock_guard lock(all.mutex);
  auto it = all.numbers.find(name);
  return it == all.numbers.end() ? kMost : it->second;
}

size_t HostOp::taken() {
  return hostOpNames().taken.load(std::memory_order_acquire);
}

// Called with mutex_ held, after each change to keepCalls_ or the fault rules, so that the flag
// stays in step with them.
void Recorder::updateInspected() {
  const bool faults = !failAt_.empty() || !failFrom_.empty() || !failNth_.empty();
  inspected_.store(keepCalls_ || faults, std::memory_order_release);
}

size_t Recorder::note(const HostOp &op, const int64_t *args, size_t count) {
  if (keepCalls_) {
    calls_.push_back(Call{std::string(op.name()), std::vector<int64_t>(args, args + count)});
  }
  // fetch_add returns the count before this call, so the first call is number 1. The fault rules
  // count the same way.
  return counts_[op.index()].fetch_add(1, std::memory_order_relaxed) + 1;
}

void Recorder::recordCall(const HostOp &op, const int64_t *args, size_t count) {
  std::lock_guard lock(mutex_);
  note(op, args, count);
}

std::vector<Call> Recorder::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<Call> Recorder::calls(const std::string &op) const {
  std::lock_guard lock(mutex_);
  std::vector<Call> result;
  for (const Call &c : calls_) {
    if (c.op == op) {
      result.push_back(c);
    }
  }
  return result;
}

size_t Recorder::count(std::string_view op) const {
  const size_t i = HostOp::find(op);
  return i == HostOp::kMost ? 0 : counts_[i].load(std::memory_order_relaxed);
}

size_t Recorder::totalCalls() const {
  // The counters are read one after the other, so calls made meanwhile may or may not be in the
  // sum.
  size_t total = 0;
  for (size_t i = 0, n = HostOp::taken(); i < n; ++i) {
    total += counts_[i].load(std::memory_order_relaxed);
  }
  return total;
}

void Recorder::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  for (size_t i = 0; i < HostOp::kMost; ++i) {
    // exchange reads and clears in one step; a call counted at the same moment lands either in n
    // or in the fresh counter. Failable calls move to failableCleared_, so their overall numbering
    // runs on while the numbers per function restart at 1: after 7 failable calls and a clear, the
    // next is overall number 8.
    const size_t n = counts_[i].exchange(0, std::memory_order_relaxed);
    failableCleared_ += failableOp_[i].load(std::memory_order_relaxed) ? n : 0;
  }
}

void Recorder::setKeepCalls(bool keep) {
  std::lock_guard lock(mutex_);
  keepCalls_ = keep;
  updateInspected();
}

bool Recorder::failsNoted(const HostOp &op, const int64_t *args, size_t count) {
  // Marked before counting, so that failableCalls below includes this call. The mark holds for the
  // function as a whole, earlier recordCall counts included. Example: after two failable calls of
  // A and one of B, the next call of B has n = 2 and k = 4, so failAt(B, 2), failFrom(B, 2) or
  // failNthFailable(4) makes it fail.
  failableOp_[op.index()].store(true, std::memory_order_relaxed);
  const size_t n = note(op, args, count);
  const size_t k = failableCalls();
  bool fail = failNth_.count(k) != 0;
  if (auto it = failAt_.find(op.index()); it != failAt_.end() && it->second.count(n) != 0) {
    fail = true;
  }
  if (auto it = failFrom_.find(op.index()); it != failFrom_.end() && n >= it->second) {
    fail = true;
  }
  if (fail) {
    ++injected_;
    // n is the function's own number, even when the overall number k triggered the failure.
    lastInjected_ = std::string(op.name()) + " #" + std::to_string(n);
  }
  return fail;
}

bool Recorder::failsCall(const HostOp &op, const int64_t *args, size_t count) {
  std::lock_guard lock(mutex_);
  return failsNoted(op, args, count);
}

void Recorder::failAt(const std::string &op, size_t n) {
  std::lock_guard lock(mutex_);
  // Constructing a HostOp takes a number if the name is new, so a fault can be set before the
  // function is first called. Repeated calls add further numbers to the set.
  failAt_[HostOp(op).index()].insert(n);
  updateInspected();
}

void Recorder::failFrom(const std::string &op, size_t n) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier start for the same function; 1 makes every call of it fail.
  failFrom_[HostOp(op).index()] = n;
  updateInspected();
}

void Recorder::failNthFailable(size_t n) {
  std::lock_guard lock(mutex_);
  failNth_.insert(n);
  updateInspected();
}

void Recorder::clearFaults() {
  std::lock_guard lock(mutex_);
  failAt_.clear();
  failFrom_.clear();
  failNth_.clear();
  updateInspected();
}

// Expects mutex_ to be held, as failsNoted calls it under the lock; failableCount is the entry
// that locks.
size_t Recorder::failableCalls() const {
  size_t n = failableCleared_;
  for (size_t i = 0, taken = HostOp::taken(); i < taken; ++i) {
    n += failableOp_[i].load(std::memory_order_relaxed) ? counts_[i].load(std::memory_order_relaxed)
                                                        : 0;
  }
  return n;
}

size_t Recorder::failableCount() const {
  std::lock_guard lock(mutex_);
  return failableCalls();
}

std::string Recorder::lastInjected() const {
  std::lock_guard lock(mutex_);
  return lastInjected_;
}

size_t Recorder::injectedCount() const {
  std::lock_guard lock(mutex_);
  return injected_;
}

void Recorder::acquire(const std::string &kind, uint64_t handle) {
  std::lock_guard lock(mutex_);
  auto same = [&](const auto &r) { return r.first == kind && r.second == handle; };
  if (std::any_of(live_.begin(), live_.end(), same)) {
    violations_.push_back(kind + " " + std::to_string(handle) + " acquired twice");
  }
  // A second acquire is entered as well, so the handle stays live until it has been released
  // twice.
  live_.emplace_back(kind, handle);
  events_.push_back(ResourceEvent{true, kind, handle});
}

void Recorder::release(const std::string &kind, uint64_t handle) {
  std::lock_guard lock(mutex_);
  auto same = [&](const auto &r) { return r.first == kind && r.second == handle; };
  auto it = std::find_if(live_.begin(), live_.end(), same);
  if (it == live_.end()) {
    violations_.push_back(kind + " " + std::to_string(handle) + " released but not held");
  } else {
    live_.erase(it);
  }
  // Logged even when the handle was not held, so released() lists such releases too.
  events_.push_back(ResourceEvent{false, kind, handle});
}

bool Recorder::isLive(const std::string &kind, uint64_t handle) const {
  std::lock_guard lock(mutex_);
  return std::any_of(live_.begin(), live_.end(),
                     [&](const auto &r) { return r.first == kind && r.second == handle; });
}

std::vector<std::pair<std::string, uint64_t>> Recorder::live() const {
  std::lock_guard lock(mutex_);
  return live_;
}

std::vector<std::pair<std::string, uint64_t>> Recorder::released() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, uint64_t>> result;
  for (const ResourceEvent &e : events_) {
    if (!e.acquired) {
      result.emplace_back(e.kind, e.handle);
    }
  }
  return result;
}

std::vector<ResourceEvent> Recorder::resourceEvents() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// Drops just the history: live_ and violations_ stay, so later releases are still matched with
// earlier acquires.
void Recorder::clearResourceEvents() {
  std::lock_guard lock(mutex_);
  events_.clear();
  events_.shrink_to_fit();
}

void Recorder::violation(std::string what) {
  std::lock_guard lock(mutex_);
  violations_.push_back(std::move(what));
}

std::vector<std::string> Recorder::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

} // namespace sim
