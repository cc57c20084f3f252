// File URLs of footage for the interchange files.
#pragma once

#include <string>

namespace kvhost {

// "file://" and the absolute path, every byte but unreserved ones and '/' percent-encoded, so
// that blanks, '#', '%' and non-ASCII names survive any URL parser.
std::string fileUrl(const std::string &absolutePath);

} // namespace kvhost
