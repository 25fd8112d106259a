// Bounded ASCII string helpers of the debug-record conversion: the format
// string of a converted record is a copy of at most 155 characters and a
// NUL, in a destination of 156 bytes.
#pragma once

#include "pi/uefi_types.h"

// Characters of a format string the converted record keeps.
constexpr UINT32 kFormatStringMaxLength = 155;
// Bytes of the format string area: the characters and their NUL.
constexpr UINT32 kFormatStringAreaSize = kFormatStringMaxLength + 1;

extern "C" {
// Characters before the first NUL of String, at most Max; 0 for a null
// String, a Max of 0 or an empty string.
UINT32 StrLenBounded(const CHAR8* String, UINT32 Max);
// Copies at most 155 characters of Source and a NUL into the 156 bytes at
// Destination. EFI_INVALID_PARAMETER for a null pointer, EFI_ACCESS_DENIED
// (nothing written) when the source overlaps the destination.
EFI_STATUS StrCopyBounded(CHAR8* Destination, const CHAR8* Source);
// Whether Length bytes at Source and the 156 bytes at Destination share a byte.
BOOLEAN RangesOverlap(const VOID* Destination, const VOID* Source, UINT32 Length);
}
