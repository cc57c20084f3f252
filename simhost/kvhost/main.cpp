// kvhost: a host for the Kvartet operator. It loads the built plug-in as the real host does
// and runs sessions against the simulated host.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "verbs.h"
#include "world/world.h"

namespace {

const char kUsage[] =
    "usage: kvhost VERB [OPTIONS]\n"
    "\n"
    "verbs:\n"
    "  info       load the plug-in and show its tag list, its tools and its answers to the\n"
    "             host information and length commands\n"
    "  edit       run a multicam editor session; with no options the built-in demo, whose\n"
    "             pictures and host home go to ./kvhost-out\n"
    "  calibrate  run a camera clock calibration session (Linux build)\n"
    "  live       cut the four cameras yourself in a window, in real time (Linux build)\n"
    "  sync       line the project's clips up by timecode, their cameras' calibrated clocks,\n"
    "             their sound (with drift, and a separate recorder's) or file dates (Linux\n"
    "             build)\n"
    "  proxy      make the small copies kvhost live plays of footage larger than its views\n"
    "  validate   check the plug-in under load, faults and hostile files\n"
    "\n"
    "kvhost VERB --help describes the options of a verb.\n";

int dispatch(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "kvhost: no verb given (try kvhost --help)\n");
    return kExitUsage;
  }
  const std::string verb = argv[1];
  if (verb == "--help" || verb == "-h" || verb == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (verb == "info") {
    return runInfoVerb(argc - 1, argv + 1);
  }
  if (verb == "edit") {
    return runEditVerb(argc - 1, argv + 1);
  }
  if (verb == "calibrate") {
    return runCalibrateVerb(argc - 1, argv + 1);
  }
  if (verb == "live") {
#ifdef KV_HAVE_LIVE
    return runLiveVerb(argc - 1, argv + 1);
#else
    std::fprintf(stderr, "kvhost live: this build has no live window (the Linux builds have it)\n");
    return kExitUsage;
#endif
  }
  if (verb == "sync") {
    return runSyncVerb(argc - 1, argv + 1);
  }
  if (verb == "proxy") {
    return runProxyVerb(argc - 1, argv + 1);
  }
  if (verb == "validate") {
    return runValidateVerb(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "kvhost: unknown verb '%s' (try kvhost --help)\n", verb.c_str());
  return kExitUsage;
}

} // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
  // The plug-in DLL carries its own copy of the compiler's runtime, and an exception thrown by
  // the host cannot unwind through its frames: a session that cannot go on ends here instead.
  // A verb may install a handler of its own (to write its report first).
  sim::setAbortHandler([](const std::string &reason) {
    std::fprintf(stderr, "kvhost: %s\n", reason.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(kExitFailure);
  });
#else
  // A file grown beyond the size limit (ulimit -f) is a write that fails and is told as one,
  // with the old file kept, not a program killed half-way through writing.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // A session that cannot go on ends with its reason, never with an abort.
  try {
    return dispatch(argc, argv);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "kvhost: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "kvhost: the session ended with an unknown failure\n");
  }
  return kExitFailure;
}
