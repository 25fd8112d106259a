// The per-controller flag byte in the real-time-clock CMOS.
#pragma once

#include "pi/uefi_types.h"

extern "C" {
UINT8 CmosReadFlagByte(void);
BOOLEAN CmosFlagIsSet(UINT8 Index);
}
