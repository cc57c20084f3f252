// kvhost sync: lines the project's clips up in time and writes the project with each clip's
// trimIn (and trimOut) set so that frame 0 of every trimmed clip shows the same moment.
#include <cmath>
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
#include "session_outputs.h"
#include "sync/camera_clocks.h"
#include "sync/file_times.h"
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

// This text, the option table below it and syncRun each spell out the options, so an option added,
// renamed or dropped has to change in all three.
const char kSyncSynopsis[] =
    "usage: kvhost sync --project FILE [--calibration FILE] [--out FILE] [--audio]\n"
    "                   [--timecode] [--file-time] [--trim-end] [--counter-rate N]\n"
    "\n"
    "Lines the project's clips up in time, each against camera 1's clip, by what the options\n"
    "allow:\n"
    "  --timecode      the start timecode of a MOV/MP4 timecode track or tag, or a broadcast\n"
    "                  WAV's time reference (drop and non-drop; to a frame)\n"
    "  --calibration   a DV clip's recording date and time (the frames where its camera's\n"
    "                  clock steps to a new second) on its camera's clock, whose offset the\n"
    "                  calibration file holds (the clip's \"camera\", else the clips in order\n"
    "                  take the cameras not named)\n"
    "  --audio         the clip's sound against camera 1's; its drift is measured too, and\n"
    "                  where it passes half a frame the clips are lined up at the middle of\n"
    "                  the stretch they share\n"
    "  --file-time     the file's creation date and time (to a second)\n"
    "When several apply, a clip goes by its timecode, else its recording time, else its file\n"
    "date (each only where camera 1's clip has one too); a sure match of its sound then\n"
    "refines that, and places a clip that none of them places. With --audio, the project's\n"
    "\"sound\" file (a separate recorder) is lined up by its sound against camera 1's clip, and\n"
    "its \"soundOffset\" set. Writes the project with only each clip's trimIn (and trimOut)\n"
    "and the soundOffset changed, so that frame 0 of every trimmed clip shows the same moment,\n"
    "and prints a table of the clips: camera, method, offset in frames and ms, new trimIn and\n"
    "trimOut, and how exact (the fit's residual, the match's confidence and drift, a frame for\n"
    "a timecode, a second for a file date).\n"
    "\n";

// The exit statuses promised here come from where a step fails in runSyncVerb: failure() reports
// clips that cannot be lined up, usageError reports options and files.
const char kSyncTail[] =
    "\n"
    "The table goes to the standard output, or to the standard error when the project does.\n"
    "Exit status: 0 done, 1 the clips cannot be lined up, 2 bad options or files (a\n"
    "damaged calibration file, an --out file that cannot be written).\n";

// syncRun looks options up by exactly these names. Whether an option may be left out depends on
// the others given, so syncRun checks that rather than the parser.
const std::vector<kvhost::OptionDef> kSyncOptions = {
    {"--project", "FILE", "the project file (JSON) whose clips are lined up", false, "a file"},
    {"--calibration", "FILE",
     "the calibration file (cameras.dat) with the cameras' clocks; needed\n"
     "for recording times, so optional with --audio, --timecode or\n"
     "--file-time",
     false, "a file"},
    {"--out", "FILE",
     "where the synced project goes (default: the standard output); it may be the\n"
     "project itself, replaced by the whole synced project, never a file of its clips\n"
     "or the calibration file",
     false, "a file"},
    {"--audio", "",
     "also match the clips' sound (and the project's sound file) against\n"
     "camera 1's clip",
     false, ""},
    {"--timecode", "", "place clips by their start timecode", false, ""},
    {"--file-time", "", "place clips by their file's creation date and time (to a second)", false,
     ""},
    {"--trim-end", "", "also set trimOut so that all clips end together", false, ""},
    {"--counter-rate", "N",
     "the host's time-stamp counts a second when the cameras were\n"
     "calibrated (default 1000000000, the simulated host's)",
     false, "a number"},
};

constexpr int64_t kDefaultCounterRate = 1'000'000'000;

