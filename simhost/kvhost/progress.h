// A one-line progress display on a terminal, rewritten in place with '\r' and cleared at the
// end; silent when stdout is not a terminal (a file or a pipe gets no stray control text).
#pragma once

#include <cstdio>
#include <string>

namespace kvhost {

bool stdoutIsTerminal();

class ProgressLine {
public:
  explicit ProgressLine(bool enabled, std::FILE *out = stdout) : enabled_(enabled), out_(out) {}
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine &) = delete;
  ProgressLine &operator=(const ProgressLine &) = delete;

  bool enabled() const { return enabled_; }
  // Shows the text in place of the last one (shorter texts blank the rest of the old one).
  void show(const std::string &text);
  // Removes the line, leaving the cursor at its start.
  void clear();

private:
  bool enabled_;
  std::FILE *out_;
  size_t shown_ = 0; // characters on the line now
};

} // namespace kvhost
