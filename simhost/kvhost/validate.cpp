// kvhost validate: the plug-in under load, faults, hostile files and threads. The runner and
// the battery's table; the checks live in validate_*.cpp.
#include "validate.h"
#include "options.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "verb_steps.h"
#include "verbs.h"
#include "world/world.h"

namespace kvhost::validate {

namespace {

// The program runs in two roles. As parent, runValidateVerb parses the options, picks the checks
// and hands them to runBattery, whose worker threads call runParentCheck to start this same
// program again with --child for one check at a time. As child, runChildCheck runs that one body,
// turns its outcome into a PASS, FAIL or SKIP line on stdout and exits with 0 or 1. The parent
// trusts neither line nor exit status alone: exitedReport weighs both, along with what the child
// wrote on stderr. Workers and the printing thread share the reports under one mutex, and only the
// printing thread writes to the console.
const char kValidateUsage[] =
    "usage: kvhost validate [--plugin PATH] [--only NAME]... [--list] [--timeout SECONDS]\n"
    "                      [--jobs N]\n"
    "\n"
    "Checks a built plug-in under load, faults, hostile files and threads. Every check runs\n"
    "in a child process of its own, so a check that crashes or hangs fails alone; several run\n"
    "at once. One line a check, in the battery's order (PASS name (figures) / FAIL name:\n"
    "reason / SKIP name: reason), then the line \"N passed, M failed\".\n"
    "\n"
    "  --plugin PATH      the plug-in (default: op_kvartet beside kvhost)\n"
    "  --only NAME        runs only this check; repeat for more\n"
    "  --list             lists the checks and exits\n"
    "  --timeout SECONDS  a check still running after this long is killed and fails\n"
    "                     (default 300)\n"
    "  --jobs N           runs up to N checks at once (default: the processors this process\n"
    "                     may use; 1 runs them one after another)\n"
    "\n"
    "Exit status: 0 every check passed (or was skipped), 1 a check failed, 2 bad options.\n";

// Only for checking the validator itself: a check that crashes, and one that hangs.
std::string testCrashSelf(Context &) {
  // Text still in the stdio buffer would be lost when the signal ends the process, so it is
  // written out first.
  std::fflush(stdout);
#ifdef _WIN32
  // An access violation, as a faulty plug-in would cause it.
  volatile int *nowhere = nullptr;
  *nowhere = 1;
#endif
  std::raise(SIGSEGV);
  // Reached only if raise returns, which means something handled or ignored the signal; the text
  // then shows up as the detail of a PASS line.
  return "still alive";
}

// Sleeping instead of spinning keeps the processor free while it hangs. It never returns, so only
// the parent's timeout ends it: "--only hang-self --timeout 2" gives a FAIL line after about two
// seconds.
std::string testHangSelf(Context &) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// The child: runs one check and writes its one line.
int runChildCheck(const TestCase &test, const std::string &pluginPath) {
  Context context;
  context.pluginPath = pluginPath;
  // The process id keeps children that run at the same time, or belong to two validators, out of
  // each other's folders.
  context.scratch = std::filesystem::temp_directory_path() /
                    ("kvvalidate-" + std::to_string(processId()) + "-" + test.name);
  std::error_code ec;
  // An earlier process may have had the same id and left its folder behind, so it is emptied
  // first. The error_code overloads matter here: these calls stand outside the try block, and an
  // exception would end the child without a result line.
  std::filesystem::remove_all(context.scratch, ec);
  std::filesystem::create_directories(context.scratch, ec);
  std::string line;
  int status = 0;
  try {
    // A body reports success by returning, and everything else by throwing. TestSkipped and
    // TestFailure both derive from std::exception, so their handlers must stay above the general
    // one, or a skip would be reported as a failure.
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
  // Printed only after the world has been reset, so a crash while its threads stop cannot follow a
  // PASS line already written.
  std::printf("%s\n", line.c_str());
  // The context, and the plug-in in it, is destroyed on return. Flushing now gets the line out
  // even if unloading crashes; the parent then still reports a failure, because it looks at how
  // the child ended as well as at the line.
  std::fflush(stdout);
  return status;
}

#ifndef _WIN32
// Signal numbers differ between systems, so the names come from the constants. Anything not listed
// becomes plain "signal", and crashReason prints the number beside it.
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
  // Later matches overwrite earlier ones. The child prints its result at the very end, so a
  // similar line written earlier by the code under test does not count.
  std::string found;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) {
      // The last line may lack its newline; it then runs to the end of the text, and start moves
      // past the end and stops the loop.
      end = out.size();
    }
    std::string line = out.substr(start, end - start);
    // Text-mode output on Windows ends lines with "\r\n"; without this the stray '\r' would end up
    // in the printed report.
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
  // Finds the end of the text proper first, then the newline before it. For "a\nboom\n\n" end is 5
  // and that newline is at 1, so substr(2, 4) gives "boom".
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
  // Takes the last summary if there are several. The 9 is the length of "SUMMARY: "; when nothing
  // is found the sum is meaningless, but the branch below then replaces start or returns.
  size_t at = text.rfind("SUMMARY: ");
  size_t start = at + 9;
  if (at == std::string::npos) {
    // Undefined behaviour halts with its report line alone.
    at = text.find(": runtime error: ");
    if (at == std::string::npos) {
      return "";
    }
    // Backs up to the start of the line, so that the file and position in front of ": runtime
    // error: " are kept.
    start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
  }
  const size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

enum class Verdict { Pass, Fail, Skip };

// What the runner says of one check: its line, and the child's stderr where it failed.
struct Report {
  // Fail is the default, so a report that nobody filled in can never count as a pass.
  Verdict verdict = Verdict::Fail;
  std::string line;
  // Stays empty for a pass or a skip, which is how runBattery knows to print no stderr for them.
  std::string err;
};

// Builds the FAIL line for cases where the child gave no usable reason itself. The last stderr
// line is added as a hint, and the whole stderr travels along for runBattery to print.
Report failed(const TestCase &test, const std::string &reason, const ChildOutcome &child) {
  const std::string why = lastLine(child.err);
  return {Verdict::Fail,
          std::string("FAIL ") + test.name + ": " + reason +
              (why.empty() ? "" : "; last words: " + why),
          child.err};
}

#ifdef _WIN32
std::string crashReason(const ChildOutcome &) {
  return "crashed";
}
#else
std::string crashReason(const ChildOutcome &child) {
  return std::string("crashed: killed by signal ") + std::to_string(child.code) + " (" +
         signalName(child.code) + ")";
}
#endif

// A child that exited: its own line, a sanitizer's report, or an exit without a result.
Report exitedReport(const TestCase &test, const ChildOutcome &child) {
  const std::string line = resultLine(child.out);
  // A PASS or SKIP line counts only together with exit status 0. A child that printed PASS and
  // then ended with another status falls through to the failures below.
  if (child.code == 0 && (line.starts_with("PASS ") || line.starts_with("SKIP "))) {
    return {line.starts_with("PASS ") ? Verdict::Pass : Verdict::Skip, line, ""};
  }
  // The check's own reason goes before a sanitizer's summary; the sanitizer's report is still
  // shown, since stderr is passed on.
  if (line.starts_with("FAIL ")) {
    return {Verdict::Fail, line, child.err};
  }
  if (const std::string summary = sanitizerSummary(child.err); !summary.empty()) {
    // A sanitizer caught the child: a fault it turned into an exit, or a leak.
    const bool leak = summary.find("leaked") != std::string::npos;
    // A summary such as "AddressSanitizer: 24 byte(s) leaked in 1 allocation(s)." contains
    // "leaked" and is labelled a leak; any other summary is labelled a crash.
    return {Verdict::Fail,
            std::string("FAIL ") + test.name + ": " + (leak ? "leaked: " : "crashed: ") + summary,
            child.err};
  }
  if (child.code != 0 && !line.empty()) {
    // A report of the sanitizers (a leak) after the check itself had passed.
    return failed(test, "exit status " + std::to_string(child.code) + " after \"" + line + "\"",
                  child);
  }
#ifdef _WIN32
  // Windows reports an unhandled exception as its code.
  if (static_cast<unsigned>(child.code) >= 0xC0000000u) {
    // Such a code is negative when held in an int: 0xC0000005 is stored as -1073741819. The cast
    // brings back the usual hexadecimal form.
    char code[32];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(child.code));
    return failed(test, std::string("crashed: exception ") + code, child);
  }
#endif
  // Also reached with status 0, when the child ended early without printing any result line.
  return failed(test, "exit status " + std::to_string(child.code) + " without a result", child);
}

Report runParentCheck(const TestCase &test, const std::string &pluginPath, double timeout,
                      const std::filesystem::path &scratch) {
  // The timeout is not passed on to the child; it is enforced from here, since a hung child could
  // not stop itself.
  const ChildOutcome child = runChild(
      selfPath(), {"validate", "--child", test.name, "--plugin", pluginPath}, timeout, scratch);
  switch (child.end) {
  case ChildOutcome::End::NotStarted:
    return failed(test, "the child process could not be started", child);
  case ChildOutcome::End::TimedOut:
    return failed(test,
                  "timeout: still running after " + std::to_string(static_cast<int>(timeout)) +
                      " s, killed",
                  child);
  case ChildOutcome::End::Signalled:
    return failed(test, crashReason(child), child);
  case ChildOutcome::End::Exited:
    break;
  }
  return exitedReport(test, child);
}

// Runs the chosen checks, up to jobs of them at once, and prints each one's line in the
// battery's order as soon as it and every check before it have ended. Returns the number of
// passed and failed checks.
std::pair<int, int> runBattery(const std::vector<const TestCase *> &chosen,
                               const std::string &pluginPath, double timeout, int jobs,
                               const std::filesystem::path &scratch) {
  std::vector<Report> reports(chosen.size());
  // vector<bool> packs its elements into shared words, so even writes to different indexes would
  // collide between threads. Every access to done therefore holds the mutex.
  std::vector<bool> done(chosen.size(), false);
  std::mutex mutex;
  std::condition_variable ended;
  size_t next = 0;
  // Each worker takes the next index under the lock, runs that child without it, and takes the
  // lock again to file the report. Holding it during the run would make the checks run one after
  // another.
  auto worker = [&] {
    for (;;) {
      size_t index;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (next == chosen.size()) {
          return;
        }
        index = next++;
      }
      Report report = runParentCheck(*chosen[index], pluginPath, timeout, scratch);
      std::lock_guard<std::mutex> lock(mutex);
      reports[index] = std::move(report);
      done[index] = true;
      ended.notify_all();
    }
  };
  std::vector<std::thread> workers;
  // No more threads than checks: 3 checks with 8 jobs start 3 workers. jobs must be at least 1,
  // because with no worker the wait below would never end.
  const size_t count = std::min(chosen.size(), static_cast<size_t>(jobs));
  for (size_t i = 0; i < count; ++i) {
    workers.emplace_back(worker);
  }
  int passed = 0, failedCount = 0;
  for (size_t i = 0; i < chosen.size(); ++i) {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits for check i in particular. If check 2 ends before check 0, its report stays in its
    // slot until the lines before it are out.
    ended.wait(lock, [&] { return done[i]; });
    // Moved out so that the lock can be released before printing; workers can then file their
    // reports while the console is slow.
    const Report report = std::move(reports[i]);
    lock.unlock();
    std::printf("%s\n", report.line.c_str());
    std::fflush(stdout);
    if (!report.err.empty()) {
      // stdout was flushed just before, so where both streams go to one terminal the child's
      // stderr appears below its own FAIL line.
      std::fputs(report.err.c_str(), stderr);
      std::fflush(stderr);
    }
    // A skipped check raises neither count, so the two figures may add up to less than the number
    // of checks run.
    passed += report.verdict == Verdict::Pass;
    failedCount += report.verdict == Verdict::Fail;
  }
  for (std::thread &t : workers) {
    t.join();
  }
  return {passed, failedCount};
}

} // namespace

