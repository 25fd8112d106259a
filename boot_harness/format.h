// printf-style formatting over packed arguments: consecutive 4-byte slots,
// 8 bytes for a 64-bit value. That is both the layout of an IA-32 variable
// argument list and the Arguments area of a standard debug record, so one
// formatter serves the harness's own output and the records it receives.
//
// Directives: %[-+ 0][width|*][.precision|*][l|L]conversion, where
//   d u x X p   take 4 bytes, 8 with l or L (p: 8 hex digits, 16 with l)
//   a s         ASCII string pointer     S  UTF-16 string pointer
//   c           character                g  EFI_GUID pointer
//   r           EFI_STATUS               t  EFI_TIME pointer (shown as <time>)
//   %           a percent sign
// and any other conversion character is copied as it stands, taking nothing.
#pragma once

#include "types.h"

namespace fmt {

struct Buffer {
  char* data;
  UINT32 capacity;  // including the NUL
  UINT32 length = 0;

  void Put(char c);
  const char* Text() const { return data; }
};

// Formats into `out` (always NUL-terminated). Values are taken from `args`,
// at most `args_size` bytes; a value beyond shows as <?> and the result is
// false.
bool FormatPacked(Buffer& out, const char* format, const UINT8* args, UINT32 args_size);

// Formats with the caller's variable arguments and writes to the serial port.
void Print(const char* format, ...);
// Formats with the caller's variable arguments into `buffer`.
void Format(char* buffer, UINT32 capacity, const char* format, ...);

bool TextEquals(const char* a, const char* b);
UINT32 TextLength(const char* text);

}  // namespace fmt
