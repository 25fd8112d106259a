#include "controller_init/mailbox.h"
#include "platform/hw_access.h"

UINT32 OpenControllerBusWindow(UINT32 Device, UINT32 Function) {
  const UINT32 Address = RootPortRegister(Device, Function, kBridgeBusNumbers);
  const UINT32 Saved = HwMemRead32(Address);
  HwMemWrite32(Address, kControllerBusWindow);
  // A configuration write to the controller right after its bus changes.
  HwMemWrite32(kControllerIdentification, kIdentificationPoke);
  return Saved;
}

void CloseControllerBusWindow(UINT32 Device, UINT32 Function, UINT32 Saved, BOOLEAN FollowUpWrite) {
  // All four fields return, latency timer included.
  HwMemWrite32(RootPortRegister(Device, Function, kBridgeBusNumbers), Saved);
  if (FollowUpWrite) {
    // Addressed by the saved primary bus (bits 7:0), not the secondary bus:
    // for a root port on bus 0 this is register 0 of bus 0, device 0.
    const UINT32 PrimaryBus = Saved & kBridgePrimaryBusMask;
    HwMemWrite32(PciExpressAddress(PrimaryBus, 0, 0, 0x000), kIdentificationPoke);
  }
}
