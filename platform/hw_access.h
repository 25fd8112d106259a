// HwAccess: the hardware primitives through which every access of both
// modules to device registers, I/O ports, the time-stamp counter and the
// interrupt flag goes.
//
// Each primitive makes exactly one access of its width; none is merged,
// split, repeated, reordered or left out. Addresses are 32-bit physical
// addresses (PEI runs with paging off) and memory-mapped accesses are
// uncached. The binding is chosen at link time: hw/x86 defines these with
// the real instructions, the simulator defines them against its machine
// model.
#pragma once

#include "pi/uefi_types.h"

extern "C" {
UINT16 HwMemRead16(UINT32 Address);
void HwMemWrite16(UINT32 Address, UINT16 Value);
UINT32 HwMemRead32(UINT32 Address);
void HwMemWrite32(UINT32 Address, UINT32 Value);
UINT8 HwPortIn8(UINT16 Port);
void HwPortOut8(UINT16 Port, UINT8 Value);
UINT32 HwPortIn32(UINT16 Port);
UINT64 HwTscRead(void);
void HwPause(void);
void HwIrqOff(void);
void HwIrqOn(void);
// Low 16 bits of the processor flags; bit 9 is the interrupt-enable flag.
UINT16 HwReadFlags(void);
// Base address of the interrupt descriptor table.
UINT32 HwIdtBase(void);
}

// The interrupt-enable flag in the value HwReadFlags returns.
constexpr UINT16 kFlagsInterruptEnable = 0x0200;
