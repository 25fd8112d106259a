/*
 * Reaches the emulated PC's devices through I/O ports: PCI configuration space, the PM timer,
 * CMOS, the 8259 interrupt controllers, QEMU's fw_cfg and its exit port. PCI, CMOS and fw_cfg work
 * in pairs, a select write and then data accesses, and nothing here locks them, so no other user
 * of the same ports may come in between. EnablePmTimer belongs before the first PmTimer reading.
 */
#include "platform.h"

#include "format.h"
#include "x86.h"

namespace platform {
namespace {

constexpr UINT16 kPciAddressPort = 0xCF8;
constexpr UINT16 kPciDataPort = 0xCFC;
constexpr UINT32 kPciEnable = 0x80000000;

// Device 31, offset 0x44 on bus 0 gives 0x8000F844. Arguments are not masked: device 32 would
// spill into the bus number.
UINT32 PciAddress(UINT32 bus, UINT32 device, UINT32 function, UINT32 offset) {
  return kPciEnable | bus << 16 | device << 11 | function << 8 | (offset & 0xFC);
}

constexpr UINT16 kCmosIndex = 0x70;
constexpr UINT16 kCmosData = 0x71;
constexpr UINT8 kCmosIndexMask = 0x7F;

// 8259 pair: command and data ports, initialisation words.
constexpr UINT16 kPic1Command = 0x20;
constexpr UINT16 kPic1Data = 0x21;
constexpr UINT16 kPic2Command = 0xA0;
constexpr UINT16 kPic2Data = 0xA1;
constexpr UINT8 kIcw1Init = 0x11;  // edge triggered, cascade, ICW4 follows
constexpr UINT8 kPic1Vector = 0x20;
constexpr UINT8 kPic2Vector = 0x28;
constexpr UINT8 kIcw3Cascade = 0x04;  // the second controller on line 2
constexpr UINT8 kIcw3Identity = 0x02;
constexpr UINT8 kIcw4X86 = 0x01;
constexpr UINT8 kAllMasked = 0xFF;

constexpr UINT16 kFwCfgSelector = 0x510;
constexpr UINT16 kFwCfgData = 0x511;
constexpr UINT16 kFwCfgSignature = 0x0000;
constexpr UINT16 kFwCfgFileDirectory = 0x0019;
constexpr UINT32 kFwCfgFileNameSize = 56;

constexpr UINT16 kDebugExitPort = 0xF4;

// The data port yields the item's next byte at each read, highest first here: 00 00 01 02 becomes
// 0x102.
UINT32 FwCfgReadBigEndian32() {
  UINT32 value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | x86::In8(kFwCfgData);
  return value;
}

}  // namespace

UINT32 PciRead32(UINT32 bus, UINT32 device, UINT32 function, UINT32 offset) {
  x86::Out32(kPciAddressPort, PciAddress(bus, device, function, offset));
  return x86::In32(kPciDataPort);
}

void PciWrite32(UINT32 bus, UINT32 device, UINT32 function, UINT32 offset, UINT32 value) {
  x86::Out32(kPciAddressPort, PciAddress(bus, device, function, offset));
  x86::Out32(kPciDataPort, value);
}

// The address selects a whole dword and the port picks the byte: offset 0x45 selects 0x44 and
// reads port 0xCFD.
UINT8 PciRead8(UINT32 bus, UINT32 device, UINT32 function, UINT32 offset) {
  x86::Out32(kPciAddressPort, PciAddress(bus, device, function, offset));
  return x86::In8(static_cast<UINT16>(kPciDataPort + (offset & 3)));
}

void PciWrite8(UINT32 bus, UINT32 device, UINT32 function, UINT32 offset, UINT8 value) {
  x86::Out32(kPciAddressPort, PciAddress(bus, device, function, offset));
  x86::Out8(static_cast<UINT16>(kPciDataPort + (offset & 3)), value);
}

void OpenPciExpressWindow() {
  // Upper half first: the window is enabled by the write of the lower half.
  PciWrite32(0, 0, 0, kMchPciExBarHigh, 0);
  PciWrite32(0, 0, 0, kMchPciExBarLow, kPciExBarValue);
}

void EnablePmTimer() {
  PciWrite32(0, kLpcDevice, 0, kLpcPmBase, kPmBase);
  // The base is set before decoding is enabled, and the read keeps the register's other bits.
  const UINT8 control = PciRead8(0, kLpcDevice, 0, kLpcAcpiControl);
  PciWrite8(0, kLpcDevice, 0, kLpcAcpiControl, control | kLpcAcpiEnable);
}

UINT32 PmTimer() { return x86::In32(kPmTimerPort) & kPmTimerMask; }

// Multiplying first keeps the milliseconds; in 32 bits the product would overflow above 4,294,967
// counts.
UINT32 PmCountsToMs(UINT64 counts) { return static_cast<UINT32>(x86::DivU64(counts * 1000, kPmTimerHz)); }

UINT8 CmosRead(UINT8 index) {
  // Bit 7 of this port masks NMI on a PC, so the index is kept to seven bits.
  x86::Out8(kCmosIndex, index & kCmosIndexMask);
  return x86::In8(kCmosData);
}

void CmosWrite(UINT8 index, UINT8 value) {
  x86::Out8(kCmosIndex, index & kCmosIndexMask);
  x86::Out8(kCmosData, value);
}

void MaskLegacyInterrupts() {
  // The order is fixed: after the first word, each controller takes its next three data-port
  // writes as vector base, cascade wiring and mode. Vectors 0x20 to 0x2F stay clear of the
  // processor's exceptions.
  x86::Out8(kPic1Command, kIcw1Init);
  x86::Out8(kPic2Command, kIcw1Init);
  x86::Out8(kPic1Data, kPic1Vector);
  x86::Out8(kPic2Data, kPic2Vector);
  x86::Out8(kPic1Data, kIcw3Cascade);
  x86::Out8(kPic2Data, kIcw3Identity);
  x86::Out8(kPic1Data, kIcw4X86);
  x86::Out8(kPic2Data, kIcw4X86);
  // Once initialisation is complete, a data-port write sets the interrupt mask.
  x86::Out8(kPic1Data, kAllMasked);
  x86::Out8(kPic2Data, kAllMasked);
}

bool FwCfgReadFile(const char* name, char* buffer, UINT32 capacity) {
  // Selecting an item restarts its data at the first byte.
  x86::Out16(kFwCfgSelector, kFwCfgSignature);
  char signature[5] = {};
  for (int i = 0; i < 4; ++i) signature[i] = static_cast<char>(x86::In8(kFwCfgData));
  if (!fmt::TextEquals(signature, "QEMU")) return false;

  x86::Out16(kFwCfgSelector, kFwCfgFileDirectory);
  const UINT32 count = FwCfgReadBigEndian32();
  for (UINT32 entry = 0; entry < count; ++entry) {
    // A directory entry is 4 + 2 + 2 + 56 = 64 bytes. All are read even when the name differs, or
    // the next entry would start at the wrong byte.
    const UINT32 size = FwCfgReadBigEndian32();
    const UINT16 select = static_cast<UINT16>(x86::In8(kFwCfgData) << 8 | x86::In8(kFwCfgData));
    x86::In8(kFwCfgData);  // two reserved bytes
    x86::In8(kFwCfgData);
    char file[kFwCfgFileNameSize];
    for (UINT32 i = 0; i < kFwCfgFileNameSize; ++i) file[i] = static_cast<char>(x86::In8(kFwCfgData));
    file[kFwCfgFileNameSize - 1] = 0;
    if (!fmt::TextEquals(file, name)) continue;
    // Leaves room for the terminating zero: a 10-byte file needs a capacity of 11. The buffer is
    // untouched on this failure.
    if (size + 1 > capacity) return false;
    // This drops the position in the directory, so the search cannot go on afterwards.
    x86::Out16(kFwCfgSelector, select);
    for (UINT32 i = 0; i < size; ++i) buffer[i] = static_cast<char>(x86::In8(kFwCfgData));
    buffer[size] = 0;
    return true;
  }
  return false;
}

void Exit(UINT8 code) {
  // QEMU's isa-debug-exit device ends the emulator with status code * 2 + 1, so 0 gives 1 and 1
  // gives 3. The halt covers a machine without that device.
  x86::Out8(kDebugExitPort, code);
  x86::Halt();
}

}  // namespace platform
