// Root-port location: the PCI device and function on bus 0 of the root port
// a controller hangs on, from its root-port type and 0-based number.
#pragma once

#include "pi/uefi_types.h"

// Root-port types of a controller entry.
constexpr UINT8 kRootPortTypeChipset = 1;
constexpr UINT8 kRootPortTypeProcessor = 2;

// Processor root ports all lie at this device on bus 0, function = port number.
constexpr UINT32 kProcessorRootPortDevice = 1;
// Processor root ports 0 to 2 exist.
constexpr UINT32 kProcessorRootPortCount = 3;
// Chipset root ports 0 to 23 exist on series 1 and unrecognised chipsets...
constexpr UINT32 kChipsetRootPortCount = 24;
// ... and 0 to 15 on series 2.
constexpr UINT32 kChipsetRootPortCountSeries2 = 16;

// Chipset root ports come in groups of four that share one PCI device.
constexpr UINT32 kRootPortGroupShift = 2;
constexpr UINT32 kChipsetRootPortGroupCount = 6;

// Offset of a root-port group's function-map register within its port's
// private register window.
constexpr UINT16 kFunctionMapRegister = 0x0000;
// The function map holds 4 bits per port of the group, port 0 lowest...
constexpr UINT32 kFunctionMapFieldBits = 4;
// ... of which the low three are the PCI function the port answers on.
constexpr UINT32 kFunctionMapFunctionMask = 0x7;

// One group of four chipset root ports.
struct ChipsetRootPortGroup {
  UINT8 Device;  // PCI device on bus 0 shared by the group's ports
  UINT8 PortId;  // private port id holding the group's function map
  UINT8 FirstPort;  // 0-based number of the group's first root port
};
static_assert(sizeof(ChipsetRootPortGroup) == 3, "a group row is three bytes");

extern "C" {
// Row g serves chipset root ports 4g to 4g + 3.
extern const ChipsetRootPortGroup ChipsetRootPortGroups[kChipsetRootPortGroupCount];

// EFI_SUCCESS with *Device and *Function set, or EFI_INVALID_PARAMETER with
// both untouched (unknown type, number out of range for the type).
EFI_STATUS RootPortToDevFn(UINT8 Type, UINT32 Number, UINT32* Device, UINT32* Function);
}

// Bridge control register of a root port (PCI-to-PCI bridge layout), 16 bits.
constexpr UINT32 kBridgeControl = 0x3E;
// VGA Enable (bit 3) and VGA 16-bit Decode (bit 4): the port forwards VGA accesses.
constexpr UINT16 kBridgeControlVga = 0x0018;
