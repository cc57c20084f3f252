// simhost/kvhost: the host program, which loads a built plug-in as the host does and runs one
// verb: one file per verb over the shared verb steps (verb_steps.h), the plug-in loader, the
// options, the summary and the validator. It may use every other folder of the simulated host;
// nothing but its own main and the tests uses it.
//
// The verbs of the host program. Each takes the arguments from the verb on (argv[0] is the
// verb), writes its errors as one line on stderr and returns the exit status.
#pragma once

int runInfoVerb(int argc, char **argv);
int runEditVerb(int argc, char **argv);
int runCalibrateVerb(int argc, char **argv);
int runSyncVerb(int argc, char **argv);
int runValidateVerb(int argc, char **argv);
int runProxyVerb(int argc, char **argv);
int runLiveVerb(int argc, char **argv); // builds with the live window

// Exit status of the host program: 0 done, 1 the session or the plug-in failed, 2 a usage
// error or a plug-in that cannot be loaded.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
