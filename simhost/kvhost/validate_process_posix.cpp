// Child processes of the validator on Linux: posix_spawn, waitpid with a deadline, SIGKILL.
#ifndef _WIN32

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "validate_process.h"

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace kvhost::validate {

long processId() {
  return static_cast<long>(getpid());
}

std::string selfPath() {
  char buffer[4096];
  // readlink writes no terminator, so the string is built from the returned length. On failure the
  // bare program name stands in.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("kvhost");
}

int availableProcessors() {
  // The processors this process may run on (taskset and cgroups narrow them), not the machine's.
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call can fail, for instance when the kernel's mask is larger than cpu_set_t. The count of
  // online processors then serves, and the answer is never below 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return CPU_COUNT(&set);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

namespace {

// The end of a child that waitpid reported.
void readStatus(int status, ChildOutcome &outcome) {
  // waitpid is called without WUNTRACED, so it reports only children that have ended: one not
  // killed by a signal has exited. The code is the signal number or the exit status, as end tells.
  if (WIFSIGNALED(status)) {
    outcome.end = ChildOutcome::End::Signalled;
    outcome.code = WTERMSIG(status);
  } else {
    outcome.end = ChildOutcome::End::Exited;
    outcome.code = WEXITSTATUS(status);
  }
}

} // namespace

ChildOutcome spawnAndWait(const std::string &exe, const std::vector<std::string> &args,
                          const std::filesystem::path &outFile,
                          const std::filesystem::path &errFile,
                          std::chrono::steady_clock::time_point deadline) {
  ChildOutcome outcome;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's side opens both files, directly as descriptors 1 and 2, so this process holds no
  // handle to them.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> all;
  all.push_back(exe);
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of all, which must stay unchanged until posix_spawn
  // returns. The list has to end with a null pointer.
  std::vector<char *> argv;
  for (std::string &a : all) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The child gets this process's environment: sanitizer settings (leak detection) reach it.
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return outcome;
  }
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs. Asking before looking at the clock means that a
    // child which has already ended is not reported as timed out.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      readStatus(status, outcome);
      return outcome;
    }
    if (done < 0) {
      return outcome;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // This wait blocks until the killed child is gone, which leaves no zombie and no one writing
      // to the files the caller reads next.
      waitpid(pid, &status, 0);
      outcome.end = ChildOutcome::End::TimedOut;
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

} // namespace kvhost::validate

#endif
