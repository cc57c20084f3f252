// 16-bit text helpers: snxprintf with the conversions the operator's texts use, and the copies.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "world/world.h"
#include "xchar.h"

namespace {

// Variable arguments cannot be stored in a table, so each case wraps its whole call in a function.
// n is the room in characters, terminator included.
struct FormatCase {
  const char *name;
  std::function<int32_t(XCHAR *, int32_t)> format;
  int32_t n;
  std::u16string expected;
};

class Snxprintf : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Snxprintf, FormatsTruncatesAndTerminates) {
  const FormatCase &c = GetParam();
  XCHAR buffer[64];
  // The filler makes every character that was not written recognizable, for the check of the tail
  // below. The buffer's 64 characters are also the largest n in the table.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  int32_t written = c.format(buffer, c.n);
  EXPECT_EQ(std::u16string(buffer), c.expected);
  // The return value counts the characters really written, without the terminator. Unlike C's
  // snprintf it does not report the untruncated length: "abcdefgh" with n = 5 gives 4.
  EXPECT_EQ(written, static_cast<int32_t>(c.expected.size()));
  // Nothing is written beyond the n characters allowed.
  for (int32_t i = c.n; i < 64; ++i) {
    ASSERT_EQ(buffer[i], u'#') << "at " << i;
  }
}

// Truncation may fall anywhere, even inside a conversion. With n = 6, "n=123456" keeps five
// characters, "n=123"; with n = 4, a number padded to ten places keeps three blanks and loses its
// digit. Zero padding goes after the sign, so -42 in five places is -0042.
const FormatCase kCases[] = {
    {"long",
     [](XCHAR *b, int32_t n) { return snxprintf(b, n, u"Build from %ld cut points?", 12L); }, 64,
     u"Build from 12 cut points?"},
    {"signedKinds",
     [](XCHAR *b, int32_t n) { return snxprintf(b, n, u"%d %i %ld", -5, INT_MIN, -70000L); }, 64,
     u"-5 -2147483648 -70000"},
    {"unsignedKinds",
     [](XCHAR *b, int32_t n) { return snxprintf(b, n, u"%u %lu %x", 4294967295u, 7ul, 0xBEEFu); },
     64, u"4294967295 7 beef"},
    {"widthZeroLeft",
     [](XCHAR *b, int32_t n) { return snxprintf(b, n, u"[%5d|%-5d|%05d|%05d]", 42, 42, 42, -42); },
     64, u"[   42|42   |00042|-0042]"},
    {"hexWidth",
     [](XCHAR *b, int32_t n) { return snxprintf(b, n, u"%08x|%2x", 0x3EF0000u, 0xABCu); }, 64,
     u"03ef0000|abc"},
    {"charTextPercent",
     [](XCHAR *b, int32_t n) {
       // Text arguments are 16-bit strings here, not char strings as in the C library. A width
       // pads them on the right with a minus sign and on the left without one.
       return snxprintf(b, n, u"%c%s%%|%-4s|%4s", 'A', u"bc", u"x", u"y");
     },
     64, u"Abc%|x   |   y"},
    {"wideCharacters",
     [](XCHAR *b, int32_t n) { return snxprintf(b, n, u"%s %c", u"Kamera \u00C4", 0x20AC); }, 64,
     u"Kamera \u00C4 \u20AC"},
    {"nullText",
     [](XCHAR *b, int32_t n) { return snxprintf(b, n, u"%s", static_cast<XCHAR *>(nullptr)); }, 64,
     u"(null)"},
    {"truncatedText", [](XCHAR *b, int32_t n) { return snxprintf(b, n, u"abcdefgh"); }, 5, u"abcd"},
    {"truncatedInsideNumber",
     [](XCHAR *b, int32_t n) { return snxprintf(b, n, u"n=%ld", 123456L); }, 6, u"n=123"},
    {"truncatedPadding", [](XCHAR *b, int32_t n) { return snxprintf(b, n, u"%10d", 1); }, 4,
     u"   "},
    {"onlyTerminator", [](XCHAR *b, int32_t n) { return snxprintf(b, n, u"abc"); }, 1, u""},
    {"unknownConversionShownAsIs", [](XCHAR *b, int32_t n) { return snxprintf(b, n, u"%q%d", 3); },
     64, u"%q3"},
    {"danglingPercent", [](XCHAR *b, int32_t n) { return snxprintf(b, n, u"100%"); }, 64, u"100%"},
};

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, Snxprintf, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SnxprintfLimits, NoRoomWritesNothing) {
  XCHAR buffer[4] = {u'#', u'#', u'#', u'#'};
  // With no room, or a negative size, not even the terminator is written, so the caller's buffer
  // need not hold a valid string afterwards.
  EXPECT_EQ(snxprintf(buffer, 0, u"abc"), 0);
  EXPECT_EQ(snxprintf(buffer, -3, u"abc"), 0);
  EXPECT_EQ(buffer[0], u'#');
}

TEST(SnxprintfLimits, OperatorStatusTextFitsItsBuffer) {
  // The editor formats into 256 characters, 255 of them text.
  sim::resetWorld();
  // 300 characters already exceed the room, so the number after them never reaches the output. The
  // 257th character of the buffer is a guard behind the 256 allowed.
  std::u16string format(300, u'x');
  format += u"%ld";
  XCHAR buffer[257];
  buffer[256] = u'#';
  EXPECT_EQ(snxprintf(buffer, 256, format.c_str(), 5L), 255);
  EXPECT_EQ(buffer[255], 0);
  EXPECT_EQ(buffer[256], u'#');
}

TEST(Xcs, CopyHasStrncpyMeaningAndCatAppends) {
  XCHAR buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  xcsncpy(buffer, u"ab", 5); // short source: the rest is filled with 0
  EXPECT_EQ(std::u16string(buffer, 5), std::u16string(u"ab\0\0\0", 5));
  EXPECT_EQ(buffer[5], u'#');
  xcsncpy(buffer, u"abcdefgh", 3); // long source: no terminator
  EXPECT_EQ(std::u16string(buffer, 3), u"abc");
  EXPECT_EQ(buffer[3], 0); // left from before
  // The append starts at the first 0, which is the one left at place 3 by the earlier copy.
  // Without it the truncated copy would have no end to append to.
  xcscat(buffer, u"XY");
  EXPECT_EQ(std::u16string(buffer), u"abcXY");
}

} // namespace
