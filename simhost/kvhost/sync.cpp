// kvhost sync: lines the project's clips up in time and writes the project with each clip's
// trimIn (and trimOut) set so that frame 0 of every trimmed clip shows the same moment.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/input_file.h"
#include "options.h"
#include "progress.h"
#include "session/session.h"
#include "sync/camera_clocks.h"
#include "sync/recording_time.h"
#include "sync/sound_match.h"
#include "sync/sync_plan.h"
#include "verb_steps.h"
#include "verbs.h"
#include "world/media.h"

#ifndef _WIN32
#include <unistd.h>

namespace {

using sim::sync::ClipTiming;

const char kSyncSynopsis[] =
    "usage: kvhost sync --project FILE [--calibration FILE] [--out FILE] [--audio]\n"
    "                   [--trim-end] [--counter-rate N]\n"
    "\n"
    "Lines the project's clips up in time. A DV clip is placed by the recording date and time\n"
    "in its frames (the frames where its camera's clock steps to a new second) and by its\n"
    "camera's clock offset in the calibration file (the clip's \"camera\", else the clips in\n"
    "order take the cameras not named); with --audio, any clip with sound by its sound\n"
    "against camera 1's clip, which then decides where the match is sure enough. Writes the\n"
    "project with only each clip's trimIn (and trimOut) changed, so that frame 0 of every\n"
    "trimmed clip shows the same moment, and prints a table of the clips: camera, method,\n"
    "offset in frames and ms, new trimIn and trimOut, the fit's residual or the match's\n"
    "confidence.\n"
    "\n";

const char kSyncTail[] =
    "\n"
    "The table goes to the standard output, or to the standard error when the project does.\n"
    "Exit status: 0 done, 1 the clips cannot be lined up, 2 bad options or files.\n";

const std::vector<kvhost::OptionDef> kSyncOptions = {
    {"--project", "FILE", "the project file (JSON) whose clips are lined up", false, "a file"},
    {"--calibration", "FILE",
     "the calibration file (cameras.dat) with the cameras' clocks; needed\n"
     "for recording times, so optional only with --audio",
     false, "a file"},
    {"--out", "FILE", "where the synced project goes (default: the standard output)", false,
     "a file"},
    {"--audio", "", "also match the clips' sound against camera 1's clip", false, ""},
    {"--trim-end", "", "also set trimOut so that all clips end together", false, ""},
    {"--counter-rate", "N",
     "the host's time-stamp counts a second when the cameras were\n"
     "calibrated (default 1000000000, the simulated host's)",
     false, "a number"},
};

constexpr int64_t kDefaultCounterRate = 1'000'000'000;

int failure(const std::string &message) {
  kvhost::printError("sync", message);
  return kExitFailure;
}

std::string inQuotes(const std::string &name) {
  return "\"" + name + "\"";
}

// Cameras: the clip's own, else in clip order the lowest camera no clip names.
bool assignCameras(const sim::ProjectSpec &project, std::vector<ClipTiming> &clips,
                   std::string &problem) {
  bool named[5] = {};
  for (const sim::ClipSpec &c : project.clips)
    named[c.camera] = true;
  int next = 1;
  for (const sim::ClipSpec &c : project.clips) {
    ClipTiming t;
    t.name = c.name;
    t.frames = c.frames;
    t.trimOutGiven = c.trimOut;
    t.camera = c.camera;
    if (t.camera == 0) {
      while (next <= 4 && named[next])
        ++next;
      if (next > 4) {
        problem = "clip " + inQuotes(c.name) + " has no \"camera\" and cameras 1 to 4 are taken";
        return false;
      }
      t.camera = next++;
    }
    clips.push_back(t);
  }
  return true;
}

// By recording time: a DV clip's steps and its camera's clock. A clip without any is left
// without a time; a camera without a record is an error.
bool measureTime(const sim::ClipSpec &given, const std::vector<sim::ClockOffset> *offsets,
                 const std::string &calibrationPath, double fps, int64_t &base, ClipTiming &clip,
                 std::string &problem) {
  if (given.dv.empty() || offsets == nullptr)
    return true;
  sim::sync::RecordingTimes times;
  if (!sim::sync::readRecordingTimes(given.dv, given.frames, times, problem))
    return false;
  clip.timesWithoutStep = times.framesWithTime > 0 && times.steps.empty();
  if (times.steps.empty())
    return true;
  const sim::ClockOffset *clock = nullptr;
  for (const sim::ClockOffset &o : *offsets)
    if (o.camera == clip.camera)
      clock = &o;
  if (clock == nullptr) {
    problem = calibrationPath + " has no record of camera " + std::to_string(clip.camera) +
              " (clip " + inQuotes(clip.name) + ")";
    return false;
  }
  if (base < 0)
    base = times.steps.front().second;
  clip.fit = sim::sync::fitClipStart(times.steps, fps, base);
  clip.hasTime = clip.fit.ok;
  clip.clockOffsetMs = clock->offsetMs;
  return true;
}

const std::string &soundFile(const sim::ClipSpec &given) {
  return given.media.empty() ? given.dv : given.media;
}

std::string tooShort(const sim::sync::SoundPrint &print) {
  char text[96];
  std::snprintf(text, sizeof text, "%.2f s, at least %.2f s is needed",
                static_cast<double>(print.lengthMs()) / 1000.0,
                static_cast<double>(sim::sync::kLeastSoundMs) / 1000.0);
  return text;
}

// A clip's offset from its match: where drift passes half a frame over the stretch the two
// share, the lag at its middle (which halves the largest error), else at its start.
void placeBySound(const sim::sync::SoundMatch &match, double fps, ClipTiming &c) {
  c.soundOffsetMs = match.lagAt(match.commonFromMs);
  if (!match.driftMeasured)
    return;
  c.driftMeasured = true;
  c.driftPpm = match.driftPpm;
  c.commonMs = match.commonToMs - match.commonFromMs;
  const double frames = std::fabs(c.driftPpm) * 1e-6 * c.commonMs * fps / 1000.0;
  if (frames > 0.5) {
    c.lineUpAtMiddle = true;
    c.soundOffsetMs = match.lagAt((match.commonFromMs + match.commonToMs) / 2);
  }
}

// By sound: every clip with sound against the reference clip's, each file read once.
bool measureSound(const sim::ProjectSpec &project, size_t reference, double fps,
                  std::vector<ClipTiming> &clips, kvhost::ProgressLine &progress,
                  std::string &problem) {
  const std::string &refFile = soundFile(project.clips[reference]);
  if (refFile.empty())
    return true;
  sim::sync::SoundPrint refPrint;
  progress.show("sound of " + clips[reference].name);
  if (!refPrint.read(refFile, problem))
    return false;
  if (!refPrint.hasSound())
    return true;
  if (refPrint.lengthMs() < sim::sync::kLeastSoundMs) {
    clips[reference].whyNoSound = "its sound is too short to match: " + tooShort(refPrint);
    for (size_t i = 0; i < clips.size(); ++i)
      if (i != reference)
        clips[i].whyNoSound = "the reference clip " + inQuotes(clips[reference].name) +
                              "'s sound is too short to match against: " + tooShort(refPrint);
    return true;
  }
  clips[reference].hasSound = true;
  for (size_t i = 0; i < clips.size(); ++i) {
    const std::string &file = soundFile(project.clips[i]);
    if (i == reference || file.empty())
      continue;
    sim::sync::SoundPrint print;
    progress.show("sound of " + clips[i].name + " against " + clips[reference].name);
    if (!print.read(file, problem))
      return false;
    if (print.hasSound() && print.lengthMs() < sim::sync::kLeastSoundMs) {
      clips[i].whyNoSound = "its sound is too short to match: " + tooShort(print);
      continue;
    }
    sim::sync::SoundMatch match;
    if (!sim::sync::matchSound(refPrint, print, match, problem))
      return false;
    if (!match.ok)
      continue;
    ClipTiming &c = clips[i];
    c.hasSound = true;
    c.confidence = match.confidence;
    c.soundRefused = match.confidence < sim::sync::kLeastConfidence;
    c.soundOffsetMs = match.lagMs;
    if (!c.soundRefused)
      placeBySound(match, fps, c);
  }
  return true;
}

// A clip that has neither recording times nor sound to go by.
bool everyClipMeasured(const sim::ProjectSpec &project, const std::vector<ClipTiming> &clips,
                       bool audio, std::string &problem) {
  for (size_t i = 0; i < clips.size(); ++i) {
    const ClipTiming &c = clips[i];
    if (c.hasTime || c.hasSound)
      continue;
    const sim::ClipSpec &given = project.clips[i];
    const std::string &file = soundFile(given);
    problem = "clip " + inQuotes(c.name) + " has " +
              (file.empty()         ? "no footage file: neither recording times nor sound"
               : given.dv.empty()   ? "no recording times (not DV)"
               : c.timesWithoutStep ? "recording times that never step to a new second (less "
                                      "than a second of them)"
                                    : "no recording times in its frames");
    if (!file.empty())
      problem += !audio                 ? " (--audio would try its sound)"
                 : c.whyNoSound.empty() ? " and no sound"
                                        : " and " + c.whyNoSound;
    return false;
  }
  return true;
}

// The project as given with only trimIn and trimOut changed (keys kept in their order).
std::string syncedProject(const std::string &text, const std::vector<ClipTiming> &clips,
                          bool trimEnd) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
  for (size_t i = 0; i < clips.size(); ++i) {
    nlohmann::ordered_json &c = doc["clips"][i];
    c["trimIn"] = clips[i].trimIn;
    if (trimEnd || (c.contains("trimOut") && clips[i].trimOutGiven < clips[i].trimIn))
      c["trimOut"] = clips[i].trimOut;
  }
  return doc.dump(2) + "\n";
}

