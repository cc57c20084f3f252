// Files whose inode numbers need more than 32 bits, as large volumes, network shares and
// overlays give them: an overlay with xino=on whose lower layer lies on a file system of its
// own shows the lower layer's files with the layer's number in the high bits. The mounts are
// made in a private mount namespace of a child process, so they vanish with it, whatever the
// body does, and nobody else on the machine sees them. Linux only; needs root (CI is).
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "peer_tools.h"

namespace kvtest {

// The inode number of a path, whatever the build's own stat can hold.
inline unsigned long long inodeNumber(const std::filesystem::path &path) {
  struct stat64 st;
  return ::stat64(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
}

// What running with large inodes came to.
struct LargeInodeOutcome {
  bool ran = false;    // the body ran (its failures are printed by the child)
  std::string problem; // why not, or what went wrong
};

// In a child: mounts two file systems under base (which must exist and be empty), puts the
// files of populate(lower) in the lower layer, mounts the overlay and runs body(merged), in
// which the files populate made have inode numbers above 32 bits.
inline LargeInodeOutcome
runWithLargeInodes(const std::filesystem::path &base,
                   const std::function<void(const std::filesystem::path &)> &populate,
                   const std::function<void(const std::filesystem::path &)> &body) {
  LargeInodeOutcome outcome;
  if (geteuid() != 0) {
    outcome.problem = "mounting an overlay with large inode numbers needs root";
    return outcome;
  }
  int report[2];
  if (pipe(report) != 0) {
    outcome.problem = "pipe failed";
    return outcome;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == -1) {
    outcome.problem = "fork failed";
    return outcome;
  }
  if (pid == 0) {
    close(report[0]);
    auto refuse = [&](const std::string &what) {
      const std::string text = what + ": " + std::strerror(errno);
      (void)!write(report[1], text.data(), text.size());
      _exit(4);
    };
    const std::filesystem::path lowerFs = base / "lower-fs", upperFs = base / "upper-fs",
                                merged = base / "merged";
    std::error_code ignored;
    for (const auto &p : {lowerFs, upperFs, merged})
      std::filesystem::create_directories(p, ignored);
    if (unshare(CLONE_NEWNS) != 0)
      refuse("unshare(CLONE_NEWNS)");
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      refuse("making the mounts private");
    if (mount("tmpfs", lowerFs.c_str(), "tmpfs", 0, "size=8m") != 0 ||
        mount("tmpfs", upperFs.c_str(), "tmpfs", 0, "size=8m") != 0)
      refuse("mount -t tmpfs");
    std::filesystem::create_directories(lowerFs / "layer");
    std::filesystem::create_directories(upperFs / "layer");
    std::filesystem::create_directories(upperFs / "work");
    populate(lowerFs / "layer");
    const std::string options = "lowerdir=" + (lowerFs / "layer").string() +
                                ",upperdir=" + (upperFs / "layer").string() +
                                ",workdir=" + (upperFs / "work").string() + ",xino=on";
    if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0)
      refuse("mount -t overlay -o " + options);
    close(report[1]);
    alarm(60);
    body(merged);
    std::fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  close(report[1]);
  char text[512];
  const ssize_t n = read(report[0], text, sizeof text);
  close(report[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 4) {
    outcome.problem = n > 0 ? std::string(text, static_cast<size_t>(n)) : "mount refused";
    return outcome;
  }
  outcome.ran = true;
  if (WIFSIGNALED(status))
    outcome.problem = "killed by signal " + std::to_string(WTERMSIG(status));
  else if (WEXITSTATUS(status) != 0)
    outcome.problem = "failed (see above)";
  return outcome;
}

// Runs the body with large inodes and passes, fails, or, where no overlay can be mounted,
// skips (fails in CI, which runs as root and can mount).
#define KV_WITH_LARGE_INODES(base, populate, body)                                                 \
  do {                                                                                             \
    const ::kvtest::LargeInodeOutcome outcome_ =                                                   \
        ::kvtest::runWithLargeInodes(base, populate, body);                                        \
    if (!outcome_.ran) {                                                                           \
      if (kvInContinuousIntegration())                                                             \
        FAIL() << outcome_.problem << " (CI runs as root and can mount, so the case must run)";    \
      GTEST_SKIP() << "no files with large inode numbers here: " << outcome_.problem;              \
    }                                                                                              \
    EXPECT_EQ(outcome_.problem, "");                                                               \
  } while (0)

} // namespace kvtest
