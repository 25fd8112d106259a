/*
 * Measures a string under a cap, tests address ranges for a shared byte, and combines both so that
 * a copy writes nothing until the ranges are known to be apart.
 */
#include "status_router/bounded_string.h"

UINT32 StrLenBounded(const CHAR8* String, UINT32 Max) {
  if (String == nullptr || Max == 0 || String[0] == '\0') {
    return 0;
  }
  for (UINT32 Index = 1; Index < Max; ++Index) {
    if (String[Index] == '\0') {
      return Index;
    }
  }
  return Max;
}

BOOLEAN RangesOverlap(const VOID* Destination, const VOID* Source, UINT32 Length) {
  const UINTN To = reinterpret_cast<UINTN>(Destination);
  const UINTN From = reinterpret_cast<UINTN>(Source);
  // Differences rather than sums: neither end can wrap past 4 GiB.
  if (From < To) {
    // Destination 0x1000 and source 0xFF6 leave a gap of 10: a Length of 10 ends just below the
    // destination, 11 reaches its first byte.
    return Length > To - From ? TRUE : FALSE;
  }
  if (From > To) {
    return From - To < kFormatStringAreaSize ? TRUE : FALSE;
  }
  return TRUE;
}

EFI_STATUS StrCopyBounded(CHAR8* Destination, const CHAR8* Source) {
  if (Destination == nullptr || Source == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // At most 155, so the NUL lands at index 155 at the latest.
  const UINT32 Length = StrLenBounded(Source, kFormatStringMaxLength);
  // The characters and the NUL that follows them (or the 156th byte).
  if (RangesOverlap(Destination, Source, Length + 1)) {
    return EFI_ACCESS_DENIED;
  }
  for (UINT32 Index = 0; Index < Length; ++Index) {
    Destination[Index] = Source[Index];
  }
  Destination[Length] = '\0';
  return EFI_SUCCESS;
}