// A project written to another folder than its own finds relative clip files from there.
std::string movedPathsNote(const std::string &projectPath, const std::string &outPath,
                           const std::string &text) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path from = fs::weakly_canonical(fs::absolute(projectPath, ec).parent_path(), ec);
  const fs::path to = fs::weakly_canonical(fs::absolute(outPath, ec).parent_path(), ec);
  if (from == to)
    return "";
  const nlohmann::json doc = nlohmann::json::parse(text);
  for (const nlohmann::json &c : doc["clips"])
    for (const char *key : {"dv", "media"})
      if (c.contains(key) && fs::path(c[key].get<std::string>()).is_relative())
        return outPath + " lies in another folder than " + projectPath + ": its clips' relative " +
               "paths are taken from there";
  return "";
}

size_t referenceClip(const std::vector<ClipTiming> &clips) {
  for (size_t i = 0; i < clips.size(); ++i)
    if (clips[i].camera == 1)
      return i;
  return 0;
}

// What the options ask of the run.
struct SyncRun {
  bool audio = false, trimEnd = false;
  std::string projectPath, calibrationPath, outPath;
  int64_t counterRate = kDefaultCounterRate;
};

bool syncRun(const kvhost::ParsedOptions &args, SyncRun &run, std::string &error) {
  run.audio = args.has("--audio");
  run.trimEnd = args.has("--trim-end");
  run.projectPath = args.value("--project");
  run.calibrationPath = args.value("--calibration");
  run.outPath = args.value("--out");
  if (run.projectPath.empty()) {
    error = "--project FILE is needed";
    return false;
  }
  if (run.calibrationPath.empty() && !run.audio) {
    error = "--calibration FILE is needed (or --audio to go by sound alone)";
    return false;
  }
  if (run.audio && !sim::sync::soundMatchSupported()) {
    error = "--audio: this build has no FFT library to match sound with";
    return false;
  }
  if (args.has("--counter-rate") &&
      !kvhost::parseWhole(args.value("--counter-rate"), 1, INT64_MAX, run.counterRate)) {
    error = "--counter-rate " + args.value("--counter-rate") +
            ": expected a whole number of counts a second";
    return false;
  }
  return true;
}

