// Tests that run the built kvhost as a process: a scratch folder per test, kvhost started in it
// with its output in files, and the files read back.
#pragma once

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kvtest {

inline std::string slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct HostRun {
  int status = -1; // exit status, -1 = it did not exit normally
  std::string out, err;
};

// A fresh folder for each test, removed afterwards; `prefix` names the suite's folders.
class ScratchFolderTest : public ::testing::Test {
protected:
  explicit ScratchFolderTest(const char *prefix) : prefix_(prefix) {}
  std::filesystem::path dir;

  void SetUp() override {
    static int counter = 0;
    dir = std::filesystem::temp_directory_path() /
          (prefix_ + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  void write(const std::string &name, const std::string &text) const {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  // Runs a shell command line in the folder with stdout and stderr in stdout.txt and
  // stderr.txt, and reads them back.
  HostRun runInFolder(const std::string &commandLine) const {
    const std::string command =
        "cd '" + dir.string() + "' && " + commandLine + " >stdout.txt 2>stderr.txt";
    HostRun r;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir / "stdout.txt");
    r.err = slurp(dir / "stderr.txt");
    return r;
  }

  // Runs a shell command line in the folder on a terminal of its own; everything it wrote
  // there (stdout and stderr together) goes into `out`.
  HostRun runOnTerminal(const std::string &commandLine) const {
    HostRun r;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
      ADD_FAILURE() << "no terminal";
      return r;
    }
    if (pid == 0) {
      if (chdir(dir.c_str()) == 0) {
        execl("/bin/sh", "sh", "-c", ("exec " + commandLine).c_str(), static_cast<char *>(nullptr));
      }
      _exit(127);
    }
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
      r.out.append(buffer, size_t(n));
    }
    close(master);
    int raw = 0;
    waitpid(pid, &raw, 0);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
  }

private:
  std::string prefix_;
};

} // namespace kvtest
