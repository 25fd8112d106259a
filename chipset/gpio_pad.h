// GPIO pad operations of the chipset: ownership, the per-group register
// arrays by kind, the two lock bits of a pad, lock updates by sideband
// message, and the output write that opens and restores the locks.
#pragma once

#include "pi/uefi_types.h"

// Bits 31-24 series id, bits 23-16 group index, bits 15-0 pad number.
typedef UINT32 GpioPad;

constexpr UINT32 kGpioPadSeriesShift = 24;
constexpr UINT32 kGpioPadGroupShift = 16;
constexpr UINT32 kGpioPadGroupIndexMask = 0xFF;
constexpr UINT32 kGpioPadNumberMask = 0xFFFF;
// One-bit-per-pad registers hold 32 pads each.
constexpr UINT32 kGpioPadsPerRegisterShift = 5;
constexpr UINT32 kGpioPadBitMask = 31;
// Ownership registers hold 8 pads of 4 bits each; the owner is the low 2.
constexpr UINT32 kGpioOwnershipPadsShift = 3;
constexpr UINT32 kGpioOwnershipPadMask = 7;
constexpr UINT32 kGpioOwnershipFieldBits = 4;
constexpr UINT32 kGpioOwnerMask = 3;
// The owner value of a pad that belongs to the host running this firmware.
constexpr UINT32 kGpioOwnerHost = 0;
// Consecutive registers of one array: 4 bytes apart, lock registers 8.
constexpr UINT32 kGpioRegisterStride = 4;
constexpr UINT32 kGpioLockRegisterStride = 8;
// Pad configuration dwords lie 16 bytes apart; bit 0 is the output level.
constexpr UINT32 kGpioPadConfigStride = 16;
constexpr UINT32 kGpioPadConfigOutputLevel = 0x00000001;
// The sideband opcode that writes a lock register.
constexpr INT32 kGpioLockUpdateOpcode = 0x13;

constexpr UINT32 GpioPadNumber(GpioPad Pad) { return Pad & kGpioPadNumberMask; }
constexpr UINT32 GpioPadGroup(GpioPad Pad) { return Pad >> kGpioPadGroupShift; }
constexpr UINT32 GpioPadGroupIndex(GpioPad Pad) { return (Pad >> kGpioPadGroupShift) & kGpioPadGroupIndexMask; }
constexpr UINT32 GpioPadSeriesId(GpioPad Pad) { return Pad >> kGpioPadSeriesShift; }
constexpr UINT32 GpioPadRegisterIndex(GpioPad Pad) { return GpioPadNumber(Pad) >> kGpioPadsPerRegisterShift; }
constexpr UINT32 GpioPadBit(GpioPad Pad) { return GpioPadNumber(Pad) & kGpioPadBitMask; }
constexpr UINT32 GpioPadMask(GpioPad Pad) { return 1u << GpioPadBit(Pad); }

// Selects one register array of a group row. Kinds 0 to 5 read
// RegOffset2, 6, 5, 8, 7 and 10; kinds 6 and 7 are the lock registers.
typedef UINT32 GpioRegisterKind;
constexpr GpioRegisterKind PadConfigLock = 6;
constexpr GpioRegisterKind PadOutputLock = 7;

extern "C" {
// Drives a host-owned pad's output level (0 or 1), opening and restoring
// its lock bits around the one write. Lock-update failures do not change
// the result.
EFI_STATUS GpioSetOutputLevel(GpioPad Pad, UINT32 Level);
// Unlock, write bit 0 (and any other bits of Level), relock. Pad is valid.
void GpioWritePadOutput(GpioPad Pad, UINT32 Level);

EFI_STATUS GpioGetPadOwnership(GpioPad Pad, UINT32* Owner);
BOOLEAN GpioPadIsHostOwned(GpioPad Pad);

// Trusts Group: callers validate it first. Absent registers read 0.
void GpioReadGroupRegister(GpioRegisterKind Kind, UINT32 Group, UINT32 RegisterIndex, UINT32* Value);
EFI_STATUS GpioReadPadConfigLockRegister(UINT32 Group, UINT32 RegisterIndex, UINT32* Value);
EFI_STATUS GpioReadPadOutputLockRegister(UINT32 Group, UINT32 RegisterIndex, UINT32* Value);
EFI_STATUS GpioGetPadConfigLock(GpioPad Pad, UINT32* Bit);
EFI_STATUS GpioGetPadOutputLock(GpioPad Pad, UINT32* Bit);

// Lock registers are read through the private window but written only by
// a sideband message.
EFI_STATUS GpioUpdateLockRegister(GpioRegisterKind Kind, UINT32 Group, UINT32 RegisterIndex, UINT32 AndMask,
                                  UINT32 OrMask);
EFI_STATUS GpioUnlockPadConfigBits(UINT32 Group, UINT32 RegisterIndex, UINT32 Mask);
EFI_STATUS GpioLockPadConfigBits(UINT32 Group, UINT32 RegisterIndex, UINT32 Mask);
EFI_STATUS GpioUnlockPadOutputBits(UINT32 Group, UINT32 RegisterIndex, UINT32 Mask);
EFI_STATUS GpioLockPadOutputBits(UINT32 Group, UINT32 RegisterIndex, UINT32 Mask);
EFI_STATUS GpioLockPadConfig(GpioPad Pad);
}
