// kvhost info: what the host learns from the plug-in when it loads it.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.h"
#include "plugin.h"
#include "verb_steps.h"
#include "verbs.h"
#include "world/world.h"

namespace {

const char kInfoSynopsis[] =
    "usage: kvhost info [--plugin PATH] [--host-version N]\n"
    "\n"
    "Loads the plug-in as the host does, prints its tag list and tools, then calls its entry\n"
    "with command 7 (host information) and command 1 (length) and prints the results and\n"
    "the log.\n"
    "\n";

const char kInfoTail[] =
    "\n"
    "Exit status: 0 done, 1 the plug-in refuses the host, 2 bad options or a plug-in that\n"
    "cannot be loaded.\n";

// The default of 1000 is set in runInfoVerb; keep the text and the value the same.
const std::vector<kvhost::OptionDef> kInfoOptions = {
    {"--plugin", "PATH", "the plug-in (default: op_kvartet beside kvhost)", false, ""},
    {"--host-version", "N", "the version the host reports (default 1000)", false, ""},
};

// Takes the widest unsigned type so that tags, values and log ids can share it. Upper-case digits
// without padding: 255 gives 0xFF and 0 gives 0x0. A 64-bit value needs 2 + 16 characters and the
// end mark, 19 in all, which fits the buffer.
std::string hex(uintmax_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIXMAX, v);
  return text;
}

// For display only: a number not listed here is printed as unknown and does not fail the verb.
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

// Leaves value alone when the text is refused, so the caller's default survives.
bool parseInt(const char *text, int32_t &value) {
  int64_t v = 0;
  // Parsed in 64 bits within the 32-bit limits, which makes the narrowing below lossless. The
  // caller's error message spells out the same limits.
  if (!kvhost::parseWhole(text, INT32_MIN, INT32_MAX, v)) {
    return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

// The plug-in's tag list and tool table, as it gave them.
void printTagsAndTools(const kvhost::Plugin &plugin) {
  std::printf("plug-in %s\n", plugin.path().c_str());
  std::printf("tag list: %u tags, then 0\n", static_cast<unsigned>(plugin.tags().size()));
  for (const auto &[tag, value] : plugin.tags()) {
    std::string note;
    // Tags other than these three are still listed, just without a note.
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
}

// Commands 7 (host information) and 1 (length) as the host sends them, with what the plug-in
// answered, the calls it made and what it logged; the answer to command 7.
int32_t printCommands(kvhost::Plugin &plugin, int32_t hostVersion) {
  sim::World &world = sim::world();
  // The recorder belongs to the shared world and keeps what earlier calls left, so it is emptied
  // before each command.
  world.recorder.clearCalls();
  const int32_t hostInfo = plugin.call(7);
  std::printf("command 7 (host information, host version %" PRId32 "): %" PRId32 "%s\n",
              hostVersion, hostInfo, hostInfo == 0 ? "" : " (refused)");

  // Without this second clearing, an opSetLength made during command 7 would be shown as the work
  // of command 1. The command is sent even after a refusal, so the listing is complete either way.
  world.recorder.clearCalls();
  const int32_t length = plugin.call(1);
  std::string lengthCalls;
  // One piece for each call, in a single line: calls with (0, 250) and (0, 300) give ";
  // opSetLength(0, 250) called; opSetLength(0, 300) called". at() throws if a call was recorded
  // with fewer than two arguments.
  for (const sim::Call &c : world.recorder.calls("opSetLength")) {
    lengthCalls += "; opSetLength(" + std::to_string(c.args.at(0)) + ", " +
                   std::to_string(c.args.at(1)) + ") called";
  }
  if (lengthCalls.empty()) {
    lengthCalls = "; opSetLength not called";
  }
  std::printf("command 1 (length): %" PRId32 "%s\n", length, lengthCalls.c_str());

  // Read once after both commands and not cleared between them, so the entries of command 7 and
  // command 1 appear together.
  const auto entries = world.log.entries();
  std::printf("log: %u entries\n", static_cast<unsigned>(entries.size()));
  for (const sim::LogEntry &e : entries) {
    std::printf("  level %d, line %d, %s, id %s, text \"%s\"\n", e.level, e.line, e.source.c_str(),
                hex(e.id).c_str(), e.text.c_str());
  }
  // The length's result is only printed; the exit status hangs on command 7 alone.
  return hostInfo;
}

} // namespace

// Sets the host's version, loads the plug-in, prints what it declares and then what it answers.
// The tags and tools are printed before the plug-in is asked anything, so they are seen even when
// it refuses the host.
int runInfoVerb(int argc, char **argv) {
  kvhost::ParsedOptions args;
  std::string error;
  bool done = false;
  if (!kvhost::parseVerbOptions(argc, argv, kInfoOptions, "info", kInfoSynopsis, kInfoTail, args,
                                done, error))
    return kvhost::usageError("info", error);
  if (done)
    return 0;
  const std::string path = args.value("--plugin", kvhost::defaultPluginPath());
  int32_t hostVersion = 1000;
  if (args.has("--host-version") && !parseInt(args.value("--host-version").c_str(), hostVersion)) {
    return kvhost::usageError("info",
                              "--host-version takes a number from -2147483648 to 2147483647, "
                              "not '" +
                                  args.value("--host-version") + "'");
  }
  // Must come before command 7, which asks the plug-in about this version; set ahead of the
  // loading, it also holds for any code the plug-in runs while it loads.
  sim::setMainVersion(hostVersion);

  kvhost::Plugin plugin;
  if (!plugin.load(path, error)) {
    kvhost::printError("", error);
    return kExitUsage;
  }
  printTagsAndTools(plugin);
  if (printCommands(plugin, hostVersion) != 0) {
    // Goes to standard error, while the listing with its "(refused)" is on standard output, so a
    // script that captures the listing still shows the reason.
    std::fprintf(stderr, "kvhost: the plug-in %s refuses host version %" PRId32 "\n", path.c_str(),
                 hostVersion);
    return kExitFailure;
  }
  return 0;
}
