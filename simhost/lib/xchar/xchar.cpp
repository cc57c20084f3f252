// xchar: 16-bit text helpers.
#include "xchar.h"

#include <cstdarg>
#include <string>

#include "world/world.h"

// Provides copying, appending and printf-style formatting for 16-bit text, recording each call
// first. The bounded copy fills the rest of its n characters with zeros, but writes no terminator
// when the source has n or more. Formatting goes from snxprintf to a parser that reads one
// directive at a time, builds its text as a string and hands it to the padding step, which writes
// through a bounded output object. That object alone touches the buffer during formatting, so
// cutting off and terminating are settled in one place.
extern "C" XCHAR *xcsncpy(XCHAR *destination, const XCHAR *source, int32_t n) {
  sim::world().recorder.record(sim::hostOp<"xcsncpy">(), {n});
  int32_t i = 0;
  for (; i < n && source[i] != 0; ++i) {
    destination[i] = source[i];
  }
  for (; i < n; ++i) {
    destination[i] = 0;
  }
  return destination;
}

extern "C" XCHAR *xcscat(XCHAR *destination, const XCHAR *source) {
  sim::world().recorder.record(sim::hostOp<"xcscat">());
  // No size is passed, so the destination must already be terminated and have room for the source
  // and its terminator.
  XCHAR *end = destination + sim::xcharLength(destination);
  size_t i = 0;
  for (; source[i] != 0; ++i) {
    end[i] = source[i];
  }
  end[i] = 0;
  return destination;
}

namespace {

// Writes into a buffer of n characters, keeping room for the terminator.
class Output {
public:
  // One place is held back for finish: with n = 4, formatting 12345 stores 123 and the terminator.
  Output(XCHAR *buffer, int32_t n) : buffer_(buffer), capacity_(n - 1) {}
  void put(XCHAR c) {
    if (written_ < capacity_) {
      buffer_[written_++] = c;
    }
  }
  void repeat(XCHAR c, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      put(c);
    }
  }
  // Returns the characters stored, not the length the full text would have had as C's snprintf
  // does.
  int32_t finish() {
    buffer_[written_] = 0;
    return written_;
  }

private:
  XCHAR *buffer_;
  int32_t capacity_;
  int32_t written_ = 0;
};

struct Directive {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  int32_t width = 0;
  // Negative means no precision was given, which differs from 0: zero padding and the minimum
  // digit count both depend on it.
  int32_t precision = -1;
};

void putPadded(Output &out, const Directive &directive, const std::u16string &body, bool numeric) {
  int32_t pad = directive.width - static_cast<int32_t>(body.size());
  if (pad <= 0) {
    for (char16_t c : body) {
      out.put(c);
    }
    return;
  }
  // Left alignment is tested first and so overrides the zero flag.
  if (directive.left) {
    for (char16_t c : body) {
      out.put(c);
    }
    out.repeat(u' ', pad);
  } else if (directive.zero && numeric && directive.precision < 0) {
    // Zeros go between the sign and the digits.
    size_t start = !body.empty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' ');
    // start is 1 if the body leads with a sign or space, else 0. For -42 in width 5 with the zero
    // flag, pad is 2 and the result is -0042.
    for (size_t i = 0; i < start; ++i) {
      out.put(body[i]);
    }
    out.repeat(u'0', pad);
    for (size_t i = start; i < body.size(); ++i) {
      out.put(body[i]);
    }
  } else {
    out.repeat(u' ', pad);
    for (char16_t c : body) {
      out.put(c);
    }
  }
}

std::u16string digits(unsigned long long value, unsigned base, bool upper, int32_t precision) {
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::u16string text;
  while (value != 0) {
    text.insert(text.begin(), static_cast<char16_t>(set[value % base]));
    value /= base;
  }
  // Zero leaves the loop with no digits, so this minimum supplies its 0; with an explicit
  // precision of 0 it stays empty. A precision of 3 turns 7 into 007.
  const size_t minimum = precision < 0 ? 1 : static_cast<size_t>(precision);
  if (text.size() < minimum) {
    text.insert(0, minimum - text.size(), u'0');
  }
  return text;
}

