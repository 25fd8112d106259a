// UTF-8, one character at a time: the scenario parser's checks, the
// picture's escaping and the outputs that walk a scenario's strings all
// decode with the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace peisim {

// The character that starts at text[at] and its length in bytes; length 0
// when the bytes there are no character (a stray continuation byte, a
// sequence cut short, an overlong form, a surrogate or a value past
// U+10FFFF).
struct Utf8Char {
  uint32_t code = 0;
  size_t length = 0;
};

inline Utf8Char DecodeUtf8(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  if (length == 0 || at + length > text.size()) return {};
  uint32_t code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(k) & 0x3F);
  }
  const uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

// Walking text that is known to be well-formed UTF-8 (a scenario's strings:
// the parser refuses anything else): the code point at `at`, which then
// moves past it (past one byte where the text breaks its promise).
inline uint32_t NextCodePoint(std::string_view text, size_t& at) {
  const Utf8Char c = DecodeUtf8(text, at);
  if (c.length == 0) return static_cast<unsigned char>(text[at++]);
  at += c.length;
  return c.code;
}

}  // namespace peisim
