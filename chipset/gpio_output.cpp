// Driving a pad's output: the one GPIO service the controller tasks use.
#include "chipset/gpio_group.h"
#include "chipset/gpio_pad.h"
#include "chipset/private_window.h"
#include "platform/hw_access.h"

void GpioWritePadOutput(GpioPad Pad, UINT32 Level) {
  UINT32 ConfigWasLocked = 0;
  UINT32 OutputWasLocked = 0;
  const UINT32 Group = GpioPadGroup(Pad);
  const UINT32 RegisterIndex = GpioPadRegisterIndex(Pad);
  const UINT32 Mask = GpioPadMask(Pad);

  // Bits above the output level change the pad's configuration, which its
  // configuration lock guards; levels 0 and 1 leave that lock alone.
  if ((Level & ~kGpioPadConfigOutputLevel) != 0) {
    GpioGetPadConfigLock(Pad, &ConfigWasLocked);
    if (ConfigWasLocked == 1) {
      GpioUnlockPadConfigBits(Group, RegisterIndex, Mask);
    }
  }
  GpioGetPadOutputLock(Pad, &OutputWasLocked);
  if (OutputWasLocked == 1) {
    GpioUnlockPadOutputBits(Group, RegisterIndex, Mask);
  }

  UINT32 Count = 0;
  UINT32 SeriesId = 0;
  const GpioGroupDescriptor& Row = GpioTableInUse(&Count, &SeriesId)[GpioPadGroupIndex(Pad)];
  const UINT16 Offset = static_cast<UINT16>(Row.PadConfigOffset + kGpioPadConfigStride * GpioPadNumber(Pad));
  const UINT32 Address = ChipsetPrivateRegister(Row.PortId, Offset);
  const UINT32 Config = HwMemRead32(Address);
  const UINT32 Updated = (Config & ~kGpioPadConfigOutputLevel) | Level;
  HwMemWrite32(Address, Updated);

  // Only locks that were set before are set again; a failed lock update
  // does not stop the others.
  if (ConfigWasLocked == 1) {
    GpioLockPadConfig(Pad);
  }
  if (OutputWasLocked == 1) {
    GpioLockPadOutputBits(Group, RegisterIndex, Mask);
  }
}

EFI_STATUS GpioSetOutputLevel(GpioPad Pad, UINT32 Level) {
  if (!GpioPadIsValid(Pad)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!GpioPadIsHostOwned(Pad)) {
    return EFI_UNSUPPORTED;
  }
  GpioWritePadOutput(Pad, Level);
  return EFI_SUCCESS;
}