// The project (its text too, which the output keeps but for the trims) and, where a
// calibration file is named, the cameras' clock offsets from it.
bool readSyncInputs(const SyncRun &run, std::string &text, sim::ProjectSpec &project,
                    std::vector<sim::ClockOffset> &offsets, std::string &error) {
  if (!kvhost::readVerbText(run.projectPath, text, error))
    return false;
  try {
    project = sim::parseProject(text, run.projectPath);
  } catch (const sim::ProjectError &e) {
    error = e.what();
    return false;
  }
  if (project.clips.empty()) {
    error = run.projectPath + ": the project has no clips to sync";
    return false;
  }
  if (run.calibrationPath.empty())
    return true;
  std::string reason;
  std::vector<uint8_t> bytes;
  if (!sim::readBoundedFile(run.calibrationPath, sim::kMostTextBytes, bytes, reason)) {
    error = run.calibrationPath + ": cannot be read: " + reason;
    return false;
  }
  const sim::StoredCalibrationFile file = sim::readStoredCalibration(run.calibrationPath);
  if (!file.valid) {
    error = run.calibrationPath + ": not a calibration file";
    return false;
  }
  offsets = sim::clockOffsets(file, static_cast<uint64_t>(run.counterRate));
  return true;
}

// Every clip measured (recording times, then sound), placed and trimmed.
bool measureAndTrim(const SyncRun &run, const sim::ProjectSpec &project,
                    const std::vector<sim::ClockOffset> &offsets, double fps,
                    std::vector<ClipTiming> &clips, std::string &error) {
  // Long clips take a while: on a terminal, a line says which one is being read.
  kvhost::ProgressLine progress(isatty(fileno(stderr)) != 0, stderr);
  int64_t base = -1;
  for (size_t i = 0; i < clips.size(); ++i) {
    progress.show("recording times of " + clips[i].name);
    if (!measureTime(project.clips[i], run.calibrationPath.empty() ? nullptr : &offsets,
                     run.calibrationPath, fps, base, clips[i], error)) {
      progress.clear();
      return false;
    }
  }
  const size_t reference = referenceClip(clips);
  if (run.audio && !measureSound(project, reference, fps, clips, progress, error)) {
    progress.clear();
    return false;
  }
  progress.clear();
  return everyClipMeasured(project, clips, run.audio, error) &&
         sim::sync::placeClips(clips, reference, error) &&
         sim::sync::computeTrims(clips, fps, run.trimEnd, error);
}