// What the options ask of the run.
struct SyncRun {
  // The flags add up rather than exclude each other: each one only allows one more kind of
  // measurement, and a clip may end up with several results for placeClips to choose from.
  bool audio = false, trimEnd = false, timecode = false, fileTime = false;
  // An empty path means the option was not given: no calibrationPath turns recording times off,
  // and no outPath sends the project to the standard output.
  std::string projectPath, calibrationPath, outPath;
  int64_t counterRate = kDefaultCounterRate;
};

// For clips that were read but cannot be lined up. Bad options and files go through
// kvhost::usageError instead, so that scripts can tell the two apart by the exit status.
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
  // Indexed directly by camera number, so a clip's camera must be 0 to 4. Slot 0 is set by clips
  // that name no camera and does no harm, as the search below starts at 1.
  bool named[5] = {};
  // All named cameras are marked before any is handed out; in a single pass an early clip could
  // take a camera that a later clip names for itself.
  for (const sim::ClipSpec &c : project.clips)
    named[c.camera] = true;
  int next = 1;
  for (const sim::ClipSpec &c : project.clips) {
    ClipTiming t;
    t.name = c.name;
    t.frames = c.frames;
    // The trimOut as the project had it, kept apart from the computed one so that syncedProject
    // can tell whether the old value still lies behind the new trimIn.
    t.trimOutGiven = c.trimOut;
    t.camera = c.camera;
    if (t.camera == 0) {
      // With clips naming cameras 0, 2 and 0, the first gets 1; for the third, next stands at 2,
      // which is named, so it moves on and gives 3.
      while (next <= 4 && named[next])
        ++next;
      // Reached only by a clip that needs a camera; a project whose clips all name theirs never
      // fails here.
      if (next > 4) {
        problem = "clip " + inQuotes(c.name) + " has no \"camera\" and cameras 1 to 4 are taken";
        return false;
      }
      t.camera = next++;
    }
    // One timing is added for each clip in project order. The later steps rely on that: index i
    // means the same clip in clips, in project.clips and in the project's JSON.
    clips.push_back(t);
  }
  return true;
}

// By recording time: a DV clip's steps and its camera's clock. A clip without any is left
// without a time; a camera without a record is an error.
bool measureTime(const sim::ClipSpec &given, const std::vector<sim::ClockOffset> *offsets,
                 const std::string &calibrationPath, double fps, int64_t &base, ClipTiming &clip,
                 std::string &problem) {
  // Returning true without setting hasTime means "nothing to go by here", not success of a fit;
  // everyClipMeasured decides later whether the clip has something else.
  if (given.dv.empty() || offsets == nullptr)
    return true;
  sim::sync::RecordingTimes times;
  if (!sim::sync::readRecordingTimes(given.dv, given.frames, times, problem))
    return false;
  // Remembered for the error text alone: everyClipMeasured then says the times never step to a new
  // second, instead of that the clip has none.
  clip.timesWithoutStep = times.framesWithTime > 0 && times.steps.empty();
  if (times.steps.empty())
    return true;
  // The search runs through to the end, so if a camera had several records the last one would be
  // used.
  const sim::ClockOffset *clock = nullptr;
  for (const sim::ClockOffset &o : *offsets)
    if (o.camera == clip.camera)
      clock = &o;
  if (clock == nullptr) {
    problem = calibrationPath + " has no record of camera " + std::to_string(clip.camera) +
              " (clip " + inQuotes(clip.name) + ")";
    return false;
  }
  // The first clip with steps sets the base second, and each later fit counts from the same one.
  // With a base of its own for each clip, the fitted starts could not be compared with each other.
  if (base < 0)
    base = times.steps.front().second;
  clip.fit = sim::sync::fitClipStart(times.steps, fps, base);
  clip.hasTime = clip.fit.ok;
  // The camera's clock offset is stored beside the fit, not added to it here; both go on to
  // placeClips in the clip's timing.
  clip.clockOffsetMs = clock->offsetMs;
  return true;
}

