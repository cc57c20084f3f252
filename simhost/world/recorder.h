// Call recording, fault injection and the registry of live host resources. Every host
// function of the simulated host reports its call here; tests read what happened and steer
// which calls fail.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

// A host function's name, known to the process by a small number: the recorder counts each
// function's calls in a slot of its own, so that a call that nobody inspects costs one
// increment and no look-up of its name. Names are taken on first use and kept for the
// process's life (there are about a hundred host functions).
class HostOp {
public:
  static constexpr size_t kMost = 512;
  explicit HostOp(std::string_view name);
  size_t index() const { return index_; }
  std::string_view name() const;
  // The number of a name taken already, kMost = none.
  static size_t find(std::string_view name);
  // How many names are taken.
  static size_t taken();

private:
  size_t index_;
};

// The text of a host function's name as a template argument, for hostOp below.
template <size_t N> struct HostOpName {
  char text[N];
  constexpr HostOpName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// The host function of one call site, named once: `recorder.fails(hostOp<"msgQSend">(), ...)`.
template <HostOpName Name> const HostOp &hostOp() {
  static const HostOp op(std::string_view(Name.text, sizeof Name.text - 1));
  return op;
}

// One host call as the operator made it: the function's name and its arguments as numbers
// (handles, ids, coordinates; pointers are not recorded unless a function says so).
struct Call {
  std::string op;
  std::vector<int64_t> args;
};

// One step in the life of a host resource.
struct ResourceEvent {
  bool acquired; // true: acquire, false: release
  std::string kind;
  uint64_t handle;
};

class Recorder {
public:
  Recorder() = default;
  Recorder(const Recorder &) = delete;
  Recorder &operator=(const Recorder &) = delete;

  // Appends a call (counts it only, while calls are not kept).
  // Inline, so that a call nobody inspects is counted where it is made.
  void record(const HostOp &op, std::initializer_list<int64_t> args = {}) {
    if (!inspected()) {
      counts_[op.index()].fetch_add(1, std::memory_order_relaxed);
      return;
    }
    recordCall(op, args.begin(), args.size());
  }
  void record(const HostOp &op, const std::vector<int64_t> &args) {
    recordCall(op, args.data(), args.size());
  }
  void record(std::string_view op, std::initializer_list<int64_t> args = {}) {
    record(HostOp(op), args);
  }
  std::vector<Call> calls() const;
  // Calls of one function, in order.
  std::vector<Call> calls(const std::string &op) const;
  size_t count(std::string_view op) const;
  // Calls made since the last clearCalls, kept or not.
  size_t totalCalls() const;
  // Forgets the recorded calls (the fault plan, the failable count and the resources stay).
  void clearCalls();
  // Whether each call is kept with its arguments (the default) or only counted: where nothing
  // reads the calls back (long runs, benchmarks), counting costs no memory and no allocation.
  void setKeepCalls(bool keep);

  // For a host call that can fail: records the call and returns true when it is to fail,
  // i.e. when it is the n-th call of op for a failAt(op, n) (or later, for failFrom(op, n)),
  // or the n-th failable call of the session for failNthFailable(n). The caller then returns
  // its failure value (0, null, -1, a short receive).
  bool fails(const HostOp &op, std::initializer_list<int64_t> args = {}) {
    if (!inspected()) {
      countFailable(op);
      return false;
    }
    return failsCall(op, args.begin(), args.size());
  }
  bool fails(const HostOp &op, const std::vector<int64_t> &args) {
    return failsCall(op, args.data(), args.size());
  }
  bool fails(std::string_view op, std::initializer_list<int64_t> args = {}) {
    return fails(HostOp(op), args);
  }
  void failAt(const std::string &op, size_t n);   // 1-based; several may be set
  void failFrom(const std::string &op, size_t n); // the n-th call and every later one
  void failNthFailable(size_t n);                 // 1-based; several may be set
  void clearFaults();
  // How many failable calls were made (to sweep every failure point of a session).
  size_t failableCount() const;
  // How many calls were made to fail.
  size_t injectedCount() const;
  // The host function of the last call made to fail, with its per-function number ("" = none).
  std::string lastInjected() const;

  // Live resources: what the operator holds of the host. acquire and release also keep the
  // order of events; releasing something that is not live is noted as a violation.
  void acquire(const std::string &kind, uint64_t handle);
  void release(const std::string &kind, uint64_t handle);
  bool isLive(const std::string &kind, uint64_t handle) const;
  std::vector<std::pair<std::string, uint64_t>> live() const;     // in order of acquisition
  std::vector<std::pair<std::string, uint64_t>> released() const; // in order of release
  std::vector<ResourceEvent> resourceEvents() const;
  // Forgets the history of acquisitions and releases; what is live stays live (long series
  // of runs in one world keep their memory flat this way).
  void clearResourceEvents();

  // Misuse of the host by the operator (a handle it does not hold, a wrong size, a double
  // release). A correct run leaves none.
  void violation(std::string what);
  std::vector<std::string> violations() const;

private:
  // Whether a call must take the lock: its arguments are kept, or a fault may be planned.
  bool inspected() const { return inspected_.load(std::memory_order_acquire); }
  void updateInspected(); // mutex held
  // A call that can fail is counted among the calls of its function, which is marked as one
  // that can fail: the failable calls are the sum of such functions' calls.
  void countFailable(const HostOp &op) {
    const size_t i = op.index();
    if (!failableOp_[i].load(std::memory_order_relaxed)) {
      failableOp_[i].store(true, std::memory_order_relaxed);
    }
    counts_[i].fetch_add(1, std::memory_order_relaxed);
  }
  void recordCall(const HostOp &op, const int64_t *args, size_t count);
  bool failsCall(const HostOp &op, const int64_t *args, size_t count);
  size_t failableCalls() const; // mutex held
  // Counts the call (and keeps it); returns its number among the calls of op. Mutex held.
  size_t note(const HostOp &op, const int64_t *args, size_t count);
  bool failsNoted(const HostOp &op, const int64_t *args, size_t count);

  mutable std::mutex mutex_;
  std::atomic<bool> inspected_{true};
  bool keepCalls_ = true;
  std::vector<Call> calls_;
  // Calls of each host function by its number; their sum is the total.
  std::array<std::atomic<size_t>, HostOp::kMost> counts_{};
  std::map<size_t, std::set<size_t>> failAt_; // by the function's number
  std::map<size_t, size_t> failFrom_;
  std::set<size_t> failNth_;
  std::array<std::atomic<bool>, HostOp::kMost> failableOp_{};
  size_t failableCleared_ = 0; // failable calls before the last clearCalls
  size_t injected_ = 0;
  std::string lastInjected_;
  std::vector<std::pair<std::string, uint64_t>> live_;
  std::vector<ResourceEvent> events_;
  std::vector<std::string> violations_;
};

} // namespace sim
