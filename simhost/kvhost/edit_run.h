// One multicam editor session of the host program, as kvhost edit and kvhost live run it: the
// plug-in loaded and introduced, the session, its report, result files and summary.
#pragma once

#include <functional>
#include <string>

#include "result_files.h"
#include "session/session.h"

namespace kvhost {

// What the options ask of the run.
struct EditRun {
  std::string verb = "edit"; // in error lines
  std::string pluginPath, projectPath, scriptPath, out, reportPath, home;
  ResultFiles resultFiles;
  bool realtime = false;
  bool progress = false; // the progress line, on a terminal
  bool pictures = true;
  std::string projectName = "demo project";
  // Called just before the session starts, with the plug-in loaded (seats another user);
  // false with a one-line error ends the run.
  std::function<bool(std::string &error)> beforeSession;
  // Called as soon as the session has ended, before anything is written or printed.
  std::function<void()> afterSession;
};

// Runs the session of the options (project and script read, folders made) and prints the
// summary; returns the exit status.
int runEditorSession(EditRun &run, sim::SessionOptions &options);

// The project of the built-in demo (JSON).
extern const char kDemoProject[];

} // namespace kvhost
