#include "progress.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kvhost {

bool stdoutIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(fileno(stdout)) != 0;
#endif
}

void ProgressLine::show(const std::string &text) {
  if (!enabled_) {
    return;
  }
  // One terminal line: never wrap, or the '\r' would rewrite only the last part.
  const std::string line = text.substr(0, 79);
  std::string padded = line;
  if (padded.size() < shown_) {
    padded.append(shown_ - padded.size(), ' ');
  }
  std::fprintf(out_, "\r%s", padded.c_str());
  std::fflush(out_);
  shown_ = line.size();
}

void ProgressLine::clear() {
  if (!enabled_ || shown_ == 0) {
    return;
  }
  std::fprintf(out_, "\r%s\r", std::string(shown_, ' ').c_str());
  std::fflush(out_);
  shown_ = 0;
}

} // namespace kvhost