// By the times the file's container records, where the run asks for them.
bool measureFileTimes(const SyncRun &run, const sim::ClipSpec &given, ClipTiming &clip,
                      std::string &problem) {
  const std::string &file = given.media.empty() ? given.dv : given.media;
  // Without either option the file is not opened here at all, so a file whose container cannot be
  // read does not stop a run that goes by sound or recording time.
  if ((!run.timecode && !run.fileTime) || file.empty())
    return true;
  sim::sync::FileTimes times;
  if (!sim::sync::readFileTimes(file, times, problem))
    return false;
  // A file may carry both kinds of time, but only what the user asked for is stored. Otherwise a
  // clip could be placed by a method that no option allowed.
  if (run.timecode && times.hasTimecode) {
    clip.hasTimecode = true;
    clip.timecodeSeconds = times.timecodeSeconds;
    clip.timecode = times.timecode;
  }
  if (run.fileTime && times.hasCreationTime) {
    clip.hasFileDate = true;
    clip.fileSeconds = times.creationSeconds;
    clip.fileDate = times.creationTime;
  }
  return true;
}

// The media file wins over the DV file where a clip has both. The result is empty when it has
// neither, which callers must test before reading; it refers into the clip, so the clip has to
// outlive it.
const std::string &soundFile(const sim::ClipSpec &given) {
  return given.media.empty() ? given.dv : given.media;
}

// Tells the user how far off the sound is: a print of 1250 ms gives "1.25 s, at least ... is
// needed".
std::string tooShort(const sim::sync::SoundPrint &print) {
  char text[96];
  std::snprintf(text, sizeof text, "%.2f s, at least %.2f s is needed",
                static_cast<double>(print.lengthMs()) / 1000.0,
                static_cast<double>(sim::sync::kLeastSoundMs) / 1000.0);
  return text;
}

