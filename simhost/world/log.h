// The host's log: what the operator reported through loggerMessage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct LogEntry {
  int level; // 3 warning, 4 error, 6 trace
  int line;
  std::string source;
  uint32_t id;
  std::string text; // UTF-8
};

class Log {
public:
  void add(LogEntry entry);
  std::vector<LogEntry> entries() const;
  void clear();
  size_t size() const;
  size_t count(int level) const;
  std::vector<LogEntry> errors() const;   // level 4
  std::vector<LogEntry> warnings() const; // level 3

private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

} // namespace sim
