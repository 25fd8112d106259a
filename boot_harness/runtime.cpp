// The memory functions the compiler may call for copies and zeroing; the
// harness links no C library. Written with string instructions so that the
// compiler cannot turn them back into calls to themselves.
#include "types.h"

extern "C" {

void* memcpy(void* destination, const void* source, unsigned int length) {
  void* d = destination;
  __asm__ __volatile__("rep movsb" : "+D"(d), "+S"(source), "+c"(length) : : "memory");
  return destination;
}

void* memset(void* destination, int value, unsigned int length) {
  void* d = destination;
  __asm__ __volatile__("rep stosb" : "+D"(d), "+c"(length) : "a"(value) : "memory");
  return destination;
}

void* memmove(void* destination, const void* source, unsigned int length) {
  if (destination <= source || static_cast<const char*>(source) + length <= destination) {
    return memcpy(destination, source, length);
  }
  // Overlapping with the destination above: copy from the end down.
  void* d = static_cast<char*>(destination) + length - 1;
  const void* s = static_cast<const char*>(source) + length - 1;
  __asm__ __volatile__("std; rep movsb; cld" : "+D"(d), "+S"(s), "+c"(length) : : "memory");
  return destination;
}

int memcmp(const void* a, const void* b, unsigned int length) {
  const UINT8* x = static_cast<const UINT8*>(a);
  const UINT8* y = static_cast<const UINT8*>(b);
  for (unsigned int i = 0; i < length; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}
}
