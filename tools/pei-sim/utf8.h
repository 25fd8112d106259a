// Walking text that is known to be well-formed UTF-8 (a scenario's strings:
// the parser refuses anything else) one code point at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace peisim {

// The code point at `at`, which then moves past it.
inline uint32_t NextCodePoint(std::string_view text, size_t& at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length && at + k < text.size(); ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  }
  at += length;
  return c;
}

}  // namespace peisim
