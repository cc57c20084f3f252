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

// What stands in the target's place, as far as saving is concerned.
enum class Target {
  Refused,  // no file this process may write
  Absent,   // nothing yet
  Writable, // a file that a new file may replace
  InPlace,  // a file that only keeps who may use it when written over in place
};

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

// Refused when the target exists but is no file this process could open for writing.
Target checkTarget(const std::string &path, int newFile) {
  (void)newFile;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? Target::Absent : Target::Refused;
  }
  return (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)) == 0
             ? Target::Writable
             : Target::Refused;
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

// Refused when the target exists but is no regular file this process may open for writing (a
// read-only file, one of another user, a folder, a FIFO, a device). An existing target passes
// its group, its owner where the process may give files away, and its permissions on to the
// new file; when the new file cannot have the target's group, the target can keep who may
// use it only by being written in place.
Target checkTarget(const std::string &path, int newFile) {
  FileStatus st;
  if (linkStatus(path.c_str(), &st) != 0)
    return errno == ENOENT ? Target::Absent : Target::Refused;
  if (!S_ISREG(st.st_mode))
    return Target::Refused;
  // Opening without truncating changes nothing; it asks exactly what fopen(path, "wb") would.
  const int probe = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (probe == -1)
    return Target::Refused;
  FileStatus opened;
  const bool same = fileStatus(probe, &opened) == 0 && S_ISREG(opened.st_mode) &&
                    opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
  close(probe);
  if (!same)
    return Target::Refused;
  if (newFile == -1)
    return Target::Writable;
  FileStatus made;
  if (fileStatus(newFile, &made) != 0)
    return Target::Refused;
  if (made.st_uid != st.st_uid || made.st_gid != st.st_gid) {
    // Only a privileged process may give a file away, and then the whole change fails; any
    // member of the target's group may still give the new file that group.
    if (fchown(newFile, st.st_uid, st.st_gid) != 0 &&
        fchown(newFile, static_cast<uid_t>(-1), st.st_gid) != 0 && made.st_gid != st.st_gid)
      return Target::InPlace;
  }
  // After the change of owner, which clears the set-id bits.
  if (fchmod(newFile, st.st_mode & 07777) != 0)
    return Target::Refused;
  return Target::Writable;
}

// A folder that refuses the new file may still hold a target the process may write.
bool folderRefused(int error) {
  return error == EACCES || error == EPERM;
}

// Writes the staged contents over the target, which keeps its owner, group and permissions.
// A failure here may leave the target cut short: only where no new file can stand beside it.
bool writeInPlace(FILE *staged, const std::string &path) {
  if (std::fflush(staged) != 0 || std::ferror(staged) || std::fseek(staged, 0, SEEK_SET) != 0)
    return false;
  const int descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor == -1)
    return false;
  FileStatus st;
  bool done = fileStatus(descriptor, &st) == 0 && S_ISREG(st.st_mode);
  off_t written = 0;
  char buffer[4096];
  while (done) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, staged);
    for (size_t at = 0; done && at < n;) {
      const ssize_t k = write(descriptor, buffer + at, n - at);
      if (k > 0) {
        at += static_cast<size_t>(k);
        written += static_cast<off_t>(k);
      } else if (k == 0 || errno != EINTR) {
        done = false;
      }
    }
    if (n < sizeof buffer) {
      done = done && !std::ferror(staged);
      break;
    }
  }
  done = done && ftruncate(descriptor, written) == 0 && fsync(descriptor) == 0;
  return close(descriptor) == 0 && done;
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
  int createError = 0;
  Target found = Target::Refused;
  try {
    targetPath = finalTarget(target);
    if (targetPath.empty())
      return;
    found = checkTarget(targetPath, -1);
    if (found == Target::Refused)
      return;
    // A fresh name for every attempt: a file left over by an earlier save is never reused.
    for (int attempt = 0; attempt < kNewFileAttempts && descriptor == -1; ++attempt) {
      newPath =
          targetPath + kNewSuffix + std::to_string(processId()) + "-" + std::to_string(serial++);
      descriptor = createExclusive(newPath);
      createError = errno;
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
  if (descriptor == -1) {
#ifndef _WIN32
    // A folder the user may not write, holding a file the user may: written in place, as
    // opening it for writing would.
    if (found == Target::Writable && folderRefused(createError))
      stageInPlace();
#else
    (void)createError;
#endif
    return;
  }
  // Checked again with the new file in hand, which takes over the target's owner, group and
  // permissions.
  found = checkTarget(targetPath, descriptor);
  if (found == Target::Writable || found == Target::Absent)
    file = streamOf(descriptor);
  if (file == nullptr) {
    closeDescriptor(descriptor);
    std::remove(newPath.c_str());
  }
#ifndef _WIN32
  if (found == Target::InPlace)
    stageInPlace();
#endif
}

void ReplacementFile::stageInPlace() {
  newPath.clear();
  // The contents wait in an unnamed file until every write has succeeded, so that a failed
  // save leaves the target as it was.
  file = std::tmpfile();
  inPlace = file != nullptr;
}

ReplacementFile::~ReplacementFile() {
  discard();
}

void ReplacementFile::discard() {
  if (file == nullptr)
    return;
  std::fclose(file);
  file = nullptr;
  if (!inPlace)
    std::remove(newPath.c_str());
}

bool ReplacementFile::commit() {
  if (file == nullptr)
    return false;
#ifndef _WIN32
  if (inPlace) {
    const bool written = writeInPlace(file, targetPath);
    std::fclose(file);
    file = nullptr;
    return written;
  }
#endif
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