// One state machine over the format, as printf's own: each conversion's flags, width, precision
// and length are read in one pass that takes the arguments from the va_list in step.
int32_t format(XCHAR *buffer, int32_t n, const XCHAR *f, va_list args) {
  Output out(buffer, n);
  while (*f != 0) {
    if (*f != u'%') {
      out.put(*f++);
      continue;
    }
    const XCHAR *start = f++;
    Directive directive;
    for (;; ++f) {
      if (*f == u'-') {
        directive.left = true;
      } else if (*f == u'0') {
        directive.zero = true;
      } else if (*f == u'+') {
        directive.plus = true;
      } else if (*f == u' ') {
        directive.space = true;
      } else {
        break;
      }
    }
    if (*f == u'*') {
      directive.width = va_arg(args, int);
      if (directive.width < 0) {
        // A negative width argument means left alignment: -8 acts as the minus flag with width 8.
        directive.left = true;
        directive.width = -directive.width;
      }
      ++f;
    } else {
      while (*f >= u'0' && *f <= u'9') {
        directive.width = directive.width * 10 + (*f++ - u'0');
      }
    }
    if (*f == u'.') {
      ++f;
      directive.precision = 0;
      if (*f == u'*') {
        // A negative value taken here counts as no precision, since later tests look only at the
        // sign.
        directive.precision = va_arg(args, int);
        ++f;
      } else {
        while (*f >= u'0' && *f <= u'9') {
          directive.precision = directive.precision * 10 + (*f++ - u'0');
        }
      }
    }
    int longs = 0;
    bool isShort = false;
    for (;; ++f) {
      if (*f == u'l') {
        ++longs;
      } else if (*f == u'h') {
        isShort = true;
      } else {
        break;
      }
    }
    const XCHAR conversion = *f;
    if (conversion == 0) {
      // An incomplete conversion at the end is shown as it stands.
      for (const XCHAR *p = start; p < f; ++p) {
        out.put(*p);
      }
      break;
    }
    ++f;
    switch (conversion) {
    case u'd':
    case u'i': {
      // The type read has to match what the caller passed, or the following arguments are read
      // wrongly. A short arrives promoted to int, so it is narrowed only after reading.
      long long v = longs >= 2   ? va_arg(args, long long)
                    : longs == 1 ? va_arg(args, long)
                                 : va_arg(args, int);
      if (isShort && longs == 0) {
        v = static_cast<short>(v);
      }
      // Subtracting in unsigned arithmetic also gives the right magnitude for the lowest long
      // long, which has no positive counterpart.
      unsigned long long magnitude =
          v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
      std::u16string body = digits(magnitude, 10, false, directive.precision);
      if (v < 0) {
        body.insert(body.begin(), u'-');
      } else if (directive.plus) {
        body.insert(body.begin(), u'+');
      } else if (directive.space) {
        body.insert(body.begin(), u' ');
      }
      putPadded(out, directive, body, true);
      break;
    }
    case u'u':
    case u'x':
    case u'X':
    case u'o': {
      unsigned long long v = longs >= 2   ? va_arg(args, unsigned long long)
                             : longs == 1 ? va_arg(args, unsigned long)
                                          : va_arg(args, unsigned int);
      if (isShort && longs == 0) {
        v = static_cast<unsigned short>(v);
      }
      const unsigned base = conversion == u'u' ? 10 : conversion == u'o' ? 8 : 16;
      putPadded(out, directive, digits(v, base, conversion == u'X', directive.precision), true);
      break;
    }
    case u'c':
      // A zero character is stored and counted like any other, so the returned length can reach
      // past the first zero in the buffer.
      putPadded(out, directive, std::u16string(1, static_cast<char16_t>(va_arg(args, int))), false);
      break;
    case u's': {
      const XCHAR *s = va_arg(args, const XCHAR *);
      std::u16string body = s != nullptr ? std::u16string(s) : std::u16string(u"(null)");
      // The cut comes before padding, so width applies to the shortened text, and the replacement
      // for a null pointer is cut as well.
      if (directive.precision >= 0 && body.size() > static_cast<size_t>(directive.precision)) {
        body.resize(static_cast<size_t>(directive.precision));
      }
      putPadded(out, directive, body, false);
      break;
    }
    case u'%':
      out.put(u'%');
      break;
    default:
      // Unknown conversions are shown as they stand and take no argument.
      for (const XCHAR *p = start; p < f; ++p) {
        out.put(*p);
      }
      break;
    }
  }
  return out.finish();
}

} // namespace

extern "C" int32_t snxprintf(XCHAR *buffer, int32_t n, const XCHAR *format, ...) {
  sim::world().recorder.record(sim::hostOp<"snxprintf">(), {n});
  // Output needs a buffer with at least one place, because finish writes a terminator even when
  // nothing was put.
  if (buffer == nullptr || n <= 0) {
    return 0;
  }
  if (format == nullptr) {
    buffer[0] = 0;
    return 0;
  }
  va_list args;
  va_start(args, format);
  // The parameter named format hides the function here, so the leading :: is needed to reach it.
  int32_t written = ::format(buffer, n, format, args);
  va_end(args);
  return written;
}
