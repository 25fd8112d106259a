#include "controller_init/root_port.h"

#include "chipset/chipset_series.h"
#include "chipset/private_window.h"
#include "platform/hw_access.h"

extern "C" constinit const ChipsetRootPortGroup ChipsetRootPortGroups[kChipsetRootPortGroupCount] = {
    {0x1C, 0x80, 0},   // ports 0 to 3: device 28
    {0x1C, 0x81, 4},   // ports 4 to 7: device 28
    {0x1D, 0x82, 8},   // ports 8 to 11: device 29
    {0x1D, 0x83, 12},  // ports 12 to 15: device 29
    {0x1B, 0x84, 16},  // ports 16 to 19: device 27
    {0x1B, 0x85, 20},  // ports 20 to 23: device 27
};

EFI_STATUS RootPortToDevFn(UINT8 Type, UINT32 Number, UINT32* Device, UINT32* Function) {
  if (Type == kRootPortTypeProcessor) {
    if (Number >= kProcessorRootPortCount) {
      return EFI_INVALID_PARAMETER;
    }
    *Device = kProcessorRootPortDevice;
    *Function = Number;
    return EFI_SUCCESS;
  }
  if (Type != kRootPortTypeChipset) {
    return EFI_INVALID_PARAMETER;
  }
  // The wider limit first, so a number no series has never asks the chipset.
  if (Number >= kChipsetRootPortCount) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Limit = ChipsetIsSeries2() ? kChipsetRootPortCountSeries2 : kChipsetRootPortCount;
  if (Number >= Limit) {
    return EFI_INVALID_PARAMETER;
  }
  const ChipsetRootPortGroup& Group = ChipsetRootPortGroups[Number >> kRootPortGroupShift];
  const UINT32 Index = Number - Group.FirstPort;
  // The group reports which function each of its ports answers on; it is
  // read afresh every time.
  const UINT32 Map = HwMemRead32(ChipsetPrivateRegister(Group.PortId, kFunctionMapRegister));
  *Device = Group.Device;
  *Function = (Map >> (kFunctionMapFieldBits * Index)) & kFunctionMapFunctionMask;
  return EFI_SUCCESS;
}
