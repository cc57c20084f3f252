// kvhost edit: a multicam editor session through the loaded plug-in.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "plugin.h"
#include "verbs.h"
#include "world/session.h"
#include "world/world.h"

namespace {

const char kEditUsage[] =
    "usage: kvhost edit [--project FILE] [--script FILE] [--home DIR] [--out DIR]\n"
    "                   [--report FILE] [--realtime] [--plugin PATH]\n"
    "\n"
    "Runs the multicam editor of the plug-in (command 4, sub-command 1) on a project with a\n"
    "scripted user.\n"
    "\n"
    "  --project FILE  the project (JSON); default: a small demo project of four cameras\n"
    "  --script FILE   the user's actions, one a line; default: a demo that loads the four\n"
    "                  cameras, plays, switches cameras, pauses, resumes and confirms\n"
    "  --home DIR      the host's home folder VZHOME (default: a fresh folder under --out)\n"
    "  --out DIR       where snapshots go (default: the current folder)\n"
    "  --report FILE   writes the session's report (JSON)\n"
    "  --realtime      playback on the engine's own thread at the true frame rate\n"
    "  --plugin PATH   the plug-in (default: op_kvartet beside kvhost)\n"
    "\n"
    "Exit status: 0 done, 1 the session failed, 2 bad options, project or script, or a\n"
    "plug-in that cannot be loaded.\n";

const char kDemoProject[] = R"({
  "project": 7,
  "ntsc": false,
  "picture": [720, 576],
  "clips": [
    {"name": "Stage left", "id": 101, "frames": 1500},
    {"name": "Stage right", "id": 102, "frames": 1200, "trimIn": 40},
    {"name": "Audience", "id": 103, "frames": 900, "trimIn": 10, "trimOut": 899},
    {"name": "Close up", "id": 104, "frames": 1000, "trimIn": 20, "trimOut": 979,
     "gaps": [[230, 260]]}
  ],
  "storyboard": [{"clip": "Stage left", "type": 1}],
  "activeScene": 0
})";

const char kDemoScript[] = R"(# Load a clip into each camera.
click choose
choose "Stage left"
click camera2
click choose
choose "Stage right"
click camera3
click choose
choose Audience
click camera4
click choose
choose "Close up"
click camera1
snapshot demo-idle
# Play and cut between the cameras with buttons, views and keys.
click play
wait 50
click camera2
wait 75
click view3
wait 60
key camera4
# The close-up has no picture from frame 210 on: the editor cuts back to camera 1.
wait 40
snapshot demo-playing
click pause
wait 5
click pause
wait 50
key camera1
wait 30
click camera3
wait 40
click ok
answer yes
)";

int usageError(const std::string &message) {
  std::fprintf(stderr, "kvhost edit: %s\n", message.c_str());
  return kExitUsage;
}

bool readText(const std::string &path, std::string &text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

void printSummary(const sim::SessionResult &session, const std::string &home) {
  const nlohmann::json &report = session.report;
  std::printf("result %d\n", session.result);
  const int active = report.value("activeScene", -1);
  const nlohmann::json &scenes = report["storyboard"];
  std::printf("storyboard: %zu scene(s)\n", scenes.size());
  if (active >= 0 && static_cast<size_t>(active) < scenes.size()) {
    const nlohmann::json &s = scenes[static_cast<size_t>(active)];
    std::printf("active scene %d: \"%s\", %d frames from frame %d, %zu insert(s)\n", active,
                s["clip"].get<std::string>().c_str(), s["frames"].get<int>(),
                s["sourceIn"].get<int>(), s["inserts"].size());
    for (const nlohmann::json &i : s["inserts"]) {
      std::printf("  at %5d: %4d frames of \"%s\" from frame %d (handles %d, %d)\n",
                  i["at"].get<int>(), i["frames"].get<int>(),
                  i["source"].get<std::string>().c_str(), i["sourceIn"].get<int>(),
                  i["headHandle"].get<int>(), i["tailHandle"].get<int>());
    }
  }
  const size_t errors = sim::world().log.count(4);
  const size_t warnings = sim::world().log.count(3);
  std::printf("log: %zu error(s), %zu warning(s)\n", errors, warnings);
  std::printf("home %s\n", home.c_str());
}

} // namespace

