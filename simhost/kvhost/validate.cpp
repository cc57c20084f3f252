// kvhost validate: the plug-in under load, faults and hostile files.
#include <cstdio>

#include "verbs.h"

int runValidateVerb(int, char **) {
  std::fprintf(stderr, "kvhost validate: not available yet\n");
  return kExitFailure;
}
