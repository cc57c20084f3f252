// One multicam editor session of the host program, as kvhost edit and kvhost live run it: the
// folders, the plug-in loaded and introduced, the session, its report, result files and summary.
#pragma once

#include <functional>
#include <string>

#include "result_files.h"
#include "session/session.h"

namespace kvhost {

struct EditRun {
  std::string verb = "edit"; // in error lines
  std::string pluginPath;
  std::string projectName;
  std::string out;
  std::string reportPath; // "" = no report
  std::string home;       // "" = a fresh folder under out
  ResultFiles resultFiles;
  bool pictures = true;
  bool progress = false;       // the progress line on the terminal
  sim::SessionOptions options; // project, script, script name and real time set
  // Called just before the session starts, with the plug-in loaded (seats another user);
  // false with a one-line error ends the run.
  std::function<bool(std::string &error)> beforeSession;
  // Called as soon as the session has ended, before anything is written or printed.
  std::function<void()> afterSession;
};

// Runs it and prints the summary; returns the exit status.
int runEditorSession(EditRun &run);

// The project of the built-in demo (JSON).
extern const char kDemoProject[];

} // namespace kvhost
