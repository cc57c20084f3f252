// kvhost calibrate: a camera clock calibration session through the loaded plug-in.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/input_file.h"
#include "options.h"
#include "plugin.h"
#include "session/calibration_session.h"
#include "session/session.h"
#include "session_files.h"
#include "session_outputs.h"
#include "validate.h"
#include "verb_steps.h"
#include "verbs.h"
#include "world/world.h"

#ifndef _WIN32
namespace {

const char kCalibrateSynopsis[] =
    "usage: kvhost calibrate [--dv N=FILE ...] [--script FILE] [--home DIR] [--out DIR]\n"
    "                        [--report FILE] [--realtime] [--no-pictures] [--host-version N]\n"
    "                        [--plugin PATH]\n"
    "\n"
    "Runs the camera clock calibration of the plug-in (command 4, sub-command 0) with DV\n"
    "cameras on the simulated FireWire bus and a scripted user, then prints each camera's\n"
    "calibrated recording date and time and, with two or more calibrated cameras, how many\n"
    "milliseconds their clocks stand apart, and the pictures written. With no options: a\n"
    "built-in demo of four synthesized cameras whose clocks step at different moments,\n"
    "calibrated in turn.\n"
    "\n";

const char kCalibrateTail[] =
    "\n"
    "Exit status: 0 done, 1 the session failed (a script action that could not be done, a\n"
    "result other than 0), 2 bad options, files or scripts, or a plug-in that cannot be\n"
    "loaded.\n";

// The flag after the help text is true for --dv alone, the one option read with args.all, so each
// of its uses counts; the others are read with has or value.
const std::vector<kvhost::OptionDef> kCalibrateOptions = {
    {"--dv", "N=FILE",
     "camera N's stream (N = 1..4) from a raw DV file (DIF stream, whole\n"
     "frames), repeated at its end; repeat the option for more cameras.\n"
     "Cameras without a file deliver no signal (receive status 3). Without\n"
     "any --dv, the four synthesized cameras of the demo. NTSC files make\n"
     "the request NTSC (all files must share one norm).",
     true, "N=FILE"},
    {"--script", "FILE",
     "the user's actions, one a line, # starts a comment: click NAME\n"
     "(camera1..camera4, measure, clear, clearall, ok, cancel), close,\n"
     "answer yes|no, wait N (N frames arrive), snapshot NAME. Camera 1 is\n"
     "connected at the start; \"click cameraN\" connects camera N's stream.\n"
     "Default: calibrate the four cameras in turn and confirm.",
     false, "a file"},
    {"--home", "DIR",
     "the host's home folder VZHOME; the calibration file is\n"
     "DIR/programs/kvartet/cameras.dat (default: a fresh folder\n"
     "kvhost-home-N under --out)",
     false, "a folder"},
    {"--out", "DIR",
     "where the pictures go: calibration.png (the window when the user\n"
     "confirms) and the script's snapshots (default: kvhost-out)",
     false, "a folder"},
    {"--report", "FILE",
     "writes the session's report (JSON): result, log, files (hex),\n"
     "calibration (camera, recordingTime, text), status (the status line's\n"
     "texts), requesters (text requesters shown), counterRate, error",
     false, "a file"},
    {"--host-version", "N",
     "the host's version number (default 1000); the plug-in refuses 920 and\n"
     "lower before the calibration runs",
     false, "a number"},
    {"--realtime", "", "receive and watchdogs on their own threads at the true rate", false, ""},
    {"--no-pictures", "", "writes no pictures (the script's snapshots are skipped)", false, ""},
    {"--plugin", "PATH", "the plug-in (default: op_kvartet beside kvhost)", false, "a path"},
};

// Whatever would round to zero at three decimals is printed as a plain 0.0, so that -0.0002 reads
// "+0.000 ms" and not "-0.000 ms". Other values keep their sign, as in "+1.500 ms".
std::string signedMs(double ms) {
  char text[48];
  std::snprintf(text, sizeof text, "%+.3f ms", std::fabs(ms) < 0.0005 ? 0.0 : ms);
  return text;
}

// Day first, with zeros in front, as in "05.03.2004 07:08:09".
std::string dateTime(uint32_t seconds) {
  const sim::dv::CivilTime c = sim::dv::civilFromSeconds(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", c.day, c.month, c.year, c.hours,
                c.minutes, c.seconds);
  return text;
}

// What the user reads on the terminal: the texts the window showed beside the camera buttons,
// then what the calibration file holds: each camera's calibrated recording second (UTC) and how
// far the calibrated clocks stand apart.
void printSummary(const sim::SessionResult &session, const std::string &home, bool demo,
                  const std::vector<std::string> &pictures, bool written) {
  if (demo)
    std::printf("Built-in demo: four synthesized PAL cameras whose clocks step at different "
                "moments, calibrated one after the other.\n");
  std::printf("result %d\n", session.result);
  for (const auto &camera : session.report["calibration"])
    std::printf("camera %d: %s\n", camera["camera"].get<int>(),
                camera["text"].get<std::string>().c_str());
  // calibrationFailure and the check of the session's files name the same file below the work
  // folder, so the three must change together.
  const std::string path = (std::filesystem::path(sim::workFolder(home)) / "cameras.dat").string();
  const sim::StoredCalibrationFile file = sim::readStoredCalibration(path);
  // A file that is missing or cannot be understood prints nothing here; calibrationFailure finds
  // the words for a session that went wrong.
  if (file.valid) {
    // The file holds counter readings, and the rate that turns them into milliseconds comes from
    // this session's report; a report without it gives 0.
    const uint64_t rate = session.report.value("counterRate", uint64_t{0});
    const std::vector<sim::ClockOffset> offsets = sim::clockOffsets(file, rate);
    std::printf("calibration file %s%s:%s\n", path.c_str(),
                written ? "" : " (not written by this session)",
                file.cameras.empty() ? " no camera records" : "");
    // At most four records are printed. They are numbered from 1, as the buttons and the offsets
    // are, while the index runs from 0.
    for (size_t k = 0; k < file.cameras.size() && k < 4; ++k) {
      std::string line = "  camera " + std::to_string(k + 1) + "  ";
      // A recording time of 0 marks a camera without a calibration, so it is never printed as a
      // date.
      if (file.cameras[k].recordingTime == 0) {
        line += "not calibrated";
      } else {
        line += dateTime(file.cameras[k].recordingTime);
        // Picks the offset that belongs to this camera. With fewer than two calibrated clocks
        // there is nothing to compare, and the line ends after the date.
        for (const sim::ClockOffset &o : offsets) {
          if (o.camera != static_cast<int>(k) + 1 || offsets.size() < 2)
            continue;
          // The first offset is the clock the others are measured against. It is told apart by its
          // address and not by its value, since another camera may stand at 0 ms too.
          line += &o == &offsets.front() ? "  reference clock" : "  " + signedMs(o.offsetMs);
        }
      }
      std::printf("%s\n", line.c_str());
    }
    if (offsets.size() >= 2)
      std::printf("  (offsets: the camera's clock minus camera %d's, positive = ahead; counter at "
                  "%llu per second)\n",
                  offsets.front().camera, static_cast<unsigned long long>(rate));
  }
  std::printf("home %s\n", home.c_str());
  for (const std::string &picture : pictures)
    std::printf("picture %s\n", picture.c_str());
}

// What failed, in one line, for a session that failed; "" = none did. A run that logged errors
// and left the calibration file as it was failed to write it, whatever its result.
std::string calibrationFailure(const sim::SessionResult &session, const std::string &home,
                               bool written) {
  // The order decides which reason is given: first a session that could not be carried through,
  // then a result other than 0, then a file left unwritten.
  if (session.failed)
    return session.failure;
  const std::string path = (std::filesystem::path(sim::workFolder(home)) / "cameras.dat").string();
  const std::string errors = kvhost::loggedErrors();
  const std::string logged = errors.empty() ? "" : "; the plug-in logged " + errors;
  if (session.result != 0) {
    // The file is read only to explain the result. It is called damaged when it could be read and
    // is not complete; a missing or unreadable one adds nothing to the message.
    std::vector<uint8_t> bytes;
    std::string reason;
    const bool damaged = sim::readBoundedFile(path, sim::kMostReportedFileBytes, bytes, reason) &&
                         !kvhost::validate::isCompleteCalibrationFile(bytes);
    return "the calibration ended with result " + std::to_string(session.result) +
           (damaged ? ": " + path + " is not a calibration file it can read" : "") + logged;
  }
  // Both signs are needed. A session that leaves the file alone without logging an error passes,
  // and so does one that logged errors but wrote the file.
  if (!written && !errors.empty())
    return path + " was not written" + logged;
  return "";
}

// The cameras' DV streams from --dv N=FILE (the demo's cameras without any); false with the
// line that says what is wrong.
bool readCameras(const kvhost::ParsedOptions &args, sim::CalibrationOptions &options, bool &anyDv,
                 std::string &error) {
  // Indexed by camera number less one: "2=b.dv" goes to dvFiles[1]. If a number is given twice,
  // the later file replaces the earlier.
  std::string dvFiles[4];
  for (const std::string &desc : args.all("--dv")) {
    // The shortest valid form has three characters, so "1=" without a file name is refused here
    // and substr(2) below is never empty.
    if (desc.size() < 3 || desc[0] < '1' || desc[0] > '4' || desc[1] != '=') {
      error = "--dv " + desc + ": expected N=FILE with N from 1 to 4";
      return false;
    }
    dvFiles[desc[0] - '1'] = desc.substr(2);
  }
  anyDv = false;
  int ntscFiles = 0, palFiles = 0;
  for (int k = 0; k < 4; ++k) {
    if (dvFiles[k].empty())
      continue;
    // The first file that cannot be loaded ends the reading, with the reason loadDvFile left in
    // error.
    options.cameras[k] = sim::dv::loadDvFile(dvFiles[k], error);
    if (!options.cameras[k])
      return false;
    anyDv = true;
    (options.cameras[k]->ntsc() ? ntscFiles : palFiles)++;
  }
  // The whole request has a single norm, so one file of each kind is already too many.
  if (ntscFiles > 0 && palFiles > 0) {
    error = "the DV files mix PAL and NTSC";
    return false;
  }
  // Without files both counts are 0, which makes the request PAL, as the demo's cameras are.
  options.ntsc = ntscFiles > 0;
  if (!anyDv)
    sim::loadDemoCameras(options.cameras);
  return true;
}

// The script (the demo's where none is named), read and parsed.
bool readScript(const std::string &scriptPath, bool pictures, sim::CalibrationOptions &options,
                std::string &error) {
  // The demo's script also serves when only --dv is given: the user's files are then calibrated
  // with the built-in clicks.
  std::string scriptText = sim::demoScript();
  options.scriptName = "demo";
  if (!scriptPath.empty()) {
    if (!kvhost::readVerbText(scriptPath, scriptText, error))
      return false;
    options.scriptName = scriptPath;
  }
  try {
    // parseScript reports a bad line by throwing. The exception is turned into the error line
    // here, so callers see a plain false as with the other steps.
    options.script = sim::parseScript(scriptText, options.scriptName, sim::ScriptTool::Calibration);
  } catch (const sim::ScriptError &e) {
    error = e.what();
    return false;
  }
  // Dropping them before the run means the session is never asked for a picture.
  if (!pictures)
    kvhost::dropSnapshots(options.script);
  return true;
}

// --host-version N, 1000 without it.
bool hostVersionOption(const kvhost::ParsedOptions &args, int32_t &hostVersion,
                       std::string &error) {
  hostVersion = 1000;
  if (!args.has("--host-version"))
    return true;
  const std::string text = args.value("--host-version");
  char *end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first character that is no digit, so "12x" leaves end at the "x" and is
  // refused, as is an empty text, for which end would already stand at the closing zero. The range
  // is checked before the cast narrows the number.
  if (text.empty() || *end != 0 || v < INT32_MIN || v > INT32_MAX) {
    error = "--host-version " + text + ": expected a whole number";
    return false;
  }
  hostVersion = static_cast<int32_t>(v);
  return true;
}

// The session's end: the report, the summary, then the exit status of what failed.
int finishCalibration(sim::SessionResult &session, const std::string &home,
                      const std::string &reportPath, bool demo, bool written) {
  // Worked out before anything is printed, but reported last: a failed session still gets its
  // report and its summary.
  const std::string failure = calibrationFailure(session, home, written);
  const std::string unused = kvhost::unusedScriptLine(session);
  std::string error;
  // A report that cannot be written ends the verb with status 1 before the summary is printed.
  if (!reportPath.empty() && !kvhost::writeReport(reportPath, session.report, error)) {
    kvhost::printError("calibrate", error);
    return kExitFailure;
  }
  printSummary(session, home, demo, kvhost::sessionPictures(session), written);
  // Empties the buffered summary first, so that the error line comes after it when both streams go
  // to one terminal.
  std::fflush(stdout);
  if (!failure.empty()) {
    kvhost::printError("calibrate", failure);
    return kExitFailure;
  }
  // Comes second because a failure explains more than a script line that was never used. It counts
  // as a fault of the script, hence the status for bad usage and not the one for a failed session.
  if (!unused.empty()) {
    kvhost::printError("calibrate", unused);
    return kExitUsage;
  }
  return 0;
}

} // namespace
#endif