// The order of the table is the order of the printed lines. The vector is built once and never
// changed, so the pointers that findTest and chosenChecks give out stay valid until the program
// ends.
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
      {"threads", "real-time playback and calibration with the host's own threads", testThreads,
       false},
      {"crash-self", "a check that crashes (for checking the validator)", testCrashSelf, true},
      {"hang-self", "a check that hangs (for checking the validator)", testHangSelf, true},
  };
  return tests;
}

// Finds hidden checks too, so that crash-self and hang-self can be named with --only and passed to
// a child with --child. Returns null for an unknown name.
const TestCase *findTest(const std::string &name) {
  for (const TestCase &t : allTests()) {
    if (name == t.name) {
      return &t;
    }
  }
  return nullptr;
}

} // namespace kvhost::validate

namespace {

// What the options ask of the validator.
struct ValidateRun {
  std::string pluginPath = kvhost::defaultPluginPath();
  std::vector<std::string> only;
  // Empty in the parent; a name here turns the process into the child for that check.
  std::string child;
  bool list = false;
  bool help = false;
  double timeout = 300;
  int jobs = kvhost::validate::availableProcessors();
};

// The options; false with the usage error's line.
bool parseValidateOptions(int argc, char **argv, ValidateRun &run, std::string &error) {
  using namespace kvhost::validate;
  // Seconds a check may run: up to a day, so that the wait in whole seconds stays in range.
  constexpr double kLeastTimeout = 0.001, kMostTimeout = 86400;
  // Always returns false, so that an option can store its message and leave in one statement.
  auto fail = [&error](const std::string &line) {
    error = line;
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Takes the next argument as the option's value and steps i past it. An argument that starts
    // with "--" is refused, so "--plugin --list" is a missing path and not a plug-in named
    // "--list".
    auto value = [&](std::string &into) {
      if (i + 1 >= argc || std::string_view(argv[i + 1]).starts_with("--")) {
        return false;
      }
      into = argv[++i];
      return true;
    };
    if (option == "--help" || option == "-h") {
      run.help = true;
      // Parsing stops here, so nothing after --help is checked; a bad option before it is still an
      // error.
      return true;
    } else if (option == "--plugin") {
      if (!value(run.pluginPath))
        return fail("--plugin needs a path");
    } else if (option == "--only") {
      std::string name;
      if (!value(name))
        return fail("--only needs a check's name");
      if (findTest(name) == nullptr)
        return fail("there is no check '" + name + "' (try kvhost validate --list)");
      run.only.push_back(name);
    } else if (option == "--child") {
      if (!value(run.child) || findTest(run.child) == nullptr)
        return fail("--child needs a check's name");
    } else if (option == "--timeout") {
      std::string text;
      if (!value(text))
        return fail("--timeout needs a number of seconds");
      if (!kvhost::parseDecimal(text, kLeastTimeout, kMostTimeout, run.timeout) || run.timeout <= 0)
        return fail("--timeout takes seconds from 0.001 to 86400, not '" + text + "'");
    } else if (option == "--jobs") {
      std::string text;
      char *end = nullptr;
      long n = 0;
      // The order of the conditions matters: without a value strtol is not called, and end is not
      // read while still null. "8x" leaves end at 'x' and is refused; an empty text converts to 0
      // and fails n < 1; a number too large for long is clamped and fails n > 256.
      if (!value(text) || (n = std::strtol(text.c_str(), &end, 10), *end != 0) || n < 1 || n > 256)
        return fail("--jobs needs a whole number from 1 to 256");
      run.jobs = static_cast<int>(n);
    } else if (option == "--list") {
      run.list = true;
    } else {
      return fail("unknown option '" + option + "' (try kvhost validate --help)");
    }
  }
  return true;
}

// The checks --only names, or every one that is not hidden.
std::vector<const kvhost::validate::TestCase *> chosenChecks(const ValidateRun &run) {
  std::vector<const kvhost::validate::TestCase *> chosen;
  for (const kvhost::validate::TestCase &t : kvhost::validate::allTests()) {
    // Going through the table rather than the --only list keeps the battery's order and drops
    // repeats: "--only threads --only commands --only threads" runs commands, then threads, once
    // each. A hidden check is taken only when named.
    bool wanted = run.only.empty() ? !t.hidden : false;
    for (const std::string &name : run.only) {
      wanted = wanted || name == t.name;
    }
    if (wanted) {
      chosen.push_back(&t);
    }
  }
  return chosen;
}

} // namespace

