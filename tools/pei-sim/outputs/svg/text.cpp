/*
 * Formats numbers, times and text for SVG, and measures, cuts and wraps labels by character count.
 * Everything that walks text steps by SequenceLength, and a byte it rejects counts as one
 * character, just as Escape writes one '?' for it. Counts hold for raw text only: "&" is 1
 * character but 5 once escaped, so measure and cut first and escape last.
 */
#include "tools/pei-sim/outputs/svg/text.h"

#include <cmath>
#include <cstdio>

#include "tools/pei-sim/utf8.h"

namespace peisim::svg {

std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  std::string s = text;
  // 12.0 prints as "12.0" and becomes "12"; -0.04 prints as "-0.0", is cut to "-0" here and turned
  // into "0" below.
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  if (s == "-0") s = "0";
  return s;
}

namespace {

// The length of the UTF-8 sequence that starts at text[i], or 0 when the
// bytes there are no character, or one XML does not allow (U+FFFE, U+FFFF).
size_t SequenceLength(std::string_view text, size_t i) {
  const Utf8Char c = DecodeUtf8(text, i);
  return c.code == 0xFFFE || c.code == 0xFFFF ? 0 : c.length;
}

}  // namespace

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const size_t length = SequenceLength(text, i);
    if (length == 0) {
      out += '?';
      i += 1;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Tab and newline are below 0x20 too and become '?'. The cast keeps the comparison unsigned
      // where char is signed.
      default: out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c; break;
    }
    i += 1;
  }
  return out;
}

size_t Characters(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t length = SequenceLength(text, i);
    i += length == 0 ? 1 : length;
    n += 1;
  }
  return n;
}

double TextWidth(std::string_view text, double fontSize) {
  return static_cast<double>(Characters(text)) * fontSize * kAdvancePerEm;
}

std::string Shorten(std::string_view text, size_t characters) {
  if (Characters(text) <= characters || characters == 0) return std::string(characters == 0 ? "" : text);
  size_t i = 0;
  // One place is kept for the ellipsis: a limit of 5 turns "abcdefgh" into "abcd" and the
  // ellipsis, a limit of 1 into the ellipsis alone.
  for (size_t n = 0; n + 1 < characters && i < text.size(); ++n) {
    const size_t length = SequenceLength(text, i);
    i += length == 0 ? 1 : length;
  }
  return std::string(text.substr(0, i)) + "\u2026";
}

std::vector<std::string> Wrap(std::string_view text, size_t characters) {
  std::vector<std::string> lines;
  // A limit of 0 would cut nothing off and never end the loop, so such text comes back as one
  // line.
  while (Characters(text) > characters && characters > 0) {
    // The byte at which `characters` code points end.
    size_t limit = 0;
    for (size_t n = 0; n < characters && limit < text.size(); ++n) {
      const size_t length = SequenceLength(text, limit);
      limit += length == 0 ? 1 : length;
    }
    // The search includes the byte at limit, so a line may fill up exactly: "alpha beta gamma" at
    // 10 has a space at byte 10 and gives "alpha beta" and "gamma". The space broken at goes into
    // neither line.
    size_t cut = text.rfind(' ', limit);
    // A space at position 0 would give an empty line, so the cut then falls at limit, which never
    // splits a sequence.
    const bool atSpace = cut != std::string_view::npos && cut > 0;
    if (!atSpace) cut = limit;
    lines.emplace_back(text.substr(0, cut));
    text.remove_prefix(atSpace ? cut + 1 : cut);
  }
  lines.emplace_back(text);
  return lines;
}

std::string TimeLabel(uint64_t ps) {
  char text[32];
  if (ps >= 1'000'000'000'000ull) {
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(ps) / 1e12);
  } else if (ps >= 1'000'000'000ull) {
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ps) / 1e9);
  } else if (ps >= 1'000'000ull) {
    std::snprintf(text, sizeof text, "%.3f \u00B5s", static_cast<double>(ps) / 1e6);
  } else {
    // Whole nanoseconds, rounded down: 1999 ps is "1 ns" and 999 ps is "0 ns".
    std::snprintf(text, sizeof text, "%llu ns", static_cast<unsigned long long>(ps / 1000));
  }
  return text;
}

Box TextBox(double x, double baseline, std::string_view text, double fontSize, Anchor anchor) {
  const double width = TextWidth(text, fontSize);
  // Ten characters at size 10 are 60.2 wide, so centred on x = 100 they span 69.9 to 130.1.
  const double x0 = anchor == Anchor::Middle ? x - width / 2 : x;
  return Box{x0, baseline - kAscentPerEm * fontSize, x0 + width, baseline + kDescentPerEm * fontSize};
}

}  // namespace peisim::svg
