// kvhost validate: the plug-in under load, faults, hostile files and threads. The runner and
// the battery's table; the checks live in validate_*.cpp.
#include "validate.h"
#include "options.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "verbs.h"
#include "world/world.h"

namespace kvhost::validate {

namespace {

const char kValidateUsage[] =
    "usage: kvhost validate [--plugin PATH] [--only NAME]... [--list] [--timeout SECONDS]\n"
    "\n"
    "Checks a built plug-in under load, faults, hostile files and threads. Every check runs\n"
    "in a child process of its own, so a check that crashes or hangs fails alone. One line a\n"
    "check (PASS name (figures) / FAIL name: reason / SKIP name: reason), then the line\n"
    "\"N passed, M failed\".\n"
    "\n"
    "  --plugin PATH      the plug-in (default: op_kvartet beside kvhost)\n"
    "  --only NAME        runs only this check; repeat for more\n"
    "  --list             lists the checks and exits\n"
    "  --timeout SECONDS  a check still running after this long is killed and fails\n"
    "                     (default 300)\n"
    "\n"
    "Exit status: 0 every check passed (or was skipped), 1 a check failed, 2 bad options.\n";

// Only for checking the validator itself: a check that crashes, and one that hangs.
std::string testCrashSelf(Context &) {
  std::fflush(stdout);
#ifdef _WIN32
  // An access violation, as a faulty plug-in would cause it.
  volatile int *nowhere = nullptr;
  *nowhere = 1;
#endif
  std::raise(SIGSEGV);
  return "still alive";
}

std::string testHangSelf(Context &) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

int usageError(const std::string &message) {
  std::fprintf(stderr, "kvhost validate: %s\n", message.c_str());
  return kExitUsage;
}

// The child: runs one check and writes its one line.
int runChildCheck(const TestCase &test, const std::string &pluginPath) {
  Context context;
  context.pluginPath = pluginPath;
  context.scratch = std::filesystem::temp_directory_path() /
                    ("kvvalidate-" + std::to_string(processId()) + "-" + test.name);
  std::error_code ec;
  std::filesystem::remove_all(context.scratch, ec);
  std::filesystem::create_directories(context.scratch, ec);
  std::string line;
  int status = 0;
  try {
    const std::string detail = test.body(context);
    line = std::string("PASS ") + test.name + (detail.empty() ? "" : " (" + detail + ")");
  } catch (const TestSkipped &e) {
    line = std::string("SKIP ") + test.name + ": " + e.what();
  } catch (const TestFailure &e) {
    line = std::string("FAIL ") + test.name + ": " + e.what();
    status = 1;
  } catch (const std::exception &e) {
    line = std::string("FAIL ") + test.name + ": " + e.what();
    status = 1;
  } catch (...) {
    line = std::string("FAIL ") + test.name + ": an unknown exception";
    status = 1;
  }
  // The world stops its threads before the plug-in goes.
  sim::resetWorld();
  std::filesystem::remove_all(context.scratch, ec);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return status;
}

#ifndef _WIN32
const char *signalName(int signal) {
  switch (signal) {
  case SIGSEGV:
    return "SIGSEGV";
  case SIGABRT:
    return "SIGABRT";
  case SIGBUS:
    return "SIGBUS";
  case SIGFPE:
    return "SIGFPE";
  case SIGILL:
    return "SIGILL";
  case SIGKILL:
    return "SIGKILL";
  default:
    return "signal";
  }
}
#endif

// The last line of text that starts with one of the result words.
std::string resultLine(const std::string &out) {
  std::string found;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) {
      end = out.size();
    }
    std::string line = out.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.starts_with("PASS ") || line.starts_with("FAIL ") || line.starts_with("SKIP ")) {
      found = line;
    }
    start = end + 1;
  }
  return found;
}

// The last non-empty line of a child's stderr, to name why it ended.
std::string lastLine(const std::string &text) {
  size_t end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) {
    return "";
  }
  size_t start = text.find_last_of('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, end - start + 1);
}

