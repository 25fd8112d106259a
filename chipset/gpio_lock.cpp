// Lock-register updates: read through the private window, changed only by
// a sideband message to the group's port.
#include "chipset/gpio_group.h"
#include "chipset/gpio_pad.h"
#include "chipset/sideband.h"

namespace {
// An and-mask that keeps every lock bit: the update only sets bits.
constexpr UINT32 kKeepAllLockBits = 0xFFFFFFFF;

EFI_STATUS UpdateIfValid(GpioRegisterKind Kind, UINT32 Group, UINT32 RegisterIndex, UINT32 AndMask, UINT32 OrMask) {
  if (!GpioGroupRegisterIsValid(Group, RegisterIndex)) {
    return EFI_INVALID_PARAMETER;
  }
  return GpioUpdateLockRegister(Kind, Group, RegisterIndex, AndMask, OrMask);
}
}  // namespace

EFI_STATUS GpioUpdateLockRegister(GpioRegisterKind Kind, UINT32 Group, UINT32 RegisterIndex, UINT32 AndMask,
                                  UINT32 OrMask) {
  UINT32 Current = 0;
  EFI_STATUS Status = EFI_UNSUPPORTED;
  if (Kind == PadConfigLock) {
    Status = GpioReadPadConfigLockRegister(Group, RegisterIndex, &Current);
  } else if (Kind == PadOutputLock) {
    Status = GpioReadPadOutputLockRegister(Group, RegisterIndex, &Current);
  } else {
    return EFI_UNSUPPORTED;
  }
  // The callers validate the group first; a group that fails the read has
  // no row to take the port and offset from, so nothing is sent.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Count = 0;
  UINT32 SeriesId = 0;
  const GpioGroupDescriptor& Row = GpioTableInUse(&Count, &SeriesId)[Group & kGpioGroupIndexMask];
  const UINT16 Field = Kind == PadConfigLock ? Row.PadConfigLockOffset : Row.PadOutputLockOffset;
  if (Field == kGpioNoRegister) {
    return EFI_UNSUPPORTED;
  }
  const UINT32 New = (Current & AndMask) | OrMask;
  // The same 16-bit offset the read above used.
  const UINT16 Offset = static_cast<UINT16>(Field + RegisterIndex * kGpioLockRegisterStride);
  UINT8 Response = 0;
  return SidebandMessage(static_cast<UINT8>(Row.PortId), &New, Offset, &Response, kGpioLockUpdateOpcode);
}

EFI_STATUS GpioUnlockPadConfigBits(UINT32 Group, UINT32 RegisterIndex, UINT32 Mask) {
  return UpdateIfValid(PadConfigLock, Group, RegisterIndex, ~Mask, 0);
}

EFI_STATUS GpioLockPadConfigBits(UINT32 Group, UINT32 RegisterIndex, UINT32 Mask) {
  return UpdateIfValid(PadConfigLock, Group, RegisterIndex, kKeepAllLockBits, Mask);
}

EFI_STATUS GpioUnlockPadOutputBits(UINT32 Group, UINT32 RegisterIndex, UINT32 Mask) {
  return UpdateIfValid(PadOutputLock, Group, RegisterIndex, ~Mask, 0);
}

EFI_STATUS GpioLockPadOutputBits(UINT32 Group, UINT32 RegisterIndex, UINT32 Mask) {
  return UpdateIfValid(PadOutputLock, Group, RegisterIndex, kKeepAllLockBits, Mask);
}

EFI_STATUS GpioLockPadConfig(GpioPad Pad) {
  // A pad-level operation: an invalid pad is refused before anything is read.
  if (!GpioPadIsValid(Pad)) {
    return EFI_INVALID_PARAMETER;
  }
  return GpioLockPadConfigBits(GpioPadGroup(Pad), GpioPadRegisterIndex(Pad), GpioPadMask(Pad));
}
