/*
 * Walks a format string and writes the result into a bounded buffer, taking values from a packed
 * argument area. FormatPacked starts a Formatter, whose Run parses each directive and hands it to
 * Convert; the converters fetch slots through Take32 and pad through Field. Print and Format are
 * wrappers that pass an IA-32 argument list as that area. The read position only moves forward, so
 * each conversion must take exactly the bytes its caller supplied, or every later value is
 * misread.
 */
#include "format.h"

#include "pi.h"
#include "serial.h"
#include "x86.h"

namespace fmt {
namespace {

constexpr UINT32 kUnbounded = 0xFFFFFFFFu;

// has_precision tells "%.0a", which prints nothing of the string, from "%a", which prints all of
// it; the precision is 0 in both.
struct Directive {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  bool is_long = false;
  bool has_precision = false;
  UINT32 width = 0;
  UINT32 precision = 0;
};

class Formatter {
 public:
  Formatter(Buffer& out, const UINT8* args, UINT32 args_size) : out_(out), args_(args), args_size_(args_size) {}

  bool Run(const char* format) {
    const char* p = format;
    while (*p) {
      if (*p != '%') {
        out_.Put(*p++);
        continue;
      }
      // Kept at the percent sign, so an unknown conversion can be copied out whole.
      const char* start = p++;
      Directive d;
      bool in_precision = false;
      while (*p) {
        const char c = *p;
        if (c == '-') {
          d.left = true;
        } else if (c == '+') {
          d.plus = true;
        } else if (c == ' ') {
          d.space = true;
        } else if (c == '.') {
          in_precision = true;
          d.has_precision = true;
        } else if (c == '0' && !in_precision && d.width == 0) {
          // A zero is a flag only before any width digit: "%08x" gives zero padding and width 8,
          // while in "%10d" the 0 extends the width from 1 to 10.
          d.zero = true;
        } else if (c >= '0' && c <= '9') {
          UINT32& field = in_precision ? d.precision : d.width;
          field = field * 10 + static_cast<UINT32>(c - '0');
        } else if (c == '*') {
          (in_precision ? d.precision : d.width) = Take32();
        } else if (c == 'l' || c == 'L') {
          d.is_long = true;
        } else {
          break;
        }
        ++p;
      }
      if (!*p) {
        // The unfinished directive is dropped: "50%" prints "50".
        break;  // the format ends inside the directive
      }
      const char conversion = *p++;
      Convert(conversion, d, start, p);
    }
    // The length may exceed the capacity when text was cut: with capacity 16 and length 20 the NUL
    // goes to index 15. A capacity of 0 is skipped, since no byte may be written.
    if (out_.capacity) out_.data[out_.length < out_.capacity ? out_.length : out_.capacity - 1] = 0;
    return ok_;
  }

 private:
  // When fewer than 4 bytes are left it returns 0, clears ok_ and does not advance, so nothing is
  // read past args_size_.
  UINT32 Take32() {
    if (used_ + 4 > args_size_) {
      ok_ = false;
      return 0;
    }
    UINT32 value;
    __builtin_memcpy(&value, args_ + used_, 4);
    used_ += 4;
    return value;
  }

  UINT64 Take(bool is_long) {
    if (!is_long) return Take32();
    // The low half comes first, and separate statements fix that order. With only 4 bytes left,
    // the low half is read and the high half fails.
    const UINT64 low = Take32();
    const UINT64 high = Take32();
    return high << 32 | low;
  }

  void Pad(UINT32 count, char c) {
    for (UINT32 i = 0; i < count; ++i) out_.Put(c);
  }

  // Pads to the width but never shortens: width 5 with "42" adds 3 characters. Left alignment wins
  // over zero padding.
  void Field(const char* text, UINT32 length, const Directive& d, bool numeric) {
    const UINT32 fill = d.width > length ? d.width - length : 0;
    if (!d.left && !(numeric && d.zero)) Pad(fill, ' ');
    // A sign stays in front of zero padding.
    if (!d.left && numeric && d.zero) {
      // For "%05d" and -42 the fill is 2: the sign goes out first, then "00", then "42", giving
      // "-0042".
      if (length && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) {
        out_.Put(*text++);
        --length;
      }
      Pad(fill, '0');
    }
    for (UINT32 i = 0; i < length; ++i) out_.Put(text[i]);
    if (d.left) Pad(fill, ' ');
  }

  // Division yields the digits from the last to the first, so they are reversed into text. The
  // minimum of one digit makes 0 print as "0". The largest 64-bit value has 20 decimal digits,
  // which fits with a sign.
  void Number(UINT64 value, bool negative, UINT32 base, bool upper, const Directive& d, UINT32 min_digits = 1) {
    char digits[24];
    UINT32 count = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    while (value != 0 || count < min_digits) {
      UINT32 rest;
      value = x86::DivU64(value, base, &rest);
      digits[count++] = set[rest];
    }
    char text[26];
    UINT32 length = 0;
    if (negative) {
      text[length++] = '-';
    } else if (d.plus) {
      text[length++] = '+';
    } else if (d.space) {
      text[length++] = ' ';
    }
    while (count) text[length++] = digits[--count];
    Field(text, length, d, true);
  }

  void AsciiString(const char* s, const Directive& d) {
    // The substitute obeys width and precision like any string, so "%.3a" with null prints "<nu".
    if (!s) s = "<null>";
    UINT32 length = 0;
    while (s[length] && (!d.has_precision || length < d.precision)) ++length;
    Field(s, length, d, false);
  }

