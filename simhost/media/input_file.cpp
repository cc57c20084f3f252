/*
 * Reads a whole regular file into a string or a byte vector, through POSIX descriptors or, on
 * Windows, std::filesystem and stdio. Both public overloads forward to the readInto template,
 * which checks the kind and the size before it allocates, so the limit also bounds the memory
 * taken. A failure gives false and a reason without the path.
 */
#include "input_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <cstdio>
#endif

namespace sim {

std::string sizeText(uint64_t bytes) {
  // Only whole megabytes are shortened: 16777216 gives "16 MB", 1572864 stays "1572864 bytes". The
  // first test keeps 0, also a multiple, from becoming "0 MB".
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
    return std::to_string(bytes >> 20) + " MB";
  }
  return std::to_string(bytes) + " bytes";
}

#ifndef _WIN32

namespace {

std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "is a directory";
  }
  if (S_ISFIFO(mode)) {
    return "is not a regular file (a FIFO)";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "is not a regular file (a device)";
  }
  if (S_ISSOCK(mode)) {
    return "is not a regular file (a socket)";
  }
  return "is not a regular file";
}

} // namespace

// Bytes needs one-byte elements in contiguous storage, with assign, resize and data. On a failure
// before the read it is left as it was; after a short read it holds the part that arrived.
template <typename Bytes>
bool readInto(const std::string &path, uint64_t limit, Bytes &bytes, std::string &reason) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; what was opened
  // is checked again on the descriptor, so a file swapped in between is not read either.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = errno == ENOENT ? "does not exist" : std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    reason = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    reason = kindOf(st.st_mode);
    // No return here: each path after the open must reach the close below.
    ok = false;
  } else if (static_cast<uint64_t>(st.st_size) > limit) {
    reason = "is larger than " + sizeText(limit);
    ok = false;
  }
  if (ok) {
    bytes.assign(static_cast<size_t>(st.st_size), 0);
    size_t got = 0;
    // The file may grow while it is read; what lies beyond the size seen is not taken.
    while (got < bytes.size()) {
      // One read may give less than asked, so the loop goes on from `got`. An interrupted call is
      // repeated; 0 (the file shrank) or another error ends the loop and shows as a short count
      // below. An empty file skips the loop and succeeds.
      const ssize_t n =
          ::read(fd, reinterpret_cast<char *>(bytes.data()) + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    if (got < static_cast<size_t>(st.st_size)) {
      reason = "read error";
      ok = false;
    }
  }
  ::close(fd);
  return ok;
}

#else

template <typename Bytes>
bool readInto(const std::string &path, uint64_t limit, Bytes &bytes, std::string &reason) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) {
    reason = "does not exist";
    return false;
  }
  if (fs::is_directory(status)) {
    reason = "is a directory";
    return false;
  }
  if (!fs::is_regular_file(status)) {
    reason = "is not a regular file";
    return false;
  }
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    reason = ec.message();
    return false;
  }
  if (size > limit) {
    reason = "is larger than " + sizeText(limit);
    return false;
  }
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  bytes.assign(static_cast<size_t>(size), 0);
  // fread itself goes on until the count is met, so a short count means end of file or an error.
  const size_t got = std::fread(reinterpret_cast<char *>(bytes.data()), 1, bytes.size(), f);
  std::fclose(f);
  bytes.resize(got);
  if (got < size) {
    reason = "read error";
    return false;
  }
  return true;
}

#endif

bool readBoundedFile(const std::string &path, uint64_t limit, std::string &bytes,
                     std::string &reason) {
  return readInto(path, limit, bytes, reason);
}

bool readBoundedFile(const std::string &path, uint64_t limit, std::vector<uint8_t> &bytes,
                     std::string &reason) {
  return readInto(path, limit, bytes, reason);
}

} // namespace sim
