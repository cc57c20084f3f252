/*
 * Compares the operator's files by content before and after a session, and condenses the plug-in's
 * error log to one short phrase.
 */
#include "session_files.h"

#include "session/session.h"
#include "world/world.h"

namespace kvhost {

FileSnapshot snapshotOperatorFiles(const std::string &home) {
  FileSnapshot files;
  const nlohmann::json report = sim::filesReport(home);
  for (auto it = report.begin(); it != report.end(); ++it) {
    files[it.key()] = it.value().get<std::string>();
  }
  return files;
}

bool writtenSince(const FileSnapshot &before, const FileSnapshot &after, const std::string &name) {
  const auto now = after.find(name);
  if (now == after.end()) {
    // A file the session deleted counts as not written.
    return false;
  }
  const auto then = before.find(name);
  return then == before.end() || then->second != now->second;
}

std::string loggedErrors() {
  const std::vector<sim::LogEntry> errors = sim::world().log.errors();
  if (errors.empty()) {
    return "";
  }
  std::string places;
  // At most three places are named: five errors give "5 errors (a:1, b:2, c:3, ...)", with the
  // full count in front.
  for (size_t i = 0; i < errors.size() && i < 3; ++i) {
    places += (i == 0 ? "" : ", ") + errors[i].source + ":" + std::to_string(errors[i].line);
  }
  if (errors.size() > 3) {
    places += ", ...";
  }
  return std::to_string(errors.size()) + (errors.size() == 1 ? " error (" : " errors (") + places +
         ")";
}

} // namespace kvhost
