// kvhost: a host for the Kvartet operator. It loads the built plug-in as the real host does
// and runs sessions against the simulated host.
#include <cstdio>
#include <exception>
#include <string>

#include "verbs.h"

namespace {

const char kUsage[] =
    "usage: kvhost VERB [OPTIONS]\n"
    "\n"
    "verbs:\n"
    "  info       load the plug-in and show its tag list, its tools and its answers to the\n"
    "             host information and length commands\n"
    "  edit       run a multicam editor session\n"
    "  calibrate  run a camera clock calibration session\n"
    "\n"
    "kvhost VERB --help describes the options of a verb.\n";

int dispatch(int argc, char** argv) {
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
  std::fprintf(stderr, "kvhost: unknown verb '%s' (try kvhost --help)\n", verb.c_str());
  return kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
  // A session that cannot go on ends with its reason, never with an abort.
  try {
    return dispatch(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvhost: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "kvhost: the session ended with an unknown failure\n");
  }
  return kExitFailure;
}
