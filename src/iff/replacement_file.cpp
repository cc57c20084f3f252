// Writing a file safely: the new contents go to a file beside the target, which takes the
// target's place only once it is complete and on disk. What the target may be is what opening
// it for writing allows: a regular file the process may write, or none yet.
#include "file_status.h"
#include "iff.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace {

constexpr const char *kNewSuffix = ".new-";
// Names tried for the new file before giving up; each is created only if it does not exist.
constexpr int kNewFileAttempts = 100;

bool flushToDisk(FILE *file) {
#ifdef _WIN32
  return _commit(_fileno(file)) == 0;
#else
  return fsync(fileno(file)) == 0;
#endif
}

bool replaceTarget(const char *from, const char *to) {
#ifdef _WIN32
  // rename() does not replace an existing file on Windows.
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return std::rename(from, to) == 0;
#endif
}

long processId() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

#ifdef _WIN32

std::string finalTarget(const std::string &path) {
  return path;
}

// False when the target exists but is no file this process could open for writing.
bool targetWritable(const std::string &path, int newFile) {
  (void)newFile;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND;
  }
  return (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

int createExclusive(const std::string &path) {
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

FILE *streamOf(int descriptor) {
  return _fdopen(descriptor, "wb");
}

void closeDescriptor(int descriptor) {
  _close(descriptor);
}

#else

// The name the target finally stands for: a symbolic link in its place is followed, so that
// the link stays and the file it points to is written. "" for a loop of links.
std::string finalTarget(const std::string &path) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    FileStatus st;
    if (linkStatus(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return current;
    char link[PATH_MAX];
    const ssize_t n = readlink(current.c_str(), link, sizeof link - 1);
    if (n <= 0)
      return "";
    const std::string to(link, static_cast<size_t>(n));
    const size_t slash = current.rfind('/');
    current = to[0] == '/' || slash == std::string::npos ? to : current.substr(0, slash + 1) + to;
  }
  return "";
}

// False when the target exists but is no regular file this process may open for writing (a
// read-only file, one of another user, a folder, a FIFO, a device). An existing target passes
// its permissions and, where the process may, its owner on to the new file.
bool targetWritable(const std::string &path, int newFile) {
  FileStatus st;
  if (linkStatus(path.c_str(), &st) != 0)
    return errno == ENOENT;
  if (!S_ISREG(st.st_mode))
    return false;
  // Opening without truncating changes nothing; it asks exactly what fopen(path, "wb") would.
  const int probe = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (probe == -1)
    return false;
  FileStatus opened;
  const bool same = fileStatus(probe, &opened) == 0 && S_ISREG(opened.st_mode) &&
                    opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
  close(probe);
  if (!same)
    return false;
  if (newFile != -1) {
    if (fchmod(newFile, st.st_mode & 07777) != 0)
      return false;
    if (st.st_uid != geteuid() || st.st_gid != getegid()) {
      const int kept = fchown(newFile, st.st_uid, st.st_gid);
      (void)kept; // only a privileged process may give a file away
    }
  }
  return true;
}

int createExclusive(const std::string &path) {
  // O_EXCL never follows a link planted under this name and never opens a file that exists.
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
}

FILE *streamOf(int descriptor) {
  return fdopen(descriptor, "wb");
}

void closeDescriptor(int descriptor) {
  close(descriptor);
}

#endif

} // namespace

ReplacementFile::ReplacementFile(const char *target) {
  if (target == nullptr || target[0] == '\0')
    return;
  static unsigned long serial = 0;
  int descriptor = -1;
  try {
    targetPath = finalTarget(target);
    if (targetPath.empty() || !targetWritable(targetPath, -1))
      return;
    // A fresh name for every attempt: a file left over by an earlier save is never reused.
    for (int attempt = 0; attempt < kNewFileAttempts && descriptor == -1; ++attempt) {
      newPath =
          targetPath + kNewSuffix + std::to_string(processId()) + "-" + std::to_string(serial++);
      descriptor = createExclusive(newPath);
      if (descriptor == -1 && errno != EEXIST)
        break;
    }
  } catch (const std::bad_alloc &) {
    if (descriptor != -1) {
      closeDescriptor(descriptor);
      std::remove(newPath.c_str());
    }
    return;
  }
  if (descriptor == -1)
    return;
  // Checked again with the new file in hand, which takes over the target's permissions.
  if (targetWritable(targetPath, descriptor))
    file = streamOf(descriptor);
  if (file == nullptr) {
    closeDescriptor(descriptor);
    std::remove(newPath.c_str());
  }
}

ReplacementFile::~ReplacementFile() {
  discard();
}

void ReplacementFile::discard() {
  if (file == nullptr)
    return;
  std::fclose(file);
  file = nullptr;
  std::remove(newPath.c_str());
}

bool ReplacementFile::commit() {
  if (file == nullptr)
    return false;
  // Any write error on the stream, including one that shows only when buffers reach the
  // file, keeps the old target.
  bool complete = std::fflush(file) == 0 && !std::ferror(file) && flushToDisk(file);
  complete = std::fclose(file) == 0 && complete;
  file = nullptr;
  if (complete && replaceTarget(newPath.c_str(), targetPath.c_str()))
    return true;
  std::remove(newPath.c_str());
  return false;
}
