// The emulated q35 machine as early firmware programs it: PCI
// configuration, the PCI Express window, the ACPI power-management timer,
// CMOS, the interrupt controllers, QEMU's configuration interface and its
// exit device.
#pragma once

#include "types.h"

namespace platform {

// PCI configuration through ports 0xCF8/0xCFC.
UINT32 PciRead32(UINT32 bus, UINT32 device, UINT32 function, UINT32 offset);
void PciWrite32(UINT32 bus, UINT32 device, UINT32 function, UINT32 offset, UINT32 value);
UINT8 PciRead8(UINT32 bus, UINT32 device, UINT32 function, UINT32 offset);
void PciWrite8(UINT32 bus, UINT32 device, UINT32 function, UINT32 offset, UINT8 value);

// PCI Express configuration window, once opened: register R of B:D.F.
constexpr UINT32 kPciExpressBase = 0xE0000000;
constexpr UINT32 EcamAddress(UINT32 bus, UINT32 device, UINT32 function, UINT32 offset) {
  return kPciExpressBase + (bus << 20) + (device << 15) + (function << 12) + offset;
}

// The MCH's PCIEXBAR (bus 0 device 0, config 0x60/0x64): window at
// 0xE0000000, length field 0 (256 buses), enable bit 0.
constexpr UINT32 kMchPciExBarLow = 0x60;
constexpr UINT32 kMchPciExBarHigh = 0x64;
constexpr UINT32 kPciExBarValue = kPciExpressBase | 0x1;
void OpenPciExpressWindow();

// LPC bridge (bus 0 device 31 function 0): PMBASE at config 0x40, the ACPI
// enable bit in ACPI_CNTL (config 0x44 bit 7); the PM timer then counts at
// PMBASE + 8.
constexpr UINT32 kLpcDevice = 31;
constexpr UINT32 kLpcPmBase = 0x40;
constexpr UINT32 kLpcAcpiControl = 0x44;
constexpr UINT8 kLpcAcpiEnable = 0x80;
constexpr UINT16 kPmBase = 0x1800;
constexpr UINT16 kPmTimerPort = kPmBase + 0x08;
constexpr UINT32 kPmTimerHz = 3579545;
constexpr UINT32 kPmTimerMask = 0x00FFFFFF;
void EnablePmTimer();
UINT32 PmTimer();
// Counts elapsed from `start` to `now` on the 24-bit timer.
inline UINT32 PmTimerElapsed(UINT32 start, UINT32 now) { return (now - start) & kPmTimerMask; }
// Milliseconds in `counts` of the PM timer, rounded down.
UINT32 PmCountsToMs(UINT64 counts);

// CMOS: index port 0x70 (bit 7 masks NMI), data port 0x71.
UINT8 CmosRead(UINT8 index);
void CmosWrite(UINT8 index, UINT8 value);

// Both 8259 interrupt controllers set up at vectors 0x20-0x2F with every
// line masked, so enabling interrupts lets nothing in unannounced.
void MaskLegacyInterrupts();

// QEMU's configuration interface (ports 0x510/0x511): the contents of the
// named file (from -fw_cfg name=...,string=...), NUL-terminated, or false.
bool FwCfgReadFile(const char* name, char* buffer, UINT32 capacity);

// isa-debug-exit at port 0xF4: QEMU ends with status (code << 1) | 1.
NORETURN void Exit(UINT8 code);

}  // namespace platform
