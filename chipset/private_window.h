// The chipset's private register window: every internal port exposes its
// registers in its own 64 KiB of physical memory.
#pragma once

#include "pi/uefi_types.h"

// Register X of the port with id P lies at this base | (P << 16) | X.
constexpr UINT32 kChipsetPrivateWindow = 0xFD000000;
// Position of the 8-bit port id in a window address.
constexpr UINT32 kChipsetPrivatePortShift = 16;
// Port ids are 8 bits wide.
constexpr UINT32 kChipsetPrivatePortMask = 0xFF;

// Offsets are 16-bit: a sum past 0xFFFF wraps within the port's window.
constexpr UINT32 ChipsetPrivateRegister(UINT32 PortId, UINT16 Offset) {
  return kChipsetPrivateWindow | ((PortId & kChipsetPrivatePortMask) << kChipsetPrivatePortShift) | Offset;
}
