/*
 * Makes arbitrary bytes fit for the export files. xmlText and lineText both walk the text one code
 * point at a time through nextCodePoint and append each one as UTF-8 after their own
 * substitutions, so broken input costs single characters and not the whole name.
 */
#include "export/text.h"

#include <cstdint>

#include "world/strings.h"

namespace kvhost {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point at text[at], advancing `at`; kReplacement for one byte that does not start a
// well-formed UTF-8 sequence (overlong forms and surrogates included).
char32_t nextCodePoint(const std::string &text, size_t &at) {
  // `at` must lie below the size of the text. Each way out moves it on by at least one byte, which
  // is what ends the callers' loops.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  char32_t cp = 0, least = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    ++at;
    return kReplacement;
  }
  if (at + length > text.size()) {
    ++at;
    return kReplacement;
  }
  for (size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) {
      // Just the lead byte is skipped, so a whole character behind a broken sequence is still
      // read: C3 41 gives U+FFFD and then "A".
      ++at;
      return kReplacement;
    }
    cp = (cp << 6) | (byte(at + k) & 0x3F);
  }
  // `least` is the smallest value that needs this many bytes: C3 A9 gives 0xE9 and passes, E0 80
  // 80 gives 0 and is refused.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++at;
    return kReplacement;
  }
  at += length;
  return cp;
}

bool control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

} // namespace

std::string xmlText(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const char32_t cp = nextCodePoint(text, at);
    switch (cp) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      sim::appendUtf8(out, control(cp) ? U' ' : cp == 0xFFFE || cp == 0xFFFF ? kReplacement : cp);
    }
  }
  return out;
}

std::string lineText(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const char32_t cp = nextCodePoint(text, at);
    sim::appendUtf8(out, control(cp) ? U' ' : cp);
  }
  return out;
}

} // namespace kvhost
