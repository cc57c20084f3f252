/*
 * Collects log entries in order of arrival behind one mutex, so several threads may add and read
 * at once. Readers get copies, which later calls to add or clear do not touch.
 */
#include "log.h"

namespace sim {

void Log::add(LogEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<LogEntry> Log::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void Log::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

size_t Log::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

size_t Log::count(int level) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const LogEntry &e : entries_) {
    n += e.level == level ? 1 : 0;
  }
  return n;
}

namespace {
// Takes no lock itself: errors and warnings call it while holding the mutex, which must not be
// locked twice by one thread.
std::vector<LogEntry> ofLevel(const std::vector<LogEntry> &all, int level) {
  std::vector<LogEntry> result;
  for (const LogEntry &e : all) {
    if (e.level == level) {
      result.push_back(e);
    }
  }
  return result;
}
} // namespace

std::vector<LogEntry> Log::errors() const {
  std::lock_guard lock(mutex_);
  return ofLevel(entries_, 4);
}

std::vector<LogEntry> Log::warnings() const {
  std::lock_guard lock(mutex_);
  return ofLevel(entries_, 3);
}

} // namespace sim
