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

#include "options.h"
#include "plugin.h"
#include "verbs.h"
#include "session/calibration_session.h"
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

int usageError(const std::string& message) {
  kvhost::printError("calibrate", message);
  return kExitUsage;
}

bool readText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

std::string signedMs(double ms) {
  char text[48];
  std::snprintf(text, sizeof text, "%+.3f ms", std::fabs(ms) < 0.0005 ? 0.0 : ms);
  return text;
}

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
void printSummary(const sim::SessionResult& session, const std::string& home, bool demo,
                  const std::vector<std::string>& pictures) {
  if (demo)
    std::printf("Built-in demo: four synthesized PAL cameras whose clocks step at different "
                "moments, calibrated one after the other.\n");
  std::printf("result %d\n", session.result);
  for (const auto& camera : session.report["calibration"])
    std::printf("camera %d: %s\n", camera["camera"].get<int>(), camera["text"].get<std::string>().c_str());
  const std::string path = (std::filesystem::path(sim::workFolder(home)) / "cameras.dat").string();
  const sim::StoredCalibrationFile file = sim::readStoredCalibration(path);
  if (file.valid) {
    const uint64_t rate = session.report.value("counterRate", uint64_t{0});
    const std::vector<sim::ClockOffset> offsets = sim::clockOffsets(file, rate);
    std::printf("calibration file %s:%s\n", path.c_str(), file.cameras.empty() ? " no camera records" : "");
    for (size_t k = 0; k < file.cameras.size() && k < 4; ++k) {
      std::string line = "  camera " + std::to_string(k + 1) + "  ";
      if (file.cameras[k].recordingTime == 0) {
        line += "not calibrated";
      } else {
        line += dateTime(file.cameras[k].recordingTime);
        for (const sim::ClockOffset& o : offsets) {
          if (o.camera != static_cast<int>(k) + 1 || offsets.size() < 2) continue;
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
  for (const std::string& picture : pictures) std::printf("picture %s\n", picture.c_str());
}

} // namespace
#endif

int runCalibrateVerb(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "kvhost calibrate: the Windows build has no camera clock calibration\n");
  return kExitUsage;
#else
  kvhost::ParsedOptions args;
  std::string parseError;
  if (!kvhost::parseOptions(argc, argv, kCalibrateOptions, "calibrate", args, parseError))
    return usageError(parseError);
  if (args.help) {
    std::fputs(kCalibrateSynopsis, stdout);
    std::fputs(kvhost::describeOptions(kCalibrateOptions).c_str(), stdout);
    std::fputs(kCalibrateTail, stdout);
    return 0;
  }
  const std::string pluginPath = args.value("--plugin", kvhost::defaultPluginPath());
  const std::string scriptPath = args.value("--script");
  const std::string out = args.value("--out", "kvhost-out");
  const std::string reportPath = args.value("--report");
  std::string home = args.value("--home");
  const bool realtime = args.has("--realtime");
  const bool pictures = !args.has("--no-pictures");
  std::string dvFiles[4];
  for (const std::string& desc : args.all("--dv")) {
    if (desc.size() < 3 || desc[0] < '1' || desc[0] > '4' || desc[1] != '=')
      return usageError("--dv " + desc + ": expected N=FILE with N from 1 to 4");
    dvFiles[desc[0] - '1'] = desc.substr(2);
  }

  sim::CalibrationOptions options;
  bool anyDv = false;
  int ntscFiles = 0, palFiles = 0;
  for (int k = 0; k < 4; ++k) {
    if (dvFiles[k].empty()) continue;
    std::string error;
    options.cameras[k] = sim::dv::loadDvFile(dvFiles[k], error);
    if (!options.cameras[k]) return usageError(error);
    anyDv = true;
    (options.cameras[k]->ntsc() ? ntscFiles : palFiles)++;
  }
  if (ntscFiles > 0 && palFiles > 0) return usageError("the DV files mix PAL and NTSC");
  options.ntsc = ntscFiles > 0;
  if (!anyDv) sim::loadDemoCameras(options.cameras);
  const bool demo = !anyDv && scriptPath.empty();

  std::string scriptText = sim::demoScript();
  options.scriptName = "demo";
  if (!scriptPath.empty()) {
    if (!readText(scriptPath, scriptText)) return usageError(scriptPath + ": cannot be read");
    options.scriptName = scriptPath;
  }
  try {
    options.script = sim::parseScript(scriptText, options.scriptName);
  } catch (const sim::ScriptError& e) {
    return usageError(e.what());
  }

  if (!pictures) {
    std::erase_if(options.script, [](const sim::Action& a) { return a.kind == sim::ActionKind::Snapshot; });
  }

  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) return usageError(out + ": cannot be created");
  if (home.empty()) {
    const std::filesystem::path base(out);
    for (int n = 0;; ++n) {
      std::filesystem::path candidate = base / ("kvhost-home-" + std::to_string(n));
      if (!std::filesystem::exists(candidate, ec)) {
        home = candidate.string();
        break;
      }
    }
  }
  // The host's home holds its programs folder, below which the operator keeps its own.
  std::filesystem::create_directories(std::filesystem::path(home) / "programs", ec);
  if (ec) return usageError(home + ": cannot be created");

  int32_t hostVersion = 1000;
  if (args.has("--host-version")) {
    const std::string text = args.value("--host-version");
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || v < INT32_MIN || v > INT32_MAX)
      return usageError("--host-version " + text + ": expected a whole number");
    hostVersion = static_cast<int32_t>(v);
  }

  kvhost::Plugin plugin;
  std::string error;
  if (!plugin.load(pluginPath, error)) return usageError(error);
  // As the host does, and as kvhost edit does: its information, the length, then the tool.
  sim::setMainVersion(hostVersion);
  if (!plugin.introduceHost()) {
    kvhost::printError("calibrate", "the plug-in " + pluginPath + " refuses this host version");
    return kExitFailure;
  }

  options.entry = [&plugin](int16_t command, int16_t subcommand, uint32_t value) {
    return plugin.call(command, subcommand, value);
  };
  options.home = home;
  options.out = out;
  options.realtime = realtime;
  if (pictures) options.confirmSnapshot = "calibration";
  sim::SessionResult session = sim::runCalibrationSession(options);

  if (!reportPath.empty()) {
    std::ofstream report(reportPath, std::ios::binary);
    report << session.report.dump(2) << "\n";
    if (!report) {
      kvhost::printError("calibrate", reportPath + ": cannot be written");
      return kExitFailure;
    }
  }
  std::vector<std::string> written = session.pictures;
  for (const std::string& snapshot : sim::script().snapshots())
    if (std::find(written.begin(), written.end(), snapshot) == written.end()) written.push_back(snapshot);
  printSummary(session, home, demo, written);
  std::fflush(stdout);
  if (session.failed) {
    kvhost::printError("calibrate", session.failure);
    return kExitFailure;
  }
  return session.result == 0 ? 0 : kExitFailure;
#endif
}