int runEditVerb(int argc, char **argv) {
  std::string pluginPath = kvhost::defaultPluginPath();
  std::string projectPath, scriptPath, home, out, reportPath;
  bool realtime = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&](std::string &into) {
      // "--project --home h" is a missing file, not a file called "--home".
      if (i + 1 >= argc || std::string_view(argv[i + 1]).starts_with("--")) {
        return false;
      }
      into = argv[++i];
      return true;
    };
    if (option == "--help" || option == "-h") {
      std::fputs(kEditUsage, stdout);
      return 0;
    } else if (option == "--project") {
      if (!value(projectPath))
        return usageError("--project needs a file");
    } else if (option == "--script") {
      if (!value(scriptPath))
        return usageError("--script needs a file");
    } else if (option == "--home") {
      if (!value(home))
        return usageError("--home needs a folder");
    } else if (option == "--out") {
      if (!value(out))
        return usageError("--out needs a folder");
    } else if (option == "--report") {
      if (!value(reportPath))
        return usageError("--report needs a file");
    } else if (option == "--plugin") {
      if (!value(pluginPath))
        return usageError("--plugin needs a path");
    } else if (option == "--realtime") {
      realtime = true;
    } else {
      return usageError("unknown option '" + option + "' (try kvhost edit --help)");
    }
  }

  sim::SessionOptions options;
  std::string projectText = kDemoProject;
  std::string projectName = "demo project";
  if (!projectPath.empty()) {
    if (!readText(projectPath, projectText))
      return usageError(projectPath + ": cannot be read");
    projectName = projectPath;
  }
  std::string scriptText = kDemoScript;
  options.scriptName = "demo script";
  if (!scriptPath.empty()) {
    if (!readText(scriptPath, scriptText))
      return usageError(scriptPath + ": cannot be read");
    options.scriptName = scriptPath;
  }
  try {
    options.project = sim::parseProject(projectText, projectName);
    options.script = sim::parseScript(scriptText, options.scriptName);
    // A clip the project lacks is an error of the script found before the session starts,
    // not half-way through it.
    for (const sim::Action &a : options.script) {
      if (a.kind != sim::ActionKind::Choose || a.arg.empty()) {
        continue;
      }
      bool known = false;
      for (const sim::ClipSpec &c : options.project.clips) {
        known = known || c.name == a.arg;
      }
      if (!known) {
        return usageError(options.scriptName + ":" + std::to_string(a.line) +
                          ": choose: the project has no clip \"" + a.arg + "\"");
      }
    }
  } catch (const sim::ProjectError &e) {
    return usageError(e.what());
  } catch (const sim::ScriptError &e) {
    return usageError(e.what());
  }

  std::error_code ec;
  if (!out.empty()) {
    std::filesystem::create_directories(out, ec);
    if (ec)
      return usageError(out + ": cannot be created");
  }
  if (home.empty()) {
    const std::filesystem::path base =
        out.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(out);
    for (int n = 0;; ++n) {
      const std::filesystem::path candidate = base / ("kvhost-home-" + std::to_string(n));
      if (!std::filesystem::exists(candidate, ec)) {
        home = candidate.string();
        break;
      }
    }
  }
  std::filesystem::create_directories(home, ec);
  if (ec)
    return usageError(home + ": cannot be created");

  kvhost::Plugin plugin;
  std::string error;
  if (!plugin.load(pluginPath, error)) {
    std::fprintf(stderr, "kvhost edit: %s\n", error.c_str());
    return kExitUsage;
  }
  // As the host does: its information first (an operator that refuses the host is not run),
  // then the operator's length, then the tool.
  if (options.project.hostVersion) {
    sim::setMainVersion(*options.project.hostVersion);
  }
  if (plugin.call(7, 0, 0) != 0) {
    std::fprintf(stderr, "kvhost edit: the plug-in refuses this host version\n");
    return kExitFailure;
  }
  plugin.call(1, 0, 0);

  options.entry = [&plugin](int16_t command, int16_t subcommand, uint32_t value) {
    return plugin.call(command, subcommand, value);
  };
  options.home = home;
  options.out = out;
  options.realtime = realtime;
  options.scriptErrorsAbort = false;
  const sim::SessionResult session = sim::runSession(options);

  if (!reportPath.empty()) {
    std::ofstream report(reportPath, std::ios::binary);
    report << session.report.dump(2) << "\n";
    if (!report) {
      std::fprintf(stderr, "kvhost edit: %s: cannot be written\n", reportPath.c_str());
      return kExitFailure;
    }
  }
  printSummary(session, home);
  if (session.failed) {
    std::fprintf(stderr, "kvhost edit: %s\n", session.failure.c_str());
    return kExitFailure;
  }
  return session.result == 0 ? 0 : kExitFailure;
}
