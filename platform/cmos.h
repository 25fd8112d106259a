// The per-controller flag byte in the real-time-clock CMOS.
#pragma once

#include "pi/uefi_types.h"

// CMOS index port: bits 6-0 select the byte, bit 7 gates NMI.
constexpr UINT16 kCmosIndexPort = 0x70;
// CMOS data port: the byte the index selects.
constexpr UINT16 kCmosDataPort = 0x71;
// The flag byte: bit i is set for controller i (bits 0 and 1 used).
constexpr UINT8 kCmosFlagIndex = 0x58;
// Bits of the read-back index kept in the written index: 0xD8 keeps bit 7
// only, since bits 6, 4 and 3 are set by the index 0x58 itself.
constexpr UINT8 kCmosIndexKeepMask = 0xD8;

extern "C" {
UINT8 CmosReadFlagByte(void);
BOOLEAN CmosFlagIsSet(UINT8 Index);
}
