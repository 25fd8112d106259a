// memset and memcpy for the code the compiler generates (structure zeroing
// and copies). Plain byte loops: the copies in PEI are small, and the
// loops are compiled without builtins so that they do not become calls of
// themselves.
#include "runtime/runtime.h"

extern "C" {

void* RuntimeMemSet(void* Destination, int Value, size_t Length) {
  unsigned char* Byte = static_cast<unsigned char*>(Destination);
  const unsigned char Fill = static_cast<unsigned char>(Value);
  for (size_t Index = 0; Index < Length; ++Index) {
    Byte[Index] = Fill;
  }
  return Destination;
}

// The regions must not overlap, as for the C function.
void* RuntimeMemCopy(void* Destination, const void* Source, size_t Length) {
  unsigned char* To = static_cast<unsigned char*>(Destination);
  const unsigned char* From = static_cast<const unsigned char*>(Source);
  for (size_t Index = 0; Index < Length; ++Index) {
    To[Index] = From[Index];
  }
  return Destination;
}

}  // extern "C"
