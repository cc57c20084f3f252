// kvhost info: what the host learns from the plug-in when it loads it.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugin.h"
#include "verbs.h"
#include "world/world.h"

namespace {

const char kInfoUsage[] =
    "usage: kvhost info [--plugin PATH] [--host-version N]\n"
    "\n"
    "Loads the plug-in as the host does, prints its tag list and tools, then calls its entry\n"
    "with command 7 (host information) and command 1 (length) and prints the results and\n"
    "the log.\n"
    "\n"
    "  --plugin PATH       the plug-in (default: op_kvartet beside kvhost)\n"
    "  --host-version N    the version the host reports (default 1000)\n"
    "\n"
    "Exit status: 0 done, 1 the plug-in refuses the host, 2 bad options or a plug-in that\n"
    "cannot be loaded.\n";

std::string hex(uintmax_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIXMAX, v);
  return text;
}

const char *toolName(uint16_t tool) {
  switch (tool) {
  case 102:
    return "multicam editor (sub-command 1)";
  case 101:
    return "camera clock calibration (sub-command 0)";
  default:
    return "unknown tool";
  }
}

bool parseInt(const char *text, int32_t &value) {
  char *end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || v < INT32_MIN || v > INT32_MAX) {
    return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

} // namespace

int runInfoVerb(int argc, char **argv) {
  std::string path = kvhost::defaultPluginPath();
  int32_t hostVersion = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kInfoUsage, stdout);
      return 0;
    }
    if ((option == "--plugin" || option == "--host-version") && i + 1 >= argc) {
      std::fprintf(stderr, "kvhost info: %s needs a value\n", option.c_str());
      return kExitUsage;
    }
    if (option == "--plugin") {
      path = argv[++i];
    } else if (option == "--host-version") {
      if (!parseInt(argv[++i], hostVersion)) {
        std::fprintf(stderr, "kvhost info: --host-version takes a number, not '%s'\n", argv[i]);
        return kExitUsage;
      }
    } else {
      std::fprintf(stderr, "kvhost info: unknown option '%s' (try kvhost info --help)\n",
                   option.c_str());
      return kExitUsage;
    }
  }

  sim::World &world = sim::world();
  sim::setMainVersion(hostVersion);

  kvhost::Plugin plugin;
  std::string error;
  if (!plugin.load(path, error)) {
    std::fprintf(stderr, "kvhost: %s\n", error.c_str());
    return kExitUsage;
  }

  std::printf("plug-in %s\n", plugin.path().c_str());
  std::printf("tag list: %u tags, then 0\n", static_cast<unsigned>(plugin.tags().size()));
  for (const auto &[tag, value] : plugin.tags()) {
    std::string note;
    if (tag == kvhost::kTagEntry) {
      note = "  entry function";
    } else if (tag == kvhost::kTagTools) {
      note = "  tool table";
    } else if (tag == kvhost::kTagIdent) {
      note = "  \"" + plugin.ident() + "\"";
    }
    std::printf("  %s %s%s\n", hex(tag).c_str(), hex(value).c_str(), note.c_str());
  }
  std::printf("tools: %u\n", static_cast<unsigned>(plugin.tools().size()));
  for (const kvhost::OperatorTool &t : plugin.tools()) {
    std::printf("  command %u, tool %u, value %" PRIu32 ": %s\n", unsigned{t.command},
                unsigned{t.tool}, t.value, toolName(t.tool));
  }

  world.recorder.clearCalls();
  const int32_t hostInfo = plugin.call(7);
  std::printf("command 7 (host information, host version %" PRId32 "): %" PRId32 "%s\n",
              hostVersion, hostInfo, hostInfo == 0 ? "" : " (refused)");

  world.recorder.clearCalls();
  const int32_t length = plugin.call(1);
  std::string lengthCalls;
  for (const sim::Call &c : world.recorder.calls("opSetLength")) {
    lengthCalls += "; opSetLength(" + std::to_string(c.args.at(0)) + ", " +
                   std::to_string(c.args.at(1)) + ") called";
  }
  if (lengthCalls.empty()) {
    lengthCalls = "; opSetLength not called";
  }
  std::printf("command 1 (length): %" PRId32 "%s\n", length, lengthCalls.c_str());

  const auto entries = world.log.entries();
  std::printf("log: %u entries\n", static_cast<unsigned>(entries.size()));
  for (const sim::LogEntry &e : entries) {
    std::printf("  level %d, line %d, %s, id %s, text \"%s\"\n", e.level, e.line, e.source.c_str(),
                hex(e.id).c_str(), e.text.c_str());
  }

  if (hostInfo != 0) {
    std::fprintf(stderr, "kvhost: the plug-in %s refuses host version %" PRId32 "\n", path.c_str(),
                 hostVersion);
    return kExitFailure;
  }
  return 0;
}
