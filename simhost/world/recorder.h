// Call recording, fault injection and the registry of live host resources. Every host
// function of the simulated host reports its call here; tests read what happened and steer
// which calls fail.
#pragma once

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
  // Appends a call (counts it only, while calls are not kept).
  void record(std::string_view op, std::initializer_list<int64_t> args = {});
  void record(std::string_view op, const std::vector<int64_t> &args);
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
  bool fails(std::string_view op, std::initializer_list<int64_t> args = {});
  bool fails(std::string_view op, const std::vector<int64_t> &args);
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
  // Counts the call (and keeps it); returns its number among the calls of op. Mutex held.
  size_t note(std::string_view op, const int64_t *args, size_t count);
  bool failsNoted(std::string_view op, const int64_t *args, size_t count);

  mutable std::mutex mutex_;
  bool keepCalls_ = true;
  size_t total_ = 0;
  std::vector<Call> calls_;
  // Keyed by the function's name, looked up without making a string of it.
  std::map<std::string, size_t, std::less<>> counts_;
  std::map<std::string, std::set<size_t>, std::less<>> failAt_;
  std::map<std::string, size_t, std::less<>> failFrom_;
  std::set<size_t> failNth_;
  size_t failable_ = 0;
  size_t injected_ = 0;
  std::string lastInjected_;
  std::vector<std::pair<std::string, uint64_t>> live_;
  std::vector<ResourceEvent> events_;
  std::vector<std::string> violations_;
};

} // namespace sim
