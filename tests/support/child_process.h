// Runs part of a test in a child process: within a time limit, so that a body that hangs
// fails instead of stopping the suite, and optionally as an unprivileged user, so that file
// permissions apply even when the tests run as root (the body then sees what any user sees).
// POSIX only.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace kvtest {

struct ChildUser {
  bool unprivileged = false; // run the body as "nobody" when the tests run as root
  unsigned seconds = 60;     // the child is killed after this long
};

// The uid and gid the body runs as when unprivileged (those of "nobody", or 65534).
inline uid_t unprivilegedUid() {
  const passwd *p = getpwnam("nobody");
  return p != nullptr ? p->pw_uid : 65534;
}
inline gid_t unprivilegedGid() {
  const passwd *p = getpwnam("nobody");
  return p != nullptr ? p->pw_gid : 65534;
}

// Runs body in a forked child; "" when it ended in time without a failed expectation, else
// what went wrong. The child's own failures are printed by the child as they happen. groups
// are the unprivileged user's supplementary groups.
template <typename Body>
std::string runInChild(const ChildUser &user, Body &&body, const std::vector<gid_t> &groups = {}) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == -1) {
    return "fork failed";
  }
  if (pid == 0) {
    if (user.unprivileged && geteuid() == 0 &&
        (setgroups(groups.size(), groups.data()) != 0 || setgid(unprivilegedGid()) != 0 ||
         setuid(unprivilegedUid()) != 0)) {
      _exit(3);
    }
    alarm(user.seconds);
    body();
    std::fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) == -1) {
  }
  if (WIFSIGNALED(status)) {
    return WTERMSIG(status) == SIGALRM ? "did not end within " + std::to_string(user.seconds) + " s"
                                       : "killed by signal " + std::to_string(WTERMSIG(status));
  }
  switch (WEXITSTATUS(status)) {
  case 0:
    return "";
  case 3:
    return "could not become an unprivileged user";
  default:
    return "failed (see above)";
  }
}

} // namespace kvtest