// The summary line of a sanitizer's report in a child's stderr ("" = none), e.g.
// "AddressSanitizer: SEGV ..." or "AddressSanitizer: 24 byte(s) leaked in 1 allocation(s).".
std::string sanitizerSummary(const std::string &text) {
  size_t at = text.rfind("SUMMARY: ");
  size_t start = at + 9;
  if (at == std::string::npos) {
    // Undefined behaviour halts with its report line alone.
    at = text.find(": runtime error: ");
    if (at == std::string::npos) {
      return "";
    }
    start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
  }
  const size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

enum class Verdict { Pass, Fail, Skip };

Verdict runParentCheck(const TestCase &test, const std::string &pluginPath, double timeout,
                       const std::filesystem::path &scratch) {
  const ChildOutcome child = runChild(
      selfPath(), {"validate", "--child", test.name, "--plugin", pluginPath}, timeout, scratch);
  const std::string line = resultLine(child.out);
  std::string reason;
  switch (child.end) {
  case ChildOutcome::End::NotStarted:
    reason = "the child process could not be started";
    break;
  case ChildOutcome::End::TimedOut:
    reason = "timeout: still running after " + std::to_string(static_cast<int>(timeout)) +
             " s, killed";
    break;
  case ChildOutcome::End::Signalled:
#ifdef _WIN32
    reason = "crashed";
#else
    reason = std::string("crashed: killed by signal ") + std::to_string(child.code) + " (" +
             signalName(child.code) + ")";
#endif
    break;
  case ChildOutcome::End::Exited:
    if (child.code == 0 && (line.starts_with("PASS ") || line.starts_with("SKIP "))) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      return line.starts_with("PASS ") ? Verdict::Pass : Verdict::Skip;
    }
    if (line.starts_with("FAIL ")) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      if (!child.err.empty()) {
        std::fputs(child.err.c_str(), stderr);
      }
      return Verdict::Fail;
    }
    if (const std::string summary = sanitizerSummary(child.err); !summary.empty()) {
      // A sanitizer caught the child: a fault it turned into an exit, or a leak.
      const bool leak = summary.find("leaked") != std::string::npos;
      reason = std::string(leak ? "leaked: " : "crashed: ") + summary;
      std::printf("FAIL %s: %s\n", test.name, reason.c_str());
      std::fflush(stdout);
      std::fputs(child.err.c_str(), stderr);
      return Verdict::Fail;
    }
    if (child.code != 0 && !line.empty()) {
      // A report of the sanitizers (a leak) after the check itself had passed.
      reason = "exit status " + std::to_string(child.code) + " after \"" + line + "\"";
    } else {
#ifdef _WIN32
      // Windows reports an unhandled exception as its code.
      if (static_cast<unsigned>(child.code) >= 0xC0000000u) {
        char code[32];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(child.code));
        reason = std::string("crashed: exception ") + code;
        break;
      }
#endif
      reason = "exit status " + std::to_string(child.code) + " without a result";
    }
    break;
  }
  const std::string why = lastLine(child.err);
  std::printf("FAIL %s: %s%s\n", test.name, reason.c_str(),
              why.empty() ? "" : ("; last words: " + why).c_str());
  std::fflush(stdout);
  if (!child.err.empty()) {
    std::fputs(child.err.c_str(), stderr);
  }
  return Verdict::Fail;
}

} // namespace

