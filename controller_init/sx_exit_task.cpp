#include "controller_init/controller_entry.h"
#include "controller_init/mailbox.h"
#include "controller_init/tasks.h"
#include "platform/cmos.h"
#include "platform/hw_access.h"
#include "platform/pei_services.h"
#include "platform/time_base.h"

namespace {
// With this SxExitOption and Boot On off, leaving S4 sends no Sx exit.
constexpr UINT8 kSxExitOptionNoneOnS4 = 1;

// Decided for each controller on its own: one controller's flag never
// sends the sequence to the other.
BOOLEAN SxExitWanted(const DKelConfig* Config, EFI_BOOT_MODE BootMode, UINT8 Index) {
  if (!CmosFlagIsSet(Index) && Config->BootOnMode != kBootOnMode2) {
    return FALSE;
  }
  return !(BootMode == BOOT_ON_S4_RESUME && Config->SxExitOption == kSxExitOptionNoneOnS4 &&
           Config->BootOnMode == kBootOnModeOff);
}

// Waits for the controller's class dword to answer, addressing the
// controller after each pass. WaitCount belongs to the run, so the second
// controller gets what the first left of the budget, and at least one pass.
void WaitForControllerPresence(UINT32* WaitCount) {
  if (HwMemRead32(kControllerClassCode) != kControllerAbsent) {
    return;
  }
  for (;;) {
    StallMicroseconds(kPresenceWaitStallUs);
    *WaitCount += 1;
    HwMemWrite32(kControllerIdentification, kIdentificationPoke);
    if (*WaitCount > kPresenceWaitBudget) {
      return;
    }
    if (HwMemRead32(kControllerClassCode) != kControllerAbsent) {
      return;
    }
  }
}
}  // namespace

EFI_STATUS Send_Sx_Exit_Mailbox(DKelConfig* Config) {
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  EFI_STATUS Result = SvcGetBootMode(&BootMode);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  UINT32 WaitCount = 0;
  for (UINT32 Index = 0; Index < kControllerEntryCount; ++Index) {
    const DKelControllerConfig& Entry = Config->Controller[Index];
    // Any non-zero Enabled counts here.
    if (Entry.Enabled == 0) {
      continue;
    }
    UINT32 Device = 0;
    UINT32 Function = 0;
    Result = ControllerRootPort(Entry, &Device, &Function);
    if (Result != EFI_SUCCESS) {
      continue;  // no root port to open a window on: this controller is left alone
    }
    const UINT32 Saved = OpenControllerBusWindow(Device, Function);
    if (SxExitWanted(Config, BootMode, static_cast<UINT8>(Index))) {
      WaitForControllerPresence(&WaitCount);
      SendSxExitCommand(Config->BootOnMode);
    }
    CloseControllerBusWindow(Device, Function, Saved, TRUE);
  }
  return Result;
}