// Works in stages, each of which can end the verb: parse the options, read cameras and script,
// settle the folders, check the paths against each other, load the plug-in, run the session,
// report. Up to the loading of the plug-in a failure gives the usage status; a refused host
// version gives the failure status.
int runCalibrateVerb(int argc, char **argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "kvhost calibrate: the Windows build has no camera clock calibration\n");
  return kExitUsage;
#else
  kvhost::ParsedOptions args;
  std::string error;
  bool done = false;
  if (!kvhost::parseVerbOptions(argc, argv, kCalibrateOptions, "calibrate", kCalibrateSynopsis,
                                kCalibrateTail, args, done, error))
    return kvhost::usageError("calibrate", error);
  // The parser has already answered the call by itself, so there is no session to run.
  if (done)
    return 0;
  const std::string pluginPath = args.value("--plugin", kvhost::defaultPluginPath());
  const std::string scriptPath = args.value("--script");
  const std::string out = args.value("--out", "kvhost-out");
  // Not const, because prepareFolders may fill it in; paths below the home can be built only after
  // that call.
  std::string home = args.value("--home");
  const bool pictures = !args.has("--no-pictures");

  sim::CalibrationOptions options;
  bool anyDv = false;
  int32_t hostVersion = 1000;
  // The host's home holds its programs folder, below which the operator keeps its own.
  kvhost::SessionFiles files;
  // This runs before readCameras has checked the form, so texts too short to name a file are
  // passed over here and reported there.
  for (const std::string &desc : args.all("--dv"))
    if (desc.size() >= 3)
      files.input("camera " + desc.substr(0, 1) + "'s DV file", desc.substr(2));
  files.input("the script", scriptPath);
  files.input("the plug-in", pluginPath);
  files.output("--report", args.value("--report"));
  // The chain stops at the first step that fails, which leaves that step's line in error.
  // prepareFolders must come before the uses of home below.
  if (!readCameras(args, options, anyDv, error) ||
      !readScript(scriptPath, pictures, options, error) ||
      !kvhost::prepareFolders(out, home, "programs", error) ||
      !hostVersionOption(args, hostVersion, error))
    return kvhost::usageError("calibrate", error);
  // The operator reads its calibration file before it writes it.
  files.input("the calibration file", sim::workFolder(home) + "cameras.dat");
  // Each picture the session may write is named beforehand: the one taken on confirming and one
  // for each snapshot in the script, so "snapshot start" adds start.png in the output folder.
  if (pictures) {
    files.picture((std::filesystem::path(out) / "calibration.png").string());
    for (const sim::Action &a : options.script)
      if (a.kind == sim::ActionKind::Snapshot)
        files.picture((std::filesystem::path(out) / (a.arg + ".png")).string());
  }
  // The paths must all have been added by now. Checking them before the plug-in is loaded means a
  // clash ends the verb before any session output is written.
  if (!kvhost::checkSessionFiles(files, error))
    return kvhost::usageError("calibrate", error);

  // Must outlive the session, since the entry function set below holds a reference to it.
  kvhost::Plugin plugin;
  if (!plugin.load(pluginPath, error))
    return kvhost::usageError("calibrate", error);
  // As the host does, and as kvhost edit does: its information, the length, then the tool.
  sim::setMainVersion(hostVersion);
  // The version is set before this call, so the plug-in is introduced to the host under the number
  // chosen with --host-version.
  if (!plugin.introduceHost()) {
    kvhost::printError("calibrate", "the plug-in " + pluginPath + " refuses this host version");
    return kExitFailure;
  }

  // The session reaches the plug-in through this function alone and needs to know nothing of how
  // it was loaded.
  options.entry = [&plugin](int16_t command, int16_t subcommand, uint32_t value) {
    return plugin.call(command, subcommand, value);
  };
  options.home = home;
  options.out = out;
  options.realtime = args.has("--realtime");
  // The name without its ending; it has to match the calibration.png added to the files above.
  if (pictures)
    options.confirmSnapshot = "calibration";
  // The two snapshots must enclose the run with nothing else writing to the home between them,
  // since their difference is what tells that this session wrote cameras.dat and did not merely
  // find it there.
  const kvhost::FileSnapshot before = kvhost::snapshotOperatorFiles(home);
  sim::SessionResult session = sim::runCalibrationSession(options);
  const bool written =
      kvhost::writtenSince(before, kvhost::snapshotOperatorFiles(home), "cameras.dat");
  // A script or a file of the user's own makes it no longer the demo the summary describes, even
  // if the other half is still built in.
  const bool demo = !anyDv && scriptPath.empty();
  return finishCalibration(session, home, args.value("--report"), demo, written);
#endif
}
