// Opening a file for reading only when it is a regular file: a FIFO would block until some
// writer came, and a device or folder holds no chunk file.
#include "file_status.h"
#include "iff.h"

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

FILE *openRegularFile(const char *path) {
  if (path == nullptr || path[0] == '\0')
    return nullptr;
#ifdef _WIN32
  FILE *file = std::fopen(path, "rb");
  if (file == nullptr)
    return nullptr;
  struct _stat st;
  if (_fstat(_fileno(file), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    std::fclose(file);
    return nullptr;
  }
  return file;
#else
  // Without O_NONBLOCK, opening a FIFO waits for its writer.
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor == -1)
    return nullptr;
  FileStatus st;
  const int flags = fileFlags(descriptor);
  if (fileStatus(descriptor, &st) != 0 || !S_ISREG(st.st_mode) || flags == -1 ||
      setFileFlags(descriptor, flags & ~O_NONBLOCK) == -1) {
    close(descriptor);
    return nullptr;
  }
  FILE *file = fdopen(descriptor, "rb");
  if (file == nullptr)
    close(descriptor);
  return file;
#endif
}
