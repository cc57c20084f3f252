// Writing a file safely: the new contents go to a file beside the target, which takes the
// target's place only once it is complete and on disk.
#include "iff.h"

#include <cstdio>
#include <new>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr const char* kNewSuffix = ".new";

bool flushToDisk(FILE* file) {
#ifdef _WIN32
  return _commit(_fileno(file)) == 0;
#else
  return fsync(fileno(file)) == 0;
#endif
}

bool replaceTarget(const char* from, const char* to) {
#ifdef _WIN32
  // rename() does not replace an existing file on Windows.
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return std::rename(from, to) == 0;
#endif
}

} // namespace

ReplacementFile::ReplacementFile(const char* target) {
  if (target == nullptr || target[0] == '\0') return;
  try {
    targetPath = target;
    newPath = targetPath + kNewSuffix;
  } catch (const std::bad_alloc&) {
    targetPath.clear();
    newPath.clear();
    return;
  }
  file = std::fopen(newPath.c_str(), "wb");
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  if (file == nullptr) return;
  std::fclose(file);
  file = nullptr;
  std::remove(newPath.c_str());
}

bool ReplacementFile::commit() {
  if (file == nullptr) return false;
  // Any write error on the stream, including one that shows only when buffers reach the
  // file, keeps the old target.
  bool complete = std::fflush(file) == 0 && !std::ferror(file) && flushToDisk(file);
  complete = std::fclose(file) == 0 && complete;
  file = nullptr;
  if (complete && replaceTarget(newPath.c_str(), targetPath.c_str())) return true;
  std::remove(newPath.c_str());
  return false;
}