int runValidateVerb(int argc, char **argv) {
  using namespace kvhost::validate;
  ValidateRun run;
  if (std::string error; !parseValidateOptions(argc, argv, run, error))
    return kvhost::usageError("validate", error);
  if (run.help) {
    std::fputs(kValidateUsage, stdout);
    return 0;
  }
  if (!run.child.empty()) {
    // The option parser has already refused unknown names, so findTest cannot return null here.
    return runChildCheck(*findTest(run.child), run.pluginPath);
  }
  if (run.list) {
    for (const TestCase &t : allTests()) {
      if (!t.hidden) {
        // The longest listed name, hostile-calibration-file, has 24 characters, so a width of 25
        // keeps the summaries in one column.
        std::printf("%-25s %s\n", t.name, t.summary);
      }
    }
    return 0;
  }
  // This folder takes the children's stdout and stderr files and is separate from the folder each
  // child makes for its check. It must exist before the battery starts, and can go afterwards
  // because runBattery has joined its workers and the reports hold the text in memory.
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("kvvalidate-run-" + std::to_string(processId()));
  std::error_code ec;
  std::filesystem::create_directories(scratch, ec);
  const auto [passed, failed] =
      runBattery(chosenChecks(run), run.pluginPath, run.timeout, run.jobs, scratch);
  std::filesystem::remove_all(scratch, ec);
  std::printf("%d passed, %d failed\n", passed, failed);
  std::fflush(stdout);
  // Only failures decide the status: 10 passed and 1 skipped still exits with 0.
  return failed == 0 ? 0 : kExitFailure;
}
