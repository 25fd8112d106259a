#include "platform/guid.h"

namespace {
// A GUID from another module may sit at any address: load each word with a
// byte copy, which the compiler turns into one 32-bit load.
UINT32 GuidWord(const EFI_GUID* Guid, UINTN Index) {
  UINT32 Word;
  __builtin_memcpy(&Word, reinterpret_cast<const UINT8*>(Guid) + 4 * Index, sizeof(Word));
  return Word;
}
}  // namespace

BOOLEAN GuidEquals(const EFI_GUID* A, const EFI_GUID* B) {
  for (UINTN Index = 0; Index < 4; ++Index) {
    if (GuidWord(A, Index) != GuidWord(B, Index)) {
      return FALSE;
    }
  }
  return TRUE;
}

EFI_GUID* GuidCopy(EFI_GUID* Destination, const EFI_GUID* Source) {
  for (UINTN Index = 0; Index < 4; ++Index) {
    const UINT32 Word = GuidWord(Source, Index);
    __builtin_memcpy(reinterpret_cast<UINT8*>(Destination) + 4 * Index, &Word, sizeof(Word));
  }
  return Destination;
}
