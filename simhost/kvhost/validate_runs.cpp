// The validator's checks of loading, the entry's commands, long series of runs and the sweeps
// of every failure point of a session.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "validate.h"
#include "world/world.h"

namespace kvhost::validate {

namespace {

using SteadyClock = std::chrono::steady_clock;

double msSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// What a load gives the host: the tag words (pointer values replaced by what they point to,
// since the library may land elsewhere on every load).
struct PublishedInfo {
  std::vector<std::pair<InfoWord, InfoWord>> constants; // tag, value (0 for pointers)
  std::string ident;
  std::vector<OperatorTool> tools;
  bool operator==(const PublishedInfo &o) const {
    if (constants != o.constants || ident != o.ident || tools.size() != o.tools.size()) {
      return false;
    }
    for (size_t i = 0; i < tools.size(); ++i) {
      if (std::memcmp(&tools[i], &o.tools[i], sizeof tools[i]) != 0) {
        return false;
      }
    }
    return true;
  }
};

PublishedInfo published(const Plugin &plugin) {
  PublishedInfo info;
  for (const auto &[tag, value] : plugin.tags()) {
    const bool pointer = tag == kTagEntry || tag == kTagIdent || tag == kTagTools;
    info.constants.emplace_back(tag, pointer ? 0 : value);
  }
  info.ident = plugin.ident();
  info.tools = plugin.tools();
  return info;
}

// The list as this operator publishes it.
std::string publishedProblem(const Plugin &plugin) {
  const std::vector<std::pair<InfoWord, InfoWord>> expected = {
      {0x4F504500u, 0x1200}, {0x4F504501u, 5}, {kTagEntry, 0},
      {kTagIdent, 0},        {0x4F50450Du, 1}, {kTagTools, 0}};
  const PublishedInfo info = published(plugin);
  if (info.constants != expected) {
    return "the tag list is not the published one";
  }
  for (const auto &[tag, value] : plugin.tags()) {
    if (value == 0) {
      return "a tag without its value";
    }
  }
  if (info.ident.empty()) {
    return "the identification text is empty";
  }
  const std::vector<std::pair<uint16_t, uint16_t>> tools =
      kHasCalibration ? std::vector<std::pair<uint16_t, uint16_t>>{{4, 102}, {4, 101}}
                      : std::vector<std::pair<uint16_t, uint16_t>>{{4, 102}};
  if (info.tools.size() != tools.size()) {
    return "the tool table has " + std::to_string(info.tools.size()) + " tools";
  }
  for (size_t i = 0; i < tools.size(); ++i) {
    if (info.tools[i].command != tools[i].first || info.tools[i].tool != tools[i].second ||
        info.tools[i].value != 2) {
      return "tool " + std::to_string(i + 1) + " is not the published one";
    }
  }
  return "";
}

// The words of the list itself, terminator included, as they stand in memory now.
std::vector<InfoWord> rawWords(const Plugin &plugin) {
  return std::vector<InfoWord>(plugin.info(), plugin.info() + 2 * plugin.tags().size() + 1);
}

} // namespace

std::string testLoadUnload(Context &context) {
  constexpr int kLoads = 100;
  PublishedInfo first;
  double slowest = 0;
  for (int i = 0; i < kLoads; ++i) {
    Plugin plugin;
    std::string error;
    const auto start = SteadyClock::now();
    const bool loaded = plugin.load(context.pluginPath, error);
    const double ms = msSince(start);
    require(loaded, "load " + std::to_string(i + 1) + ": " + error);
    slowest = std::max(slowest, ms);
    const std::string problem = publishedProblem(plugin);
    require(problem.empty(), "load " + std::to_string(i + 1) + ": " + problem);
    const PublishedInfo info = published(plugin);
    if (i == 0) {
      first = info;
    }
    require(info == first, "load " + std::to_string(i + 1) + " answers another tag list");
    // The host's calls leave the list as it was.
    const std::vector<InfoWord> before = rawWords(plugin);
    require(plugin.call(7, 0, 0) == 0 && plugin.call(1, 0, 0) == 0,
            "load " + std::to_string(i + 1) + ": commands 7 and 1 do not answer 0");
    require(rawWords(plugin) == before && published(plugin) == first,
            "load " + std::to_string(i + 1) + ": the tag list changed under the host's calls");
    sim::world().recorder.clearCalls();
  }
  // How fast a load answers is a figure for the benchmarks and this line; only a load that
  // does not answer in seconds is a fault.
  require(slowest < 10000.0, "load to first answer took " + fixed(slowest, 1) + " ms");
  return std::to_string(kLoads) + " loads, first answer " + fixed(slowest, 1) + " ms at most";
}

std::string testCommands(Context &context) {
  freshWorld();
  loadPlugin(context);
  sim::World &w = sim::world();
#ifdef _WIN32
  const std::string source = "src\\kvartet";
#else
  const std::string source = "src/kvartet";
#endif
  int cases = 0;
  // Runs one request; expects the result and exactly these host calls (names).
  auto expect = [&](int16_t command, int16_t subcommand, int32_t result,
                    const std::vector<std::string> &calls, size_t warnings) {
    w.recorder.clearCalls();
    w.log.clear();
    const std::string what =
        "command " + std::to_string(command) + " sub-command " + std::to_string(subcommand);
    const int32_t got = context.plugin.call(command, subcommand, 4);
    ++cases;
    require(got == result,
            what + " answers " + std::to_string(got) + ", not " + std::to_string(result));
    std::vector<std::string> made;
    for (const sim::Call &c : w.recorder.calls()) {
      made.push_back(c.op);
    }
    std::string names;
    for (const std::string &m : made) {
      names += (names.empty() ? "" : ", ") + m;
    }
    require(made == calls, what + " made the host calls {" + names + "}");
    require(w.recorder.live().empty(), what + " holds a host resource");
    const auto entries = w.log.entries();
    require(entries.size() == warnings,
            what + " logged " + std::to_string(entries.size()) + " entries");
    for (const sim::LogEntry &e : entries) {
      require(e.level == 3 && e.source == source && e.id == 0x3EF0000u && e.text == " ",
              what + " logged something other than a warning of " + source);
    }
  };
  const std::vector<int16_t> others = {0, 2, 3, 5, 6, 8, 9, 10, 100, 32767, -1, -4, -32768};
  for (int16_t command : others) {
    for (int16_t sub : {int16_t{0}, int16_t{1}, int16_t{-1}}) {
      expect(command, sub, 0, {}, 0);
    }
  }
  expect(1, 0, 0, {"opSetLength"}, 0);
  require(w.recorder.calls("opSetLength").front().args == std::vector<int64_t>{0, 0},
          "command 1 does not call opSetLength(0, 0)");
  expect(7, 0, 0, {"mainVersion"}, 0);
  require(w.recorder.calls("mainVersion").front().args == std::vector<int64_t>{-1},
          "command 7 does not ask mainVersion(-1)");
  for (const auto &[version, result] :
       std::vector<std::pair<int32_t, int32_t>>{{921, 0}, {920, -1}, {0, -1}, {-5, -1}}) {
    sim::setMainVersion(version);
    // A refusal is one warning, which reaches the host as one loggerMessage.
    expect(7, 0, result,
           result == 0 ? std::vector<std::string>{"mainVersion"}
                       : std::vector<std::string>{"mainVersion", "loggerMessage"},
           result == 0 ? 0 : 1);
  }
  sim::setMainVersion(1000);
  // Sub-commands of command 4 beyond the tools (and the calibration's, which this build lacks).
  std::vector<int16_t> subs = {2, 3, 4, 5, 101, 102, 32767, -1, -32768};
  if (!kHasCalibration) {
    subs.push_back(0);
  }
  for (int16_t sub : subs) {
    expect(4, sub, 0, {}, 0);
  }
  require(w.recorder.resourceEvents().empty(), "a command acquired a host resource");
  return std::to_string(cases) + " requests";
}

namespace {

// One series of runs in one process; cold = a fresh world before each run.
struct Series {
  int runs = 0;
  size_t memoryAt20 = 0, memoryAtEnd = 0;
  double msPerRun = 0;
};

using RunOnce = std::string (*)(Context &, const std::filesystem::path &home, bool cold);

Series runSeries(Context &context, int runs, bool cold, const std::filesystem::path &home,
                 RunOnce runOnce, const char *what) {
  Series series;
  series.runs = runs;
  freshWorld();
  const auto start = SteadyClock::now();
  for (int i = 1; i <= runs; ++i) {
    sim::World &w = sim::world();
    if (cold) {
      freshWorld();
    } else {
      // The world stays; only its history is dropped, so that what it records does not grow.
      w.recorder.clearCalls();
      w.recorder.clearResourceEvents();
      w.log.clear();
    }
    const std::string problem = runOnce(context, home, cold);
    require(problem.empty(), std::string(what) + (cold ? " cold" : " warm") + " run " +
                                 std::to_string(i) + ": " + problem);
    // In a cold series the world is dropped before each measurement, so the figure holds what
    // outlives a world: what the runs leaked. A warm world keeps the host's records of every
    // run (drawing calls, windows shown), which grow by design; it is not measured.
    if (cold && (i == 20 || i == runs)) {
      freshWorld();
      (i == 20 ? series.memoryAt20 : series.memoryAtEnd) = memoryInUse();
    }
  }
  series.msPerRun = msSince(start) / runs;
  return series;
}

// Growth allowed between run 20 and the last: the allocator's own bookkeeping, no run's data.
#ifdef _WIN32
constexpr long long kMemorySlack = 1024 * 1024; // private bytes move in pages
#else
constexpr long long kMemorySlack = 64 * 1024;
#endif

std::string memoryFigure(const Series &cold, const char *what) {
  const long long growth =
      static_cast<long long>(cold.memoryAtEnd) - static_cast<long long>(cold.memoryAt20);
  if (cold.memoryAt20 == 0) {
    return "memory not measured";
  }
  require(growth <= kMemorySlack, std::string(what) + ": memory grew by " + std::to_string(growth) +
                                      " bytes from run 20 to run " + std::to_string(cold.runs));
  return "memory " + std::string(growth >= 0 ? "+" : "") + std::to_string(growth) +
         " bytes from cold run 20 to " + std::to_string(cold.runs);
}

std::string editorRunOnce(Context &context, const std::filesystem::path &home, bool cold) {
  std::error_code ec;
  if (cold) {
    std::filesystem::remove(stateFilePath(home, 7), ec);
  }
  const sim::SessionResult s = editorSession(context, fullEditorScript(), home);
  if (s.failed) {
    return s.failure;
  }
  if (s.result != 0) {
    return "result " + std::to_string(s.result);
  }
  if (s.report["storyboard"].size() != 2) {
    return "no result scene in the storyboard";
  }
  if (sim::world().log.size() != 0) {
    return "a clean run logged " + std::to_string(sim::world().log.size()) + " entries";
  }
  std::string problem = releasedProblem();
  if (problem.empty()) {
    problem = editorCallbacksProblem();
  }
  return problem;
}

std::string calibrationRunOnce(Context &context, const std::filesystem::path &home, bool) {
  const sim::SessionResult s = calibrationSession(context, calibrationScript(), home);
  if (s.failed) {
    return s.failure;
  }
  if (s.result != 0) {
    return "result " + std::to_string(s.result);
  }
  if (!isCompleteCalibrationFile(readBytes(calibrationFilePath(home)))) {
    return "no complete calibration file";
  }
  std::string problem = releasedProblem();
  if (problem.empty()) {
    problem = calibrationCallbacksProblem();
  }
  return problem;
}

// 200 cold runs (a fresh world each) and 200 warm ones of a tool, with their figures.
std::string coldAndWarmRuns(Context &context, RunOnce runOnce, const char *tool) {
  loadPlugin(context);
  const std::filesystem::path home = freshFolder(context, "home");
  const Series cold = runSeries(context, 200, true, home, runOnce, tool);
  const Series warm = runSeries(context, 200, false, home, runOnce, tool);
  return "200 cold " + fixed(cold.msPerRun, 1) + " ms each, 200 warm " + fixed(warm.msPerRun, 1) +
         " ms each, " + memoryFigure(cold, tool);
}

} // namespace

std::string testEditorRuns(Context &context) {
  return coldAndWarmRuns(context, editorRunOnce, "editor");
}

std::string testCalibrationRuns(Context &context) {
  if (!kHasCalibration) {
    throw TestSkipped("the Windows build has no calibration");
  }
  return coldAndWarmRuns(context, calibrationRunOnce, "calibration");
}

namespace {

using Session = sim::SessionResult (*)(Context &, const std::filesystem::path &home);
using Complete = bool (*)(const std::vector<uint8_t> &);

// Every failable host call of the session fails once, one run each, in a fresh world with the
// good file in place.
std::string sweep(Context &context, Session session, const std::filesystem::path &file,
                  const std::filesystem::path &home, Complete complete) {
  freshWorld();
  const sim::SessionResult clean = session(context, home);
  require(!clean.failed && clean.result == 0,
          "the clean session fails: " + (clean.failed ? clean.failure : "result -1"));
  const std::vector<uint8_t> good = readBytes(file);
  require(complete(good), "the clean session leaves no complete file");
  // The count of a clean run that starts from the good file, as every swept run does.
  freshWorld();
  session(context, home);
  const size_t points = sim::world().recorder.failableCount();
  require(points > 0, "the session makes no failable host call");
  size_t survived = 0, reached = 0;
  std::string firstProblem;
  for (size_t n = 1; n <= points; ++n) {
    freshWorld();
    writeBytes(file, good);
    sim::world().recorder.failNthFailable(n);
    const sim::SessionResult s = session(context, home);
    std::string problem;
    if (sim::world().recorder.injectedCount() > 0) {
      ++reached;
    }
    if (s.failed && (s.failure.find("exception left") != std::string::npos ||
                     s.failure.find("still open") != std::string::npos ||
                     s.failure.find("does not end") != std::string::npos)) {
      problem = s.failure;
    } else if (s.result != 0 && s.result != -1) {
      problem = "result " + std::to_string(s.result);
    } else {
      problem = releasedProblem(isReleaseCall(sim::world().recorder.lastInjected()));
    }
    if (problem.empty()) {
      const std::vector<uint8_t> now = readBytes(file);
      if (now != good && !complete(now)) {
        problem = "the file is left half written (" + std::to_string(now.size()) + " bytes)";
      }
    }
    if (problem.empty()) {
      ++survived;
    } else if (firstProblem.empty()) {
      firstProblem = "failure point " + std::to_string(n) + " (" +
                     sim::world().recorder.lastInjected() + " fails): " + problem;
    }
  }
  const std::string figure = "fault sweep: " + std::to_string(points) + " failure points, " +
                             std::to_string(survived) + " survived";
  require(survived == points, figure + "; " + firstProblem);
  return figure + (reached == points ? "" : ", " + std::to_string(reached) + " reached");
}

sim::SessionResult sweptEditorSession(Context &context, const std::filesystem::path &home) {
  return editorSession(context, fullEditorScript(), home);
}

sim::SessionResult sweptCalibrationSession(Context &context, const std::filesystem::path &home) {
  return calibrationSession(context, calibrationScript(), home);
}

} // namespace

std::string testFaultSweepEditor(Context &context) {
  loadPlugin(context);
  const std::filesystem::path home = freshFolder(context, "home");
  return sweep(context, sweptEditorSession, stateFilePath(home, 7), home, isCompleteStateFile);
}

std::string testFaultSweepCalibration(Context &context) {
  if (!kHasCalibration) {
    throw TestSkipped("the Windows build has no calibration");
  }
  loadPlugin(context);
  const std::filesystem::path home = freshFolder(context, "home");
  return sweep(context, sweptCalibrationSession, calibrationFilePath(home), home,
               isCompleteCalibrationFile);
}

} // namespace kvhost::validate