// The table, and the synced project to --out or the standard output.
int writeSynced(const SyncRun &run, const std::string &text, const std::vector<ClipTiming> &clips,
                double fps) {
  const std::string synced = syncedProject(text, clips, run.trimEnd);
  FILE *tableStream = run.outPath.empty() ? stderr : stdout;
  std::fputs(sim::sync::syncTable(clips, fps).c_str(), tableStream);
  if (run.outPath.empty()) {
    std::fputs(synced.c_str(), stdout);
    return 0;
  }
  if (const std::string note = movedPathsNote(run.projectPath, run.outPath, text); !note.empty())
    kvhost::printError("sync", "note: " + note);
  std::string error;
  if (!kvhost::writeTextFile(run.outPath, synced, error))
    return failure(error);
  return 0;
}

} // namespace
#endif

int runSyncVerb(int argc, char **argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "kvhost sync: the Windows build cannot sync clips (no DV or sound)\n");
  return kExitUsage;
#else
  kvhost::ParsedOptions args;
  std::string problem;
  bool done = false;
  if (!kvhost::parseVerbOptions(argc, argv, kSyncOptions, "sync", kSyncSynopsis, kSyncTail, args,
                                done, problem))
    return kvhost::usageError("sync", problem);
  if (done)
    return 0;
  SyncRun run;
  std::string text;
  sim::ProjectSpec project;
  std::vector<sim::ClockOffset> offsets;
  if (!syncRun(args, run, problem) || !readSyncInputs(run, text, project, offsets, problem))
    return kvhost::usageError("sync", problem);
  const double fps = project.ntsc ? 30000.0 / 1001.0 : 25.0;
  std::vector<ClipTiming> clips;
  if (!assignCameras(project, clips, problem))
    return kvhost::usageError("sync", run.projectPath + ": " + problem);
  if (!measureAndTrim(run, project, offsets, fps, clips, problem))
    return failure(problem);
  return writeSynced(run, text, clips, fps);
#endif
}
