// Files the host program writes for the user (renders, exports, reports, recorded scripts,
// pictures, synced projects): each written whole or not at all. The bytes go into a temporary
// made exclusively beside the file (a fresh name, never an existing file or a planted link),
// and only a complete file is renamed into place, so a failed or interrupted write keeps the
// old file and two programs writing one file never mix their bytes. A path that is a symbolic
// link writes to the link's target and keeps the link. Ctrl-C, SIGTERM and SIGHUP while a
// temporary is open remove it before the program ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// The file a write to `path` replaces: the path with its chain of symbolic links followed (a
// link's target, relative to the link's folder); `path` itself when it is no link.
std::string outputTarget(const std::string &path);

// Whether two paths name one file, also through links and hard links: the same device and
// inode where the file exists, else the same folder and name. Paths of files not made yet
// compare by where they would be made.
bool sameFile(const std::string &a, const std::string &b);

// Whether `path` could be written now, without writing it: its folder exists and takes a new
// file (a temporary is made there and removed), and what is there already is a regular file.
// false with a reason to follow "PATH: cannot be written: ".
bool outputWritable(const std::string &path, std::string &reason);

// One output being written. Not copyable; one thread at a time.
class OutputFile {
public:
  OutputFile() = default;
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  ~OutputFile(); // a temporary not committed is removed

  // Makes the temporary beside the target of `path`. false with a reason ("No such file or
  // directory", "is a directory") to follow "PATH: cannot be written: ".
  bool open(const std::string &path, std::string &reason);
  bool write(const void *data, size_t size, std::string &reason);
  // As lseek on the temporary; -1 on failure. The renderer's muxer goes back to fill in sizes.
  int64_t seek(int64_t offset, int whence);
  int64_t size() const;
  // Writes the temporary out, closes it and renames it over the target (the old file's
  // permissions kept). false with a reason; the temporary is then removed.
  bool commit(std::string &reason);
  // Removes the temporary; the target is left as it was.
  void discard();
  const std::string &temporary() const { return temp_; }

private:
  int fd_ = -1;
  int slot_ = -1;
  std::string target_, temp_;
};

// Writes `bytes` as the whole of `path` (an OutputFile). false with "PATH: cannot be written
// (REASON)"; the old file is then as it was.
bool writeWholeFile(const std::string &path, const std::string &bytes, std::string &error);

} // namespace sim
