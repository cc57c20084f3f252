/*
 * Runs one session of the operator against the simulated host and gathers the outcome in a JSON
 * report. runSession sets up the project, timing, script and home, hooks the script in and calls
 * the operator's entry through callRunEntry. Afterwards it unhooks the script, and finishRun
 * judges the run by the script's state and the contract violations added since the call. The
 * report functions read the shared world() as the run left it, so they belong after the entry has
 * returned and before another project is loaded.
 */
#include "session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "media/input_file.h"
#include "world/world.h"

namespace sim {

// NTSC runs at 30000/1001 frames a second; the integer division gives 33,366,666 ns and drops the
// fraction. The other case is 25 frames a second.
int64_t framePeriodNs(bool ntsc) {
  return ntsc ? 1'001'000'000 / 30 : 40'000'000;
}

std::string workFolder(const std::string &home) {
  return home + "/programs/kvartet/";
}

std::string toHex(const std::vector<uint8_t> &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // The high half goes first, so the byte 10 becomes "0a" and 171 becomes "ab".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

nlohmann::json logReport() {
  nlohmann::json log = nlohmann::json::array();
  for (const LogEntry &e : world().log.entries()) {
    log.push_back({{"level", e.level}, {"line", e.line}, {"source", e.source}});
  }
  return log;
}

std::vector<std::string> operatorFileNames() {
  char state[32];
  // Project 7 gives scenes007.dat. Numbers above 999 simply get longer, and the buffer has room
  // for the longest int.
  std::snprintf(state, sizeof state, "scenes%03d.dat", world().media.projectNumber());
  return {state, "cameras.dat"};
}

// Files that do not exist are skipped. One that cannot be read within the size limit goes into
// tooLarge with the reason, or is left out when that pointer is null.
nlohmann::json filesReport(const std::string &home, nlohmann::json *tooLarge) {
  nlohmann::json files = nlohmann::json::object();
  if (home.empty()) {
    return files;
  }
  // Only what the operator keeps for this project: the work folder is the user's too, and
  // whatever else lies there (another project's state, a stray large file) is not the session's.
  for (const std::string &name : operatorFileNames()) {
    std::vector<uint8_t> bytes;
    std::string reason;
    const std::string path = workFolder(home) + name;
    std::error_code ec;
    // The error_code form does not throw; a path that cannot be examined counts as missing.
    if (!std::filesystem::exists(path, ec)) {
      continue;
    }
    if (readBoundedFile(path, kMostReportedFileBytes, bytes, reason)) {
      files[name] = toHex(bytes);
    } else if (tooLarge != nullptr) {
      (*tooLarge)[name] = reason;
    }
  }
  return files;
}

// Each scene or insert leads through its element to a record, and the record's clip index leads to
// the source. Neither lookup is checked, so the elements must name existing records and the
// records valid clips.
nlohmann::json storyboardReport() {
  const Media &media = world().media;
  nlohmann::json scenes = nlohmann::json::array();
  for (const SceneView &s : media.scenes()) {
    const AvRecord *r = media.record(s.element->record);
    nlohmann::json scene = {{"clip", toUtf8(r->name)},
                            {"source", media.clips()[static_cast<size_t>(r->clip)].desc.name},
                            {"sourceIn", s.sourceIn},
                            {"frames", s.frames},
                            {"type", s.element->type}};
    nlohmann::json inserts = nlohmann::json::array();
    for (const InsertView &v : s.inserts) {
      const AvRecord *ir = media.record(v.element->record);
      inserts.push_back({{"clip", toUtf8(ir->name)},
                         {"source", media.clips()[static_cast<size_t>(ir->clip)].desc.name},
                         {"at", v.at},
                         {"sourceIn", v.sourceIn},
                         {"frames", v.frames},
                         {"headHandle", v.headHandle},
                         {"tailHandle", v.tailHandle}});
    }
    scene["inserts"] = inserts;
    scenes.push_back(scene);
  }
  return scenes;
}

nlohmann::json undecodableReport() {
  Media &media = world().media;
  nlohmann::json clips = nlohmann::json::array();
  for (size_t i = 0; i < media.clips().size(); ++i) {
    const ClipSpec &c = media.clips()[i].desc;
    // The material counts by clip id, while the report's "clip" is the index in the media list.
    // Clips with no such frames are left out, so an empty array means there were none.
    const int32_t frames = media.material().undecodable(c.id);
    if (frames > 0) {
      clips.push_back({{"clip", i}, {"name", c.name}, {"frames", frames}});
    }
  }
  return clips;
}

int32_t callRunEntry(const EntryCall &entry, int16_t subcommand, uint32_t value,
                     SessionResult &session) {
  // Taken before the entry runs, so that finishRun can tell this run's violations from older ones
  // in the same world.
  session.violationsBefore = world().recorder.violations().size();
  try {
    return entry(4, subcommand, value);
  } catch (const std::exception &e) {
    // The operator must not let anything through; a host abort that does is still a failure.
    session.failed = true;
    session.failure = std::string("an exception left the operator's entry: ") + e.what();
  } catch (...) {
    session.failed = true;
    session.failure = "an exception left the operator's entry";
  }
  // Reached only after an exception; the caller then still goes on to clean up and report.
  return -1;
}

void finishRun(int32_t result, SessionResult &session) {
  session.result = result;
  // The script's own failure comes first and replaces an exception text noted by callRunEntry,
  // which is often just the abort that failure threw. Violations count only when neither is
  // present.
  if (sim::script().failed()) {
    session.failed = true;
    session.failure = sim::script().failure();
    return;
  }
  const std::vector<std::string> violations = world().recorder.violations();
  if (violations.size() > session.violationsBefore && !session.failed) {
    session.failed = true;
    // The old count is also the index of the first new entry: with 2 before and 3 now, this is
    // violations[2].
    session.failure = "the operator broke a host contract: " + violations[session.violationsBefore];
  }
}

nlohmann::json reportBase(int32_t result, const std::string &home) {
  nlohmann::json unread = nlohmann::json::object();
  nlohmann::json report = {
      {"result", result}, {"log", logReport()}, {"files", filesReport(home, &unread)}};
  // The key is present only when some file was not embedded.
  if (!unread.empty()) {
    report["filesNotEmbedded"] = unread;
  }
  return report;
}

SessionResult runSession(const SessionOptions &options) {
  World &w = world();
  SessionResult session;
  if (options.loadProject) {
    w.media.loadProject(options.project);
  }
  const ProjectSpec &project = w.media.project();
  if (project.hostVersion) {
    setMainVersion(*project.hostVersion);
  }
  // The floor keeps the division for the script's period below away from zero and negative speeds.
  const double speed = options.realtime ? std::max(options.realtimeSpeed, 0.001) : 1.0;
  const int64_t period = framePeriodNs(project.ntsc);
  w.playback.setFramePeriodNs(period);
  w.playback.setRealtime(options.realtime, speed);
  w.clock.setRealtime(options.realtime);
  w.media.material().setReadAhead(options.realtime);
  // Playback gets the plain period and the speed separately, but the script gets one scaled
  // period: 40 ms at speed 2 becomes 20 ms.
  sim::script().setFramePeriodNs(static_cast<int64_t>(static_cast<double>(period) / speed));
  // Must come before setConfirmSnapshot, because load clears that name.
  sim::script().load(options.script, options.scriptName);
  sim::script().setErrorsAbort(options.scriptErrorsAbort);
  sim::script().setOutputFolder(options.out);
  sim::script().setConfirmSnapshot(options.confirmSnapshot);
  if (!options.home.empty()) {
    // The host's home always has its programs folder; operators make their own below it.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(options.home) / "programs", ec);
    setHomeEnvironment(options.home);
  }

  sim::script().install();
  const int32_t result =
      callRunEntry(options.entry, options.subcommand, project.ntsc ? 4 : 0, session);
  // callRunEntry catches what the entry throws, so this clean-up also runs after an aborted
  // session. The hook goes first, so the script takes no further step while playback shuts down.
  sim::script().uninstall();
  w.playback.shutdown();
  w.clock.setRealtime(false);
  // Has to precede the report, whose "error" entry depends on the verdict.
  finishRun(result, session);
  session.pictures = sim::script().pictures();
  // Assigns the whole object, so the further keys can only be added after it.
  session.report = reportBase(result, options.home);
  session.report["storyboard"] = storyboardReport();
  session.report["activeScene"] = w.media.activeSceneIndex();
  session.report["undecodableFrames"] = undecodableReport();
  if (session.failed) {
    session.report["error"] = session.failure;
  }
  return session;
}

} // namespace sim
