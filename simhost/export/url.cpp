/*
 * Escapes a path byte by byte, so a multi-byte UTF-8 character becomes several escapes: a blank
 * gives %20 and é gives %C3%A9.
 */
#include "export/url.h"

#include <cctype>

namespace kvhost {

std::string fileUrl(const std::string &absolutePath) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (char c : absolutePath) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The test against 0x80 keeps locale-dependent letters out of isalnum.
    if ((u < 0x80 && std::isalnum(u)) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += c;
    } else {
      url += '%';
      url += hex[u >> 4];
      url += hex[u & 15];
    }
  }
  return url;
}

} // namespace kvhost
