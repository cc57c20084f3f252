#include "recorder.h"

#include <algorithm>

namespace sim {

size_t Recorder::note(std::string_view op, const int64_t *args, size_t count) {
  ++total_;
  auto it = counts_.find(op);
  if (it == counts_.end()) {
    it = counts_.emplace(std::string(op), 0).first;
  }
  if (keepCalls_) {
    calls_.push_back(Call{std::string(op), std::vector<int64_t>(args, args + count)});
  }
  return ++it->second;
}

void Recorder::record(std::string_view op, std::initializer_list<int64_t> args) {
  std::lock_guard lock(mutex_);
  note(op, args.begin(), args.size());
}

void Recorder::record(std::string_view op, const std::vector<int64_t> &args) {
  std::lock_guard lock(mutex_);
  note(op, args.data(), args.size());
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
  std::lock_guard lock(mutex_);
  auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

size_t Recorder::totalCalls() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void Recorder::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  // The names stay, so that counting them again allocates nothing.
  for (auto &[op, n] : counts_) {
    n = 0;
  }
  total_ = 0;
}

void Recorder::setKeepCalls(bool keep) {
  std::lock_guard lock(mutex_);
  keepCalls_ = keep;
}

bool Recorder::failsNoted(std::string_view op, const int64_t *args, size_t count) {
  const size_t n = note(op, args, count);
  const size_t k = ++failable_;
  bool fail = failNth_.count(k) != 0;
  if (auto it = failAt_.find(op); it != failAt_.end() && it->second.count(n) != 0) {
    fail = true;
  }
  if (auto it = failFrom_.find(op); it != failFrom_.end() && n >= it->second) {
    fail = true;
  }
  if (fail) {
    ++injected_;
    lastInjected_ = std::string(op) + " #" + std::to_string(n);
  }
  return fail;
}

bool Recorder::fails(std::string_view op, std::initializer_list<int64_t> args) {
  std::lock_guard lock(mutex_);
  return failsNoted(op, args.begin(), args.size());
}

bool Recorder::fails(std::string_view op, const std::vector<int64_t> &args) {
  std::lock_guard lock(mutex_);
  return failsNoted(op, args.data(), args.size());
}

void Recorder::failAt(const std::string &op, size_t n) {
  std::lock_guard lock(mutex_);
  failAt_[op].insert(n);
}

void Recorder::failFrom(const std::string &op, size_t n) {
  std::lock_guard lock(mutex_);
  failFrom_[op] = n;
}

void Recorder::failNthFailable(size_t n) {
  std::lock_guard lock(mutex_);
  failNth_.insert(n);
}

void Recorder::clearFaults() {
  std::lock_guard lock(mutex_);
  failAt_.clear();
  failFrom_.clear();
  failNth_.clear();
}

size_t Recorder::failableCount() const {
  std::lock_guard lock(mutex_);
  return failable_;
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
