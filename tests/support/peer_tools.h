// Cross-checks against tools nobody here wrote (ffmpeg, libdv): where one is missing the case
// is skipped, and ctest shows it as skipped; in CI, which installs them all, it fails instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

inline bool kvInContinuousIntegration() {
  const char *ci = std::getenv("CI");
  return ci != nullptr && ci[0] != '\0';
}

// Ends the current test because a peer tool is missing: a skip, or a failure in CI.
#define KV_PEER_MISSING(what)                                                                      \
  do {                                                                                             \
    if (kvInContinuousIntegration())                                                               \
      FAIL() << what << " (CI installs it, so the cross-check must run there)";                    \
    GTEST_SKIP() << what;                                                                          \
  } while (0)
