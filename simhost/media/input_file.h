// Files the user names on the command line or in a project: read only when they are regular
// files of a bounded size, so that a FIFO, a device or a directory gives a one-line reason
// instead of blocking or filling the memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The most bytes a project file or a script may have.
constexpr uint64_t kMostTextBytes = 16u << 20;
// The most bytes of a DV file the calibration streams from memory (over a minute of PAL).
constexpr uint64_t kMostStreamBytes = 256u << 20;

// Reads the whole of a regular file of at most `limit` bytes into `bytes`. false with the
// reason ("is a directory", "is not a regular file (a FIFO)", "does not exist", "is larger
// than 16 MB"), a text to follow "PATH: cannot be read: ".
bool readBoundedFile(const std::string &path, uint64_t limit, std::string &bytes,
                     std::string &reason);
bool readBoundedFile(const std::string &path, uint64_t limit, std::vector<uint8_t> &bytes,
                     std::string &reason);

// The size of a limit as people write it: "16 MB", "256 MB", "1000 bytes".
std::string sizeText(uint64_t bytes);

} // namespace sim
