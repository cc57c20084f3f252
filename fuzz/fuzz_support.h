// Shared pieces of the fuzz targets: a failure that stops the run with a reason, a scratch
// folder per process, and the byte order helpers of the chunk files.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace kvfuzz {

// Stops the run: libFuzzer records the input that led here as a crash.
[[noreturn]] inline void fail(const char *what, const std::string &detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  std::abort();
}

#define KVFUZZ_CHECK(condition, ...)                                                               \
  do {                                                                                             \
    if (!(condition))                                                                              \
      ::kvfuzz::fail(#condition __VA_OPT__(, ) __VA_ARGS__);                                       \
  } while (0)

inline uint32_t bigEndian32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint32_t littleEndian32(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A folder of this process for the files of the inputs, removed when the process ends
// normally. tmpfs when there is one: the writers sync their files to disk. A run that found
// a failure ends in abort and leaves its folder; the next run removes those of dead runs.
class ScratchDir {
public:
  explicit ScratchDir(const char *tag) {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec) || access(base.c_str(), W_OK) != 0)
      base = std::filesystem::temp_directory_path();
    const std::string prefix = "kvfuzz-" + std::string(tag) + "-";
    removeAbandoned(base, prefix);
    path = base / (prefix + std::to_string(getpid()));
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path, ec);
    if (ec)
      fail("cannot create the scratch folder", path.string());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;

private:
  static void removeAbandoned(const std::filesystem::path &base, const std::string &prefix) {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(base, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.compare(0, prefix.size(), prefix) != 0)
        continue;
      const std::string digits = name.substr(prefix.size());
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        continue;
      const long pid = std::strtol(digits.c_str(), nullptr, 10);
      if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        std::filesystem::remove_all(entry.path(), ec);
    }
  }
};

inline void writeWholeFile(const std::filesystem::path &file, const uint8_t *data, size_t size) {
  FILE *out = std::fopen(file.c_str(), "wb");
  if (out == nullptr)
    fail("cannot create", file.string());
  const bool written = size == 0 || std::fwrite(data, size, 1, out) == 1;
  if (std::fclose(out) != 0 || !written)
    fail("cannot write", file.string());
}

// The lowest free descriptor: the same before and after a read when the reader closed its
// stream on every path.
inline int lowestFreeDescriptor() {
  const int fd = open("/dev/null", O_RDONLY);
  if (fd < 0)
    fail("cannot open /dev/null");
  close(fd);
  return fd;
}

// The caller's check before a FORM is read: 4 bytes that read big-endian as "FORM".
inline bool hasFormTag(const uint8_t *data, size_t size) {
  return size >= 4 && bigEndian32(data) == 0x464F524Du;
}

} // namespace kvfuzz