std::string twoPlaces(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// A clip's offset from its match: where drift passes half a frame over the stretch the two
// share, the lag at its middle (which halves the largest error), else at its start.
void placeBySound(const sim::sync::SoundMatch &match, double fps, ClipTiming &c) {
  // The lag at the start of the shared stretch is the answer unless measured drift below replaces
  // it. Without a drift figure there is nothing to weigh, so it stands.
  c.soundOffsetMs = match.lagAt(match.commonFromMs);
  if (!match.driftMeasured)
    return;
  c.driftMeasured = true;
  c.driftPpm = match.driftPpm;
  c.commonMs = match.commonToMs - match.commonFromMs;
  // Parts per million times the shared milliseconds gives the drift in milliseconds, and fps /
  // 1000 turns that into frames. 20 ppm over an hour (3,600,000 ms) is 72 ms, or 1.8 frames at 25
  // fps, so the middle is used; 10 ppm over ten minutes is 6 ms, or 0.15 frames, and the start is
  // kept.
  const double frames = std::fabs(c.driftPpm) * 1e-6 * c.commonMs * fps / 1000.0;
  if (frames > 0.5) {
    c.lineUpAtMiddle = true;
    // In the hour-long case this takes the lag at 1,800,000 ms, leaving about 0.9 frames of error
    // at each end instead of 1.8 at one.
    c.soundOffsetMs = match.lagAt((match.commonFromMs + match.commonToMs) / 2);
  }
}

// The project's separate sound file lined up against the reference clip, as a clip is.
bool lineUpSoundFile(const sim::ProjectSpec &project, const sim::sync::SoundPrint &refPrint,
                     const ClipTiming &ref, double fps, ClipTiming &file,
                     kvhost::ProgressLine &progress, std::string &problem) {
  const std::string fileName = inQuotes(project.sound);
  // The reference is checked before the sound file is read, so that the message blames the right
  // file and no time goes into reading a long recording in vain.
  if (!refPrint.hasSound() || refPrint.lengthMs() < sim::sync::kLeastSoundMs) {
    problem = "the project's sound file " + fileName + " cannot be lined up: camera 1's clip " +
              inQuotes(ref.name) + " has " +
              (refPrint.hasSound() ? "too little sound to match against: " + tooShort(refPrint)
                                   : std::string("no sound"));
    return false;
  }
  sim::sync::SoundPrint print;
  progress.show("sound of " + project.sound + " against " + ref.name);
  if (!print.read(project.sound, problem))
    return false;
  sim::sync::SoundMatch match;
  // A print that is too short skips the matching and goes to the refusal below, where its length
  // is given as the reason. A false return from matchSound is a failure of its own and has already
  // filled in the problem.
  if (print.lengthMs() >= sim::sync::kLeastSoundMs &&
      !sim::sync::matchSound(refPrint, print, match, problem))
    return false;
  // Stricter than for a clip: a clip with a weak match may still be placed by its times, but here
  // a weak match ends the run.
  if (!match.ok || match.confidence < sim::sync::kLeastConfidence) {
    problem = "the project's sound file " + fileName + " does not match camera 1's clip " +
              inQuotes(ref.name) + "'s sound" +
              (match.ok ? " (confidence " + twoPlaces(match.confidence) + ", at least " +
                              twoPlaces(sim::sync::kLeastConfidence) + " needed)"
                        : ": " + tooShort(print));
    return false;
  }
  // Set only once the match has passed both tests, because syncedProject and writeSynced take
  // hasSound to mean that there is a soundOffset to write.
  file.hasSound = true;
  file.method = sim::sync::Method::Sound;
  file.confidence = match.confidence;
  placeBySound(match, fps, file);
  return true;
}

// By sound: every clip with sound against the reference clip's, each file read once; then the
// project's sound file, where it names one.
bool measureSound(const sim::ProjectSpec &project, size_t reference, double fps,
                  std::vector<ClipTiming> &clips, ClipTiming &soundFileTiming,
                  kvhost::ProgressLine &progress, std::string &problem) {
  const std::string &refFile = soundFile(project.clips[reference]);
  sim::sync::SoundPrint refPrint;
  progress.show("sound of " + clips[reference].name);
  if (!refFile.empty() && !refPrint.read(refFile, problem))
    return false;
  // This comes before the test for a silent reference on purpose. With a sound file, a silent
  // reference is an error; without one it only means that no clip gets a sound match.
  if (!project.sound.empty() && !lineUpSoundFile(project, refPrint, clips[reference], fps,
                                                 soundFileTiming, progress, problem))
    return false;
  if (!refPrint.hasSound())
    return true;
  if (refPrint.lengthMs() < sim::sync::kLeastSoundMs) {
    // A reference too short to match is not an error yet. The reasons are noted for the clips, and
    // everyClipMeasured shows one only if a clip has no other measurement either.
    clips[reference].whyNoSound = "its sound is too short to match: " + tooShort(refPrint);
    for (size_t i = 0; i < clips.size(); ++i)
      if (i != reference)
        clips[i].whyNoSound = "the reference clip " + inQuotes(clips[reference].name) +
                              "'s sound is too short to match against: " + tooShort(refPrint);
    return true;
  }
  // The reference is not matched against itself, but has to count as measured, or
  // everyClipMeasured would refuse it in a run that goes by sound alone.
  clips[reference].hasSound = true;
  for (size_t i = 0; i < clips.size(); ++i) {
    const std::string &file = soundFile(project.clips[i]);
    if (i == reference || file.empty())
      continue;
    sim::sync::SoundPrint print;
    progress.show("sound of " + clips[i].name + " against " + clips[reference].name);
    if (!print.read(file, problem))
      return false;
    // A clip without any sound is not caught here but goes on to matchSound; if no match comes
    // back, it keeps an empty whyNoSound and is reported simply as having no sound.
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
    // A weak match still sets hasSound, so the clip passes everyClipMeasured; soundRefused tells
    // the later steps that the confidence was below the limit.
    c.soundRefused = match.confidence < sim::sync::kLeastConfidence;
    // The overall lag is kept for a refused match. For an accepted one placeBySound replaces it
    // with the lag at the start or middle of the shared stretch.
    c.soundOffsetMs = match.lagMs;
    if (!c.soundRefused)
      placeBySound(match, fps, c);
  }
  return true;
}

// A clip that has nothing the run goes by.
bool everyClipMeasured(const SyncRun &run, const sim::ProjectSpec &project,
                       const std::vector<ClipTiming> &clips, std::string &problem) {
  // Stops at the first clip without a measurement, so the user hears of one clip at a time.
  for (size_t i = 0; i < clips.size(); ++i) {
    const ClipTiming &c = clips[i];
    if (c.hasTime || c.hasSound || c.hasTimecode || c.hasFileDate)
      continue;
    const sim::ClipSpec &given = project.clips[i];
    const std::string &file = soundFile(given);
    problem = "clip " + inQuotes(c.name) + " has ";
    if (file.empty()) {
      problem += "no footage file: neither recording times nor sound";
      return false;
    }
    std::vector<std::string> lacks;
    if (run.timecode)
      lacks.push_back("no start timecode");
    // Recording times are named as lacking when a calibration file was given, when neither
    // timecode nor file dates were asked for, or when the clip is DV and could have had them. The
    // middle case also keeps the list from being empty in a run with --audio alone.
    if (!run.calibrationPath.empty() || (!run.timecode && !run.fileTime) || !given.dv.empty())
      lacks.push_back(given.dv.empty()     ? "no recording times (not DV)"
                      : c.timesWithoutStep ? "recording times that never step to a new second "
                                             "(less than a second of them)"
                                           : "no recording times in its frames");
    if (run.fileTime)
      lacks.push_back("no creation date");
    // Three lacks join as "no start timecode, no recording times (not DV) and no creation date": a
    // comma before the second, "and" before the last.
    for (size_t k = 0; k < lacks.size(); ++k)
      problem += (k == 0 ? "" : k + 1 == lacks.size() ? " and " : ", ") + lacks[k];
    problem += !run.audio             ? " (--audio would try its sound)"
               : c.whyNoSound.empty() ? " and no sound"
                                      : " and " + c.whyNoSound;
    return false;
  }
  return true;
}

// The project as given with only trimIn and trimOut changed (keys kept in their order).
std::string syncedProject(const std::string &text, const std::vector<ClipTiming> &clips,
                          const ClipTiming &soundFileTiming, bool trimEnd) {
  // The original text is parsed again rather than written from ProjectSpec, so that keys the
  // program does not use survive.
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
  // Rounded to hundredths of a millisecond: 12.3456 becomes 12.35. When the sound file was not
  // lined up, the key is left exactly as it was, or absent.
  if (soundFileTiming.hasSound)
    doc["soundOffset"] = std::round(soundFileTiming.soundOffsetMs * 100.0) / 100.0;
  for (size_t i = 0; i < clips.size(); ++i) {
    nlohmann::ordered_json &c = doc["clips"][i];
    c["trimIn"] = clips[i].trimIn;
    // Without --trim-end an existing trimOut is normally left alone. It is replaced only where the
    // new trimIn has passed it, say trimOut 100 with trimIn 120, which would leave the clip with
    // its end before its start.
    if (trimEnd || (c.contains("trimOut") && clips[i].trimOutGiven < clips[i].trimIn))
      c["trimOut"] = clips[i].trimOut;
  }
  return doc.dump(2) + "\n";
}

// A project written to another folder than its own finds relative clip files from there.
std::string movedPathsNote(const std::string &projectPath, const std::string &outPath,
                           const std::string &text) {
  namespace fs = std::filesystem;
  // The error-code forms are used so that a folder that cannot be resolved does not throw: by now
  // the project is written, and this is only a note.
  std::error_code ec;
  const fs::path from = fs::weakly_canonical(fs::absolute(projectPath, ec).parent_path(), ec);
  const fs::path to = fs::weakly_canonical(fs::absolute(outPath, ec).parent_path(), ec);
  if (from == to)
    return "";
  // Key order does not matter for looking up paths, so the plain JSON type does here. One relative
  // path is enough for the note.
  const nlohmann::json doc = nlohmann::json::parse(text);
  for (const nlohmann::json &c : doc["clips"])
    for (const char *key : {"dv", "media"})
      if (c.contains(key) && fs::path(c[key].get<std::string>()).is_relative())
        return outPath + " lies in another folder than " + projectPath + ": its clips' relative " +
               "paths are taken from there";
  return "";
}

// If several clips are on camera 1 the first is the reference, and if none is, the first clip of
// all. The 0 is a valid index only because readSyncInputs refuses a project without clips.
size_t referenceClip(const std::vector<ClipTiming> &clips) {
  for (size_t i = 0; i < clips.size(); ++i)
    if (clips[i].camera == 1)
      return i;
  return 0;
}

bool syncRun(const kvhost::ParsedOptions &args, SyncRun &run, std::string &error) {
  run.audio = args.has("--audio");
  run.trimEnd = args.has("--trim-end");
  run.timecode = args.has("--timecode");
  run.fileTime = args.has("--file-time");
  run.projectPath = args.value("--project");
  run.calibrationPath = args.value("--calibration");
  run.outPath = args.value("--out");
  if (run.projectPath.empty()) {
    error = "--project FILE is needed";
    return false;
  }
  // At least one method must be allowed, or no clip could be measured; saying so here spares the
  // user a message about the first clip.
  if (run.calibrationPath.empty() && !run.audio && !run.timecode && !run.fileTime) {
    error = "--calibration FILE is needed (or --audio, --timecode or --file-time to go by "
            "sound, timecode or file dates)";
    return false;
  }
  if (run.audio && !sim::sync::soundMatchSupported()) {
    error = "--audio: this build has no FFT library to match sound with";
    return false;
  }
  // Without the option the default rate stays. The lower limit of 1 keeps out zero and negative
  // rates, so the cast to unsigned in readSyncInputs cannot change the value.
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
  // The offsets stay empty here, and measureAndTrim passes a null pointer instead of them. An
  // empty list would make measureTime report each DV clip's camera as missing from the calibration
  // file.
  if (run.calibrationPath.empty())
    return true;
  std::string reason;
  std::vector<uint8_t> bytes;
  // This read serves to give a clear reason when the file is missing, unreadable or too large; the
  // records themselves come from readStoredCalibration below.
  if (!sim::readBoundedFile(run.calibrationPath, sim::kMostTextBytes, bytes, reason)) {
    error = run.calibrationPath + ": cannot be read: " + reason;
    return false;
  }
  const sim::StoredCalibrationFile file = sim::readStoredCalibration(run.calibrationPath);
  // A file cut short may still hold some cameras' records: trusting them would line up some
  // clips and leave the others out, as if they had never been calibrated.
  if (!file.damage.empty()) {
    error = run.calibrationPath + ": a damaged calibration file: " + file.damage;
    return false;
  }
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
                    std::vector<ClipTiming> &clips, ClipTiming &soundFileTiming,
                    std::string &error) {
  // Long clips take a while: on a terminal, a line says which one is being read.
  kvhost::ProgressLine progress(isatty(fileno(stderr)) != 0, stderr);
  // Negative means no clip has set the shared base second yet; it lives outside the loop so that
  // it carries over from clip to clip.
  int64_t base = -1;
  for (size_t i = 0; i < clips.size(); ++i) {
    progress.show("recording times of " + clips[i].name);
    if (!measureTime(project.clips[i], run.calibrationPath.empty() ? nullptr : &offsets,
                     run.calibrationPath, fps, base, clips[i], error) ||
        !measureFileTimes(run, project.clips[i], clips[i], error)) {
      // The progress line is cleared on each way out, so that an error message does not land on
      // the same terminal line.
      progress.clear();
      return false;
    }
  }
  const size_t reference = referenceClip(clips);
  if (run.audio &&
      !measureSound(project, reference, fps, clips, soundFileTiming, progress, error)) {
    progress.clear();
    return false;
  }
  progress.clear();
  // With --audio, lineUpSoundFile has either set hasSound or ended the run, so this applies to
  // runs without it. The reference needs a timecode too, as the offset is the difference of the
  // two.
  if (run.timecode && !soundFileTiming.hasSound && !project.sound.empty() &&
      clips[reference].hasTimecode) {
    // Not matched by sound: the sound file's own timecode (a broadcast WAV's time reference).
    sim::sync::FileTimes times;
    if (!sim::sync::readFileTimes(project.sound, times, error))
      return false;
    if (times.hasTimecode) {
      soundFileTiming.hasSound = true;
      soundFileTiming.method = sim::sync::Method::Timecode;
      soundFileTiming.timecode = times.timecode;
      double d = times.timecodeSeconds - clips[reference].timecodeSeconds;
      // A difference of more than half a day is taken as a passage over midnight. A sound file
      // starting at 00:00:10 against a reference at 23:59:50 gives 10 - 86390 = -86380 s, and
      // adding a day makes it 20 s, so the file starts 20 s later.
      d += d > 43200 ? -86400 : d < -43200 ? 86400 : 0;
      soundFileTiming.soundOffsetMs = d * 1000.0;
    }
  }
  // The order matters: placing needs a measurement for each clip, and the trims need the clips
  // placed. The first step that fails leaves its reason in error and skips the rest.
  return everyClipMeasured(run, project, clips, error) &&
         sim::sync::placeClips(clips, reference, error) &&
         sim::sync::computeTrims(clips, fps, run.trimEnd, error);
}

// The table, and the synced project to --out or the standard output.
int writeSynced(const SyncRun &run, const std::string &text, const std::vector<ClipTiming> &clips,
                const ClipTiming &soundFileTiming, double fps) {
  const std::string synced = syncedProject(text, clips, soundFileTiming, run.trimEnd);
  const auto printTable = [&](FILE *stream) {
    std::fputs(sim::sync::syncTable(clips, fps).c_str(), stream);
    if (soundFileTiming.hasSound)
      std::fputs(sim::sync::soundFileLine(soundFileTiming, fps).c_str(), stream);
  };
  // The table moves to the standard error here so that the standard output holds nothing but JSON
  // and can be piped into a file or another program.
  if (run.outPath.empty()) {
    printTable(stderr);
    std::fputs(synced.c_str(), stdout);
    return 0;
  }
  // The table only once the file is written: a table above an error would read as success.
  std::string error;
  if (!kvhost::writeTextFile(run.outPath, synced, error))
    return kvhost::usageError("sync", error);
  // The note looks at the original text, which has the same clip paths as the written one. It does
  // not change the exit status, since the project has been written.
  if (const std::string note = movedPathsNote(run.projectPath, run.outPath, text); !note.empty())
    kvhost::printError("sync", "note: " + note);
  printTable(stdout);
  return 0;
}

} // namespace
#endif

