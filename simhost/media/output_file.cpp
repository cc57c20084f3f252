/*
 * Writes files through a temporary that replaces the target only once it is complete. Opening
 * follows links to the real target, creates the temporary beside it and claims a slot in a
 * process-wide table; writing and seeking act on the temporary's descriptor; committing syncs,
 * closes, renames and then frees the slot, and its failures go through discard. The table lets a
 * signal handler find temporaries without locks, while a mutex guards claiming and releasing.
 * Handlers are installed with the first slot in use and restored with the last.
 */
#include "output_file.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sim {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
using NativeStat = struct _stat64;
// _O_BINARY keeps the C runtime from turning each "\n" into "\r\n", which would change the bytes
// and every offset a caller seeks to.
int openNative(const fs::path &p, int flags, int mode) {
  return ::_wopen(p.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
}
int statNative(const fs::path &p, NativeStat &st) {
  return ::_wstat64(p.c_str(), &st);
}
int unlinkNative(const char *path) {
  return ::_unlink(path);
}
constexpr int kCreateFlags = _O_WRONLY | _O_CREAT | _O_EXCL;
constexpr int kCreateMode = _S_IREAD | _S_IWRITE;
#else
using NativeStat = struct stat;
int openNative(const fs::path &p, int flags, int mode) {
  return ::open(p.c_str(), flags | O_CLOEXEC, mode);
}
int statNative(const fs::path &p, NativeStat &st) {
  return ::stat(p.c_str(), &st);
}
int unlinkNative(const char *path) {
  return ::unlink(path);
}
// O_EXCL makes a new file or fails, also on a link planted under the name.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
constexpr int kCreateMode = 0666; // less the umask, as any new file
#endif

std::string errnoText(int code) {
  return code == ENOENT ? "No such file or directory" : std::strerror(code);
}

// ---- the temporaries a signal removes ----------------------------------------------------------
// The handler may only read what it finds here and call unlink: a slot's path is written
// before it is marked used, and cleared only after its file was renamed or removed.

constexpr int kSlots = 8;
// The terminating zero counts, so the longest path a slot takes is 4095 bytes.
constexpr size_t kSlotPath = 4096;
struct Slot {
  std::atomic<bool> used{false};
  char path[kSlotPath] = {};
};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler reads the slots");
std::array<Slot, kSlots> slots;
std::mutex registry; // claims and releases slots, installs and restores the handlers
// Guarded by registry: the step from 0 to 1 installs the handlers, the step from 1 to 0 restores
// them.
int slotsInUse = 0;

#ifdef _WIN32
constexpr int kSignals[] = {SIGINT, SIGTERM};
using Previous = void (*)(int);
#else
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
using Previous = struct sigaction;
#endif
// Both arrays run parallel to kSignals: previous[k] is the disposition kSignals[k] had before
// ours, and it counts only while installed[k] is true.
Previous previous[std::size(kSignals)];
bool installed[std::size(kSignals)] = {};

// Must not take registry, because the interrupted thread may be holding it. The acquire load pairs
// with the release store in claimSlot, so a slot seen as used has its whole path.
void removeTemporaries(int signal) {
  for (Slot &s : slots) {
    if (s.used.load(std::memory_order_acquire)) {
      unlinkNative(s.path);
    }
  }
  // The signal then does what it would have done: normally, end the program.
  for (size_t k = 0; k < std::size(kSignals); ++k) {
    // The earlier disposition has to be back before the raise below, or the signal would come
    // straight back to this handler.
    if (kSignals[k] == signal && installed[k]) {
#ifdef _WIN32
      std::signal(signal, previous[k]);
#else
      sigaction(signal, &previous[k], nullptr);
#endif
    }
  }
  std::raise(signal);
}

void installHandlers() {
  for (size_t k = 0; k < std::size(kSignals); ++k) {
#ifdef _WIN32
    // std::signal cannot ask for the current handler without setting one, so an ignored signal is
    // noticed only afterwards and set back to ignored.
    previous[k] = std::signal(kSignals[k], removeTemporaries);
    installed[k] = previous[k] != SIG_ERR && previous[k] != SIG_IGN;
    if (previous[k] == SIG_IGN) {
      std::signal(kSignals[k], SIG_IGN);
    }
#else
    // A signal the program ignores (nohup) stays ignored.
    struct sigaction now {};
    now.sa_handler = removeTemporaries;
    sigemptyset(&now.sa_mask);
    // The first sigaction call passes no new action and only reads the current one; ours is set
    // only if that is not SIG_IGN. If either call fails, installed[k] stays false and
    // restoreHandlers leaves the signal alone.
    installed[k] = sigaction(kSignals[k], nullptr, &previous[k]) == 0 &&
                   previous[k].sa_handler != SIG_IGN && sigaction(kSignals[k], &now, nullptr) == 0;
#endif
  }
}

void restoreHandlers() {
  for (size_t k = 0; k < std::size(kSignals); ++k) {
    if (installed[k]) {
#ifdef _WIN32
      std::signal(kSignals[k], previous[k]);
#else
      sigaction(kSignals[k], &previous[k], nullptr);
#endif
      installed[k] = false;
    }
  }
}

// Gives -1 when the path is too long or all eight slots are taken. The output can still be written
// then, but a signal will not remove its temporary.
int claimSlot(const std::string &path) {
  if (path.size() >= kSlotPath) {
    return -1;
  }
  const std::lock_guard<std::mutex> lock(registry);
  for (int i = 0; i < kSlots; ++i) {
    Slot &s = slots[static_cast<size_t>(i)];
    if (!s.used.load(std::memory_order_relaxed)) {
      std::memcpy(s.path, path.c_str(), path.size() + 1);
      if (slotsInUse++ == 0) {
        installHandlers();
      }
      s.used.store(true, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

// Sets the caller's slot to -1, so a second release does nothing; the destructor's discard after a
// commit relies on this.
void releaseSlot(int &slot) {
  if (slot < 0) {
    return;
  }
  const std::lock_guard<std::mutex> lock(registry);
  slots[static_cast<size_t>(slot)].used.store(false, std::memory_order_release);
  if (--slotsInUse == 0) {
    restoreHandlers();
  }
  slot = -1;
}

// ---- names --------------------------------------------------------------------------------------

// NAME.XXXXXXXX.part beside the target: a name no one else picks, shortened where the target's
// name is near the longest a folder takes.
fs::path temporaryName(const fs::path &target) {
  static std::mutex lock;
  static std::mt19937_64 random{std::random_device{}()};
  uint64_t bits = 0;
  {
    const std::lock_guard<std::mutex> hold(lock);
    bits = random();
  }
  std::string name = target.filename().string();
  // The suffix adds 16 bytes (a dot, ten characters and ".part"), so the name is at most 216 bytes
  // long.
  if (name.size() > 200) {
    name.resize(200);
  }
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string tag;
  // Takes base-36 digits, lowest first: bits = 71 gives 'z' (35), then '1', then eight '0', so
  // "a.txt" becomes "a.txt.z100000000.part".
  for (int i = 0; i < 10; ++i, bits /= 36) {
    tag += kDigits[bits % 36];
  }
  return target.parent_path() / (name + "." + tag + ".part");
}

bool renameOver(const std::string &from, const std::string &to, std::string &reason) {
#ifdef _WIN32
  // A plain rename does not replace a file on Windows.
  if (!MoveFileExW(fs::path(from).c_str(), fs::path(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    reason = "cannot replace the file (Windows error " + std::to_string(GetLastError()) + ")";
    return false;
  }
#else
  if (::rename(from.c_str(), to.c_str()) != 0) {
    reason = errnoText(errno);
    return false;
  }
#endif
  return true;
}

// What identifies a file for sameFile: device and inode, with the name for a file not made yet.
struct Identity {
  bool known = false;
  uint64_t device = 0, inode = 0;
  std::string name;
  std::string canonical;
};

// An existing file is known by its own device and inode with an empty name, so two hard links
// compare equal. A missing "out/a.avi" gets the device and inode of "out" plus the name "a.avi".
// The canonical path remains only where neither could be read.
Identity identityOf(const std::string &path) {
  Identity id;
  const fs::path target = outputTarget(path);
  std::error_code ec;
  id.canonical = fs::weakly_canonical(fs::absolute(target, ec), ec).string();
#ifndef _WIN32
  NativeStat st{};
  if (statNative(target, st) == 0) {
    id = {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), "", ""};
    return id;
  }
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (statNative(folder, st) == 0) {
    id = {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          target.filename().string(), ""};
  }
#endif
  return id;
}

} // namespace

std::string outputTarget(const std::string &path) {
  fs::path p = path;
  // The limit ends a cycle of links; the path reached by then is returned.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) {
      break;
    }
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) {
      break;
    }
    // A relative target counts from the link's folder: "/v/out.avi" pointing to "../d/x.avi" gives
    // "/v/../d/x.avi".
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p.string();
}

bool sameFile(const std::string &a, const std::string &b) {
  const Identity x = identityOf(a), y = identityOf(b);
  // With both identities known the answer is final, even when it is no; the path comparisons below
  // serve only the other cases.
  if (x.known && y.known) {
    return x.device == y.device && x.inode == y.inode && x.name == y.name;
  }
  std::error_code ec;
  if (fs::equivalent(outputTarget(a), outputTarget(b), ec) && !ec) {
    return true;
  }
  // The check for empty keeps two paths that could not be resolved from passing as the same file.
  return !x.canonical.empty() && x.canonical == y.canonical;
}

bool outputWritable(const std::string &path, std::string &reason) {
  const fs::path target = outputTarget(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  const fs::file_status there = fs::status(folder, ec);
  if (!fs::exists(there)) {
    reason = "its folder " + folder.string() + " does not exist";
    return false;
  }
  if (!fs::is_directory(there)) {
    reason = folder.string() + " is not a folder";
    return false;
  }
  OutputFile probe;
  if (!probe.open(path, reason)) {
    return false;
  }
  probe.discard();
  return true;
}

OutputFile::~OutputFile() {
  discard();
}

// Starts by discarding, so an object can be reused, and an output still open in it is dropped
// uncommitted.
bool OutputFile::open(const std::string &path, std::string &reason) {
  discard();
  target_ = outputTarget(path);
  NativeStat st{};
  const bool exists = statNative(target_, st) == 0;
  if (exists && (st.st_mode & S_IFMT) == S_IFDIR) {
    reason = "is a directory";
    return false;
  }
  if (exists && (st.st_mode & S_IFMT) != S_IFREG) {
    reason = "is not a regular file";
    return false;
  }
  // Only a name already taken is worth another try; other errors would return with every name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path temp = temporaryName(target_);
    fd_ = openNative(temp, kCreateFlags, kCreateMode);
    if (fd_ >= 0) {
      temp_ = temp.string();
      break;
    }
    if (errno != EEXIST) {
      reason = errnoText(errno);
      return false;
    }
  }
  if (fd_ < 0) {
    reason = "no free name for a temporary file beside it";
    return false;
  }
  slot_ = claimSlot(temp_);
#ifndef _WIN32
  // A file replaced keeps who may read it.
  if (exists) {
    (void)::fchmod(fd_, st.st_mode & 07777);
  }
#endif
  return true;
}

bool OutputFile::write(const void *data, size_t size, std::string &reason) {
  const char *p = static_cast<const char *>(data);
  // The system may take fewer bytes than offered, so the loop goes on with the rest: if 4 of 10
  // are written, p moves by 4 and 6 remain. A size of zero succeeds without a call.
  while (size > 0) {
#ifdef _WIN32
    // _write returns an int, so a chunk is held to 1 GiB, whose count still fits.
    const int chunk = static_cast<int>(size > (1u << 30) ? (1u << 30) : size);
    const int n = ::_write(fd_, p, static_cast<unsigned>(chunk));
#else
    const ssize_t n = ::write(fd_, p, size);
#endif
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      reason = n == 0 ? "nothing could be written" : errnoText(errno);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int64_t OutputFile::seek(int64_t offset, int whence) {
#ifdef _WIN32
  return ::_lseeki64(fd_, offset, whence);
#else
  return ::lseek(fd_, static_cast<off_t>(offset), whence);
#endif
}

int64_t OutputFile::size() const {
#ifdef _WIN32
  struct _stat64 st {};
  return ::_fstat64(fd_, &st) == 0 ? st.st_size : -1;
#else
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
#endif
}

bool OutputFile::commit(std::string &reason) {
  if (fd_ < 0) {
    reason = "was not opened";
    return false;
  }
#ifdef _WIN32
  const bool synced = ::_commit(fd_) == 0;
  const int code = errno;
  const bool closed = ::_close(fd_) == 0;
#else
  // On the disk before it replaces the old file, so a crash leaves one or the other whole.
  const bool synced = ::fsync(fd_) == 0 || errno == EINVAL;
  // Kept now because the close below may overwrite errno; the failure branch picks the code of the
  // step that failed.
  const int code = errno;
  const bool closed = ::close(fd_) == 0;
#endif
  // The descriptor is given up even if closing failed, so that discard does not close a number
  // that may since belong to another file.
  fd_ = -1;
  if (!synced || !closed) {
    reason = errnoText(synced ? errno : code);
    discard();
    return false;
  }
  if (!renameOver(temp_, target_, reason)) {
    discard();
    return false;
  }
  // With the name cleared, a later discard has nothing to unlink.
  temp_.clear();
  releaseSlot(slot_);
  return true;
}

// Can be called in any state, also twice. The file is unlinked before its slot is released, so a
// signal in between still finds the path.
void OutputFile::discard() {
  if (fd_ >= 0) {
#ifdef _WIN32
    ::_close(fd_);
#else
    ::close(fd_);
#endif
    fd_ = -1;
  }
  if (!temp_.empty()) {
    unlinkNative(temp_.c_str());
    temp_.clear();
  }
  releaseSlot(slot_);
}

// The first step that fails sets the reason and skips the rest; the destructor then removes the
// temporary.
bool writeWholeFile(const std::string &path, const std::string &bytes, std::string &error) {
  OutputFile file;
  std::string reason;
  if (!file.open(path, reason) || !file.write(bytes.data(), bytes.size(), reason) ||
      !file.commit(reason)) {
    error = path + ": cannot be written (" + reason + ")";
    return false;
  }
  return true;
}

} // namespace sim
