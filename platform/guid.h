// GUID comparison and copy, as four 32-bit words.
#pragma once

#include "pi/uefi_types.h"

extern "C" {
BOOLEAN GuidEquals(const EFI_GUID* A, const EFI_GUID* B);
EFI_GUID* GuidCopy(EFI_GUID* Destination, const EFI_GUID* Source);
}
