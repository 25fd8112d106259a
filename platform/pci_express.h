// The PCI Express enhanced configuration window: every configuration
// register of every bus, memory-mapped.
#pragma once

#include "pi/uefi_types.h"

// Physical base of the window: register R of bus B, device D, function F
// lies at this base + (B << 20) + (D << 15) + (F << 12) + R.
constexpr UINT32 kPciExpressBase = 0xE0000000;
// Bit positions of the bus, device and function in a window address.
constexpr UINT32 kPciExpressBusShift = 20;
constexpr UINT32 kPciExpressDeviceShift = 15;
constexpr UINT32 kPciExpressFunctionShift = 12;
// A device number has 5 bits, a function number 3.
constexpr UINT32 kPciDeviceMask = 0x1F;
constexpr UINT32 kPciFunctionMask = 0x7;

constexpr UINT32 PciExpressAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return kPciExpressBase + (Bus << kPciExpressBusShift) + (Device << kPciExpressDeviceShift) +
         (Function << kPciExpressFunctionShift) + Register;
}

// A register of a root port on bus 0, from the device and function that
// root-port location gives (masked to their field widths).
constexpr UINT32 RootPortRegister(UINT32 Device, UINT32 Function, UINT32 Register) {
  return PciExpressAddress(0, Device & kPciDeviceMask, Function & kPciFunctionMask, Register);
}