const std::vector<TestCase> &allTests() {
  static const std::vector<TestCase> tests = {
      {"load-unload", "load and unload 100 times; the same tag list every time", testLoadUnload,
       false},
      {"commands", "every command and sub-command the entry may get", testCommands, false},
      {"editor-runs", "200 editor runs, cold and warm: everything released, memory flat",
       testEditorRuns, false},
      {"calibration-runs", "200 calibration runs, cold and warm (Linux)", testCalibrationRuns,
       false},
      {"fault-sweep-editor", "every failable host call of an editor session fails once",
       testFaultSweepEditor, false},
      {"fault-sweep-calibration", "every failable host call of a calibration session (Linux)",
       testFaultSweepCalibration, false},
      {"hostile-state-file", "random, truncated and altered editor state files",
       testHostileStateFile, false},
      {"hostile-calibration-file", "random, truncated and altered calibration files (Linux)",
       testHostileCalibrationFile, false},
      {"save-load-save", "both files: save, load, save gives the same bytes", testSaveLoadSave,
       false},
      {"queue-flood", "thousands of playback notices while the loop is busy", testQueueFlood,
       false},
      {"threads", "real-time playback and calibration with the host's own threads",
       testThreads, false},
      {"crash-self", "a check that crashes (for checking the validator)", testCrashSelf, true},
      {"hang-self", "a check that hangs (for checking the validator)", testHangSelf, true},
  };
  return tests;
}

const TestCase *findTest(const std::string &name) {
  for (const TestCase &t : allTests()) {
    if (name == t.name) {
      return &t;
    }
  }
  return nullptr;
}

} // namespace kvhost::validate

int runValidateVerb(int argc, char **argv) {
  using namespace kvhost::validate;
  std::string pluginPath = kvhost::defaultPluginPath();
  std::vector<std::string> only;
  std::string child;
  bool list = false;
  // Seconds a check may run: up to a day, so that the wait in whole seconds stays in range.
  constexpr double kLeastTimeout = 0.001, kMostTimeout = 86400;
  double timeout = 300;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&](std::string &into) {
      if (i + 1 >= argc || std::string_view(argv[i + 1]).starts_with("--")) {
        return false;
      }
      into = argv[++i];
      return true;
    };
    if (option == "--help" || option == "-h") {
      std::fputs(kValidateUsage, stdout);
      return 0;
    } else if (option == "--plugin") {
      if (!value(pluginPath))
        return usageError("--plugin needs a path");
    } else if (option == "--only") {
      std::string name;
      if (!value(name))
        return usageError("--only needs a check's name");
      if (findTest(name) == nullptr)
        return usageError("there is no check '" + name + "' (try kvhost validate --list)");
      only.push_back(name);
    } else if (option == "--child") {
      if (!value(child) || findTest(child) == nullptr)
        return usageError("--child needs a check's name");
    } else if (option == "--timeout") {
      std::string text;
      if (!value(text))
        return usageError("--timeout needs a number of seconds");
      if (!kvhost::parseDecimal(text, kLeastTimeout, kMostTimeout, timeout) || timeout <= 0)
        return usageError("--timeout takes seconds from 0.001 to 86400, not '" + text + "'");
    } else if (option == "--list") {
      list = true;
    } else {
      return usageError("unknown option '" + option + "' (try kvhost validate --help)");
    }
  }
  if (!child.empty()) {
    return runChildCheck(*findTest(child), pluginPath);
  }
  if (list) {
    for (const TestCase &t : allTests()) {
      if (!t.hidden) {
        std::printf("%-25s %s\n", t.name, t.summary);
      }
    }
    return 0;
  }
  std::vector<const TestCase *> chosen;
  for (const TestCase &t : allTests()) {
    bool wanted = only.empty() ? !t.hidden : false;
    for (const std::string &name : only) {
      wanted = wanted || name == t.name;
    }
    if (wanted) {
      chosen.push_back(&t);
    }
  }
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() /
      ("kvvalidate-run-" + std::to_string(processId()));
  std::error_code ec;
  std::filesystem::create_directories(scratch, ec);
  int passed = 0, failed = 0;
  for (const TestCase *t : chosen) {
    switch (runParentCheck(*t, pluginPath, timeout, scratch)) {
    case Verdict::Pass:
      ++passed;
      break;
    case Verdict::Fail:
      ++failed;
      break;
    case Verdict::Skip:
      break;
    }
  }
  std::filesystem::remove_all(scratch, ec);
  std::printf("%d passed, %d failed\n", passed, failed);
  std::fflush(stdout);
  return failed == 0 ? 0 : kExitFailure;
}
