// logger: the host's log.
#include "logger.h"

#include "world/world.h"

// Records level, line and id, then logs the whole message with its text in UTF-8; a null source
// becomes an empty string.
extern "C" int32_t loggerMessage(int32_t level, int32_t line, const char *source, uint32_t id,
                                 const XCHAR *text) {
  sim::World &w = sim::world();
  w.recorder.record(sim::hostOp<"loggerMessage">(), {level, line, id});
  w.log.add(sim::LogEntry{level, line, source != nullptr ? source : "", id, sim::toUtf8(text)});
  return 0;
}