// Checks run from cheap to costly: options, project and calibration file, file clashes, cameras,
// and only then the reading of footage. Nothing is written until all clips have their trims, so a
// failed run leaves an existing --out file as it was.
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
  // The parse can succeed and still ask for nothing more to be done; this has to come before
  // syncRun, which would complain about a missing --project.
  if (done)
    return 0;
  SyncRun run;
  std::string text;
  sim::ProjectSpec project;
  std::vector<sim::ClockOffset> offsets;
  if (!syncRun(args, run, problem) || !readSyncInputs(run, text, project, offsets, problem))
    return kvhost::usageError("sync", problem);
  // The synced project may replace the project it was made from (read whole by now, and
  // replaced only by a whole file), but nothing else the run reads.
  kvhost::SessionFiles files;
  files.projectInputs("", project);
  files.input("the calibration file", run.calibrationPath);
  files.output("--out", run.outPath);
  if (!kvhost::checkSessionFiles(files, problem))
    return kvhost::usageError("sync", problem);
  // The exact NTSC rate of about 29.97 is needed: taking 30 would be off by some 108 frames in an
  // hour. One rate serves all clips of the project.
  const double fps = project.ntsc ? 30000.0 / 1001.0 : 25.0;
  std::vector<ClipTiming> clips;
  if (!assignCameras(project, clips, problem))
    return kvhost::usageError("sync", run.projectPath + ": " + problem);
  if (!project.sound.empty() && !run.audio)
    kvhost::printError("sync", "note: the project's sound file is lined up only with --audio; "
                               "its soundOffset stays as it is");
  ClipTiming soundFileTiming;
  soundFileTiming.name = project.sound;
  if (!measureAndTrim(run, project, offsets, fps, clips, soundFileTiming, problem))
    return failure(problem);
  return writeSynced(run, text, clips, soundFileTiming, fps);
#endif
}
