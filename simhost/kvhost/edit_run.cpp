#include "edit_run.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "host_version.h"
#include "pictures/pictures.h"
#include "plugin.h"
#include "progress.h"
#include "session_files.h"
#include "summary.h"
#include "verb_steps.h"
#include "verbs.h"
#include "world/world.h"

namespace {

std::string joinPath(const std::string &folder, const std::string &file) {
  return folder.empty() ? file : (std::filesystem::path(folder) / file).string();
}

// As the host does: its information first (an operator that refuses the host is not run),
// then the operator's length, then the tool. 0, or the exit status of the failure.
int startPlugin(kvhost::Plugin &plugin, const kvhost::EditRun &run,
                const sim::SessionOptions &options) {
  std::string error;
  if (!plugin.load(run.pluginPath, error))
    return kvhost::usageError(run.verb.c_str(), error);
  if (options.project.hostVersion)
    sim::setMainVersion(*options.project.hostVersion);
  if (!plugin.introduceHost()) {
    kvhost::printError(
        run.verb, kvhost::refusedVersionText(
                      plugin, options.project.hostVersion.value_or(sim::world().host.mainVersion)));
    return kExitFailure;
  }
  return 0;
}

// The session's end: its pictures, report and result files, the summary, then the exit status
// of the first thing that failed.
int finishEdit(kvhost::EditRun &run, const sim::SessionOptions &options,
               sim::SessionResult &session, kvhost::SessionObserver &observer,
               const kvhost::FileSnapshot &filesBefore) {
  // The editor adds a scene only when it builds its result.
  const bool built = sim::world().media.scenes().size() > options.project.storyboard.size();
  const std::string unused = kvhost::unusedScriptLine(session);

  kvhost::EditSummary summary;
  summary.projectName = run.projectName;
  summary.scriptName = options.scriptName;
  summary.session = &session;
  summary.observer = &observer;
  summary.home = run.home;
  summary.filesBefore = filesBefore;
  summary.built = built;
  summary.pictures = kvhost::sessionPictures(session);
  if (run.pictures) {
    const std::string timeline = joinPath(run.out, "timeline.png");
    if (sim::writeTimelinePng(timeline))
      summary.pictures.push_back(timeline);
  }

  std::string error;
  int status = 0;
  if (!run.reportPath.empty()) {
    if (kvhost::writeReport(run.reportPath, session.report, error))
      summary.reportPath = run.reportPath;
    else
      status = kExitFailure;
  }
  // A session that failed has no result to hand on: its files would pass for one.
  if (status == 0 && !session.failed && unused.empty() && session.result == 0 &&
      !kvhost::writeResultFiles(run.resultFiles, kvhost::stdoutIsTerminal(), summary.resultFiles,
                                error)) {
    status = kExitFailure;
  }
  kvhost::printEditSummary(summary);
  std::fflush(stdout);
  if (session.failed) {
    kvhost::printError(run.verb, session.failure);
    return kExitFailure;
  }
  if (status != 0) {
    kvhost::printError(run.verb, error);
    return status;
  }
  if (session.result != 0) {
    kvhost::printError(run.verb, "the editor ended with result " + std::to_string(session.result));
    return kExitFailure;
  }
  if (!unused.empty()) {
    kvhost::printError(run.verb, unused);
    return kExitUsage;
  }
  return 0;
}

} // namespace

namespace kvhost {

int runEditorSession(EditRun &run, sim::SessionOptions &options) {
  std::string error;
  Plugin plugin;
  if (const int status = startPlugin(plugin, run, options); status != 0)
    return status;

  ProgressLine progress(run.progress && stdoutIsTerminal());
  SessionObserver observer(&progress);
  char stateName[32];
  std::snprintf(stateName, sizeof stateName, "scenes%03d.dat", options.project.number);
  observer.setStateFile(sim::workFolder(run.home) + stateName);
  options.entry = [&](int16_t command, int16_t subcommand, uint32_t value) {
    // The session has put the scripted user on the queues; the observer goes in between.
    observer.install();
    run.resultFiles.scenesBefore = storyboardScenes();
    return plugin.call(command, subcommand, value);
  };
  options.home = run.home;
  options.out = run.out;
  options.realtime = run.realtime;
  options.scriptErrorsAbort = false;
  if (run.pictures)
    options.confirmSnapshot = "editor";
  const FileSnapshot filesBefore = snapshotOperatorFiles(run.home);
  if (run.beforeSession && !run.beforeSession(error)) {
    printError(run.verb, error);
    return kExitFailure;
  }
  sim::SessionResult session = sim::runSession(options);
  if (run.afterSession)
    run.afterSession();
  progress.clear();
  return finishEdit(run, options, session, observer, filesBefore);
}

} // namespace kvhost
