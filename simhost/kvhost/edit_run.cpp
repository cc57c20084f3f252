#include "edit_run.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host_version.h"
#include "options.h"
#include "pictures/pictures.h"
#include "plugin.h"
#include "progress.h"
#include "session_files.h"
#include "summary.h"
#include "verbs.h"
#include "world/world.h"

namespace kvhost {

namespace {

int usageError(const std::string &verb, const std::string &message) {
  printError(verb, message);
  return kExitUsage;
}

std::string joinPath(const std::string &folder, const std::string &file) {
  return folder.empty() ? file : (std::filesystem::path(folder) / file).string();
}

} // namespace

int runEditorSession(EditRun &run) {
  sim::SessionOptions &options = run.options;
  const std::string &out = run.out;
  std::string &home = run.home;
  const std::string &reportPath = run.reportPath;
  const std::string &projectName = run.projectName;
  const bool pictures = run.pictures;
  ResultFiles &resultFiles = run.resultFiles;
  std::string error;
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec)
    return usageError(run.verb, out + ": cannot be created");
  if (home.empty()) {
    for (int n = 0;; ++n) {
      const std::filesystem::path candidate =
          std::filesystem::path(out) / ("kvhost-home-" + std::to_string(n));
      if (!std::filesystem::exists(candidate, ec)) {
        home = candidate.string();
        break;
      }
    }
  }
  std::filesystem::create_directories(home, ec);
  if (ec)
    return usageError(run.verb, home + ": cannot be created");

  Plugin plugin;
  if (!plugin.load(run.pluginPath, error)) {
    return usageError(run.verb, error);
  }
  // As the host does: its information first (an operator that refuses the host is not run),
  // then the operator's length, then the tool.
  if (options.project.hostVersion) {
    sim::setMainVersion(*options.project.hostVersion);
  }
  if (!plugin.introduceHost()) {
    printError(run.verb, refusedVersionText(plugin, options.project.hostVersion.value_or(
                                                        sim::world().host.mainVersion)));
    return kExitFailure;
  }

  ProgressLine progress(run.progress);
  SessionObserver observer(&progress);
  char stateName[32];
  std::snprintf(stateName, sizeof stateName, "scenes%03d.dat", options.project.number);
  observer.setStateFile(sim::workFolder(home) + stateName);
  options.entry = [&](int16_t command, int16_t subcommand, uint32_t value) {
    // The session has put the scripted user on the queues; the observer goes in between.
    observer.install();
    resultFiles.scenesBefore = storyboardScenes();
    return plugin.call(command, subcommand, value);
  };
  options.home = home;
  options.out = out;
  options.scriptErrorsAbort = false;
  if (pictures) {
    options.confirmSnapshot = "editor";
  }
  const FileSnapshot filesBefore = snapshotOperatorFiles(home);
  if (run.beforeSession && !run.beforeSession(error)) {
    printError(run.verb, error);
    return kExitFailure;
  }
  sim::SessionResult session = sim::runSession(options);
  if (run.afterSession) {
    run.afterSession();
  }
  progress.clear();
  // The editor adds a scene only when it builds its result.
  const bool built = sim::world().media.scenes().size() > options.project.storyboard.size();
  // Lines the session never reached are a fault of the script, found only by running it.
  std::string unused;
  if (const auto a = sim::script().firstUnused(); a && !session.failed) {
    unused = sim::script().unusedMessage(*a);
    session.report["error"] = unused;
  }

  EditSummary summary;
  summary.projectName = projectName;
  summary.scriptName = options.scriptName;
  summary.session = &session;
  summary.observer = &observer;
  summary.home = home;
  summary.filesBefore = filesBefore;
  summary.built = built;
  summary.pictures = session.pictures;
  for (const std::string &snapshot : sim::script().snapshots()) {
    if (std::find(summary.pictures.begin(), summary.pictures.end(), snapshot) ==
        summary.pictures.end()) {
      summary.pictures.push_back(snapshot);
    }
  }
  if (pictures) {
    const std::string timeline = joinPath(out, "timeline.png");
    if (sim::writeTimelinePng(timeline)) {
      summary.pictures.push_back(timeline);
    }
  }

  int status = 0;
  if (!reportPath.empty()) {
    std::ofstream report(reportPath, std::ios::binary);
    report << session.report.dump(2) << "\n";
    report.close();
    if (report) {
      summary.reportPath = reportPath;
    } else {
      error = reportPath + ": cannot be written";
      status = kExitFailure;
    }
  }
  // A session that failed has no result to hand on: its files would pass for one.
  if (status == 0 && !session.failed && unused.empty() && session.result == 0 &&
      !writeResultFiles(resultFiles, stdoutIsTerminal(), summary.resultFiles, error)) {
    status = kExitFailure;
  }
  printEditSummary(summary);
  std::fflush(stdout);
  if (session.failed) {
    printError(run.verb, session.failure);
    return kExitFailure;
  }
  if (status != 0) {
    printError(run.verb, error);
    return status;
  }
  if (session.result != 0) {
    printError(run.verb, "the editor ended with result " + std::to_string(session.result));
    return kExitFailure;
  }
  if (!unused.empty()) {
    printError(run.verb, unused);
    return kExitUsage;
  }
  return 0;
}

} // namespace kvhost