  void Utf16String(const UINT16* s, const Directive& d) {
    if (!s) {
      AsciiString(nullptr, d);
      return;
    }
    char text[128];
    UINT32 length = 0;
    while (s[length] && length < sizeof(text) && (!d.has_precision || length < d.precision)) {
      // Each unit outside ASCII becomes one '?', so a surrogate pair prints two. Text stops at 128
      // units; no NUL is added because Field gets the length.
      text[length] = s[length] < 0x80 ? static_cast<char>(s[length]) : '?';
      ++length;
    }
    Field(text, length, d, false);
  }

  void GuidText(const pi::Guid* g, const Directive& d) {
    if (!g) {
      AsciiString(nullptr, d);
      return;
    }
    char text[40];
    // Runs a separate Formatter with its own arguments, so the outer read position is untouched.
    // The text is 36 characters and a NUL.
    Format(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g->Data1, g->Data2, g->Data3,
           g->Data4[0], g->Data4[1], g->Data4[2], g->Data4[3], g->Data4[4], g->Data4[5], g->Data4[6], g->Data4[7]);
    AsciiString(text, d);
  }

  void Status(UINT32 status, const Directive& d) {
    struct Name {
      UINT32 status;
      const char* text;
    };
    static constexpr Name kNames[] = {
        {pi::kSuccess, "Success"},
        {pi::kInvalidParameter, "Invalid Parameter"},
        {pi::kUnsupported, "Unsupported"},
        {pi::kBufferTooSmall, "Buffer Too Small"},
        {pi::kOutOfResources, "Out of Resources"},
        {pi::kNotFound, "Not Found"},
    };
    for (const Name& name : kNames) {
      if (name.status == status) {
        AsciiString(name.text, d);
        return;
      }
    }
    char text[16];
    Format(text, sizeof(text), "0x%08X", status);
    AsciiString(text, d);
  }

  void Convert(char c, const Directive& d, const char* start, const char* end) {
    switch (c) {
      case 'd': {
        const UINT64 raw = Take(d.is_long);
        // A 32-bit value arrives zero-extended and has to be narrowed first: 0xFFFFFFD6 becomes
        // -42 and not 4294967254.
        const INT64 value = d.is_long ? static_cast<INT64>(raw) : static_cast<INT32>(static_cast<UINT32>(raw));
        const bool negative = value < 0;
        // Negating as unsigned also works for the lowest 64-bit value, whose positive form does
        // not fit in INT64.
        Number(negative ? 0 - static_cast<UINT64>(value) : static_cast<UINT64>(value), negative, 10, false, d);
        break;
      }
      case 'u':
        Number(Take(d.is_long), false, 10, false, d);
        break;
      case 'x':
      case 'X':
        Number(Take(d.is_long), false, 16, c == 'X', d);
        break;
      case 'p':
        Number(Take(d.is_long), false, 16, true, d, d.is_long ? 16 : 8);
        break;
      case 'a':
      case 's':
        AsciiString(reinterpret_cast<const char*>(Take32()), d);
        break;
      case 'S':
        Utf16String(reinterpret_cast<const UINT16*>(Take32()), d);
        break;
      case 'c': {
        const char text = static_cast<char>(Take32());
        Field(&text, 1, d, false);
        break;
      }
      case 'g':
        GuidText(reinterpret_cast<const pi::Guid*>(Take32()), d);
        break;
      case 'r':
        Status(Take32(), d);
        break;
      case 't':
        // The pointer is taken though not followed, which keeps later arguments in step.
        Take32();
        AsciiString("<time>", d);
        break;
      case '%':
        out_.Put('%');
        break;
      default:
        while (start < end) out_.Put(*start++);
        break;
    }
    // A missing value is first shown as 0 or null, then marked, once per run: "%d %d" with a
    // single slot holding 5 gives "5 0<?>".
    if (!ok_ && !reported_) {
      reported_ = true;
      for (const char* m = "<?>"; *m; ++m) out_.Put(*m);
    }
  }

  Buffer& out_;
  const UINT8* args_;
  UINT32 args_size_;
  UINT32 used_ = 0;
  bool ok_ = true;
  bool reported_ = false;
};

}  // namespace

// Characters beyond the capacity are counted but not stored, and the last byte stays free for the
// NUL that Run writes.
void Buffer::Put(char c) {
  if (length + 1 < capacity) data[length] = c;
  ++length;
}

bool FormatPacked(Buffer& out, const char* format, const UINT8* args, UINT32 args_size) {
  return Formatter(out, args, args_size).Run(format);
}

// Output beyond 511 characters is cut before it reaches the serial port.
void Print(const char* format, ...) {
  char text[512];
  Buffer out{text, sizeof(text)};
  __builtin_va_list args;
  __builtin_va_start(args, format);
  // On IA-32 a variable argument list is a pointer to the first slot.
  FormatPacked(out, format, reinterpret_cast<const UINT8*>(args), kUnbounded);
  __builtin_va_end(args);
  serial::Write(text);
}

void Format(char* buffer, UINT32 capacity, const char* format, ...) {
  Buffer out{buffer, capacity};
  __builtin_va_list args;
  __builtin_va_start(args, format);
  FormatPacked(out, format, reinterpret_cast<const UINT8*>(args), kUnbounded);
  __builtin_va_end(args);
}

bool TextEquals(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

UINT32 TextLength(const char* text) {
  UINT32 length = 0;
  while (text[length]) ++length;
  return length;
}

}  // namespace fmt
