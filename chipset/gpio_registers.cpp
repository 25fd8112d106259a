// Reads of a group's registers through the private window: ownership, the
// register arrays by kind, and the two lock bits of a pad.
#include "chipset/gpio_group.h"
#include "chipset/gpio_pad.h"
#include "chipset/private_window.h"
#include "platform/hw_access.h"

namespace {
// The row field a register kind selects, or none for a kind above 7.
UINT16 KindOffset(const GpioGroupDescriptor& Row, GpioRegisterKind Kind) {
  switch (Kind) {
    case 0: return Row.RegOffset2;
    case 1: return Row.RegOffset6;
    case 2: return Row.RegOffset5;
    case 3: return Row.RegOffset8;
    case 4: return Row.RegOffset7;
    case 5: return Row.RegOffset10;
    case PadConfigLock: return Row.PadConfigLockOffset;
    case PadOutputLock: return Row.PadOutputLockOffset;
    default: return kGpioNoRegister;
  }
}

// The lock kinds step 8 bytes from one register to the next, so register index 1 sits at field + 8
// for them and at field + 4 for the other kinds.
UINT32 KindStride(GpioRegisterKind Kind) {
  return (Kind == PadConfigLock || Kind == PadOutputLock) ? kGpioLockRegisterStride : kGpioRegisterStride;
}

// The pad's bit of the lock register of Kind.
EFI_STATUS ReadPadLockBit(GpioRegisterKind Kind, GpioPad Pad, UINT32* Bit) {
  // An invalid pad leaves *Bit untouched, so a caller that ignores the status keeps its own
  // starting value; GpioWritePadOutput starts at 0, meaning not locked.
  if (!GpioPadIsValid(Pad)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Value = 0;
  // Pad number 37 is found in register 37 >> 5 = 1 at bit 37 & 31 = 5. A group without this lock
  // register yields 0, so its pads count as unlocked.
  GpioReadGroupRegister(Kind, GpioPadGroup(Pad), GpioPadRegisterIndex(Pad), &Value);
  *Bit = (Value >> GpioPadBit(Pad)) & 1u;
  return EFI_SUCCESS;
}
}  // namespace

void GpioReadGroupRegister(GpioRegisterKind Kind, UINT32 Group, UINT32 RegisterIndex, UINT32* Value) {
  UINT32 Count = 0;
  UINT32 SeriesId = 0;
  // The mask drops the bits above the row index. The index is not compared with Count here, which
  // is why the group must be validated beforehand.
  const GpioGroupDescriptor& Row = GpioTableInUse(&Count, &SeriesId)[Group & kGpioGroupIndexMask];
  const UINT16 Field = KindOffset(Row, Kind);
  // Returns before the window is touched. The caller gets no status, so an absent register looks
  // the same as one with every bit clear.
  if (Field == kGpioNoRegister) {
    *Value = 0;
    return;
  }
  const UINT16 Offset = static_cast<UINT16>(Field + RegisterIndex * KindStride(Kind));
  *Value = HwMemRead32(ChipsetPrivateRegister(Row.PortId, Offset));
}

// On failure *Value is not written. Success does not prove that the group has this register, since
// an absent one also gives EFI_SUCCESS with 0; GpioUpdateLockRegister therefore checks the row's
// field itself before sending.
EFI_STATUS GpioReadPadConfigLockRegister(UINT32 Group, UINT32 RegisterIndex, UINT32* Value) {
  if (!GpioGroupRegisterIsValid(Group, RegisterIndex)) {
    return EFI_INVALID_PARAMETER;
  }
  GpioReadGroupRegister(PadConfigLock, Group, RegisterIndex, Value);
  return EFI_SUCCESS;
}

EFI_STATUS GpioReadPadOutputLockRegister(UINT32 Group, UINT32 RegisterIndex, UINT32* Value) {
  if (!GpioGroupRegisterIsValid(Group, RegisterIndex)) {
    return EFI_INVALID_PARAMETER;
  }
  GpioReadGroupRegister(PadOutputLock, Group, RegisterIndex, Value);
  return EFI_SUCCESS;
}

EFI_STATUS GpioGetPadConfigLock(GpioPad Pad, UINT32* Bit) { return ReadPadLockBit(PadConfigLock, Pad, Bit); }

EFI_STATUS GpioGetPadOutputLock(GpioPad Pad, UINT32* Bit) { return ReadPadLockBit(PadOutputLock, Pad, Bit); }

EFI_STATUS GpioGetPadOwnership(GpioPad Pad, UINT32* Owner) {
  if (!GpioPadIsValid(Pad)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Count = 0;
  UINT32 SeriesId = 0;
  const GpioGroupDescriptor& Row = GpioTableInUse(&Count, &SeriesId)[GpioPadGroupIndex(Pad)];
  const UINT32 Number = GpioPadNumber(Pad);
  // Each 32-bit register serves eight pads: pad 13 is in register 13 >> 3 = 1, 4 bytes past the
  // start, and its owner begins at bit 4 * (13 & 7) = 20.
  const UINT16 Offset =
      static_cast<UINT16>(Row.PadOwnershipOffset + kGpioRegisterStride * (Number >> kGpioOwnershipPadsShift));
  const UINT32 Register = HwMemRead32(ChipsetPrivateRegister(Row.PortId, Offset));
  *Owner = (Register >> (kGpioOwnershipFieldBits * (Number & kGpioOwnershipPadMask))) & kGpioOwnerMask;
  return EFI_SUCCESS;
}

BOOLEAN GpioPadIsHostOwned(GpioPad Pad) {
  // Starts as "not the host": a pad whose owner cannot be read is not driven.
  UINT32 Owner = kGpioOwnerMask;
  // The status can be ignored because a refused pad leaves Owner at 3, which differs from the
  // host's 0.
  GpioGetPadOwnership(Pad, &Owner);
  return Owner == kGpioOwnerHost ? TRUE : FALSE;
}
