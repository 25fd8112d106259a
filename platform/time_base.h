// Microsecond busy waits on the time-stamp counter, calibrated once per boot
// against the ACPI power-management timer and cached in a GUID HOB.
#pragma once

#include "pi/uefi_types.h"

inline constexpr EFI_GUID kTscFrequencyHobGuid = {
    0xDBA6A7E3, 0xBB57, 0x4BE7, {0x8A, 0xF8, 0xD5, 0x78, 0xDB, 0x7E, 0x56, 0x87}};

extern "C" {
UINT32 StallMicroseconds(UINT32 Microseconds);
UINT64 TscTicksPerSecond(void);
UINT64 TscCalibrate(void);
UINT64 TscWaitTicks(UINT64 Ticks);
VOID* TscFindFrequencyHob(void);
UINT64* TscCreateFrequencyHob(void);
}
