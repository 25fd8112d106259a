// printf into a fixed buffer of the caller's, cut at its size: the report's
// and the findings' lines are built from such pieces.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace peisim {

template <std::size_t N>
char* Format(char (&buffer)[N], const char* format, ...) __attribute__((format(printf, 2, 3)));

template <std::size_t N>
char* Format(char (&buffer)[N], const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, N, format, args);
  va_end(args);
  return buffer;
}

}  // namespace peisim
