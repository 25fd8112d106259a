/*
 * Two register tasks called by the task walker, each a read-modify-write that keeps the unrelated
 * bits. One sets timing bits in a single register. The other stops VGA forwarding on the root port
 * of each enabled controller.
 */
#include "controller_init/controller_entry.h"
#include "platform/pci_express.h"
#include "controller_init/tasks.h"
#include "controller_init/timing_register.h"
#include "platform/hw_access.h"

EFI_STATUS DKelSetTRvo25Timing(DKelConfig* Config) {
  const UINT32 Value = HwMemRead32(kTimingRegister);
  const UINT32 Updated = Value | kTRvo25Timing;
  HwMemWrite32(kTimingRegister, Updated);
  return EFI_SUCCESS;
}

EFI_STATUS DKelClearVgaRegisters(DKelConfig* Config) {
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINT32 Index = 0; Index < kControllerEntryCount; ++Index) {
    const DKelControllerConfig& Entry = Config->Controller[Index];
    if (Entry.Enabled != kControllerEnabled) {
      continue;
    }
    UINT32 Device = 0;
    UINT32 Function = 0;
    Result = ControllerRootPort(Entry, &Device, &Function);
    if (Result != EFI_SUCCESS) {
      continue;  // no root port is known, so none is touched
    }
    const UINT32 Address = RootPortRegister(Device, Function, kBridgeControl);
    const UINT16 Control = HwMemRead16(Address);
    // Only bits 3 and 4 drop out: 0x001B becomes 0x0003.
    const UINT16 Cleared = static_cast<UINT16>(Control & ~kBridgeControlVga);
    HwMemWrite16(Address, Cleared);
  }
  // This is the last enabled controller's status, so a later success replaces an earlier failure.
  return Result;
}
