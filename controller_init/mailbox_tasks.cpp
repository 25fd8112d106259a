#include "controller_init/controller_entry.h"
#include "controller_init/mailbox.h"
#include "controller_init/tasks.h"
#include "platform/cmos.h"
#include "platform/hw_access.h"
#include "platform/pei_services.h"

EFI_STATUS Send_Boot_On_Mailbox(DKelConfig* Config) {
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
      continue;  // no root port to open a window on: this controller is left alone
    }
    const UINT32 Saved = OpenControllerBusWindow(Device, Function);
    if (Config->BootOnMode == kBootOnMode1) {
      MailboxSendCommand(MailboxCmdBootOn, kBootOnPolls);
    } else if (Config->BootOnMode == kBootOnMode2) {
      MailboxSendCommand(MailboxCmdBootOnMode2, kBootOnMode2Polls);
    }
    CloseControllerBusWindow(Device, Function, Saved, TRUE);
  }
  return Result;
}

EFI_STATUS Send_USB_On_Mailbox(DKelConfig* Config) {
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
      // No root port, so nothing of this controller is touched; the boot-mode
      // query of its step still runs and its status becomes the result.
      if (Config->UsbOnEnable != 0) {
        EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
        Result = SvcGetBootMode(&BootMode);
      }
      continue;
    }
    const UINT32 Saved = OpenControllerBusWindow(Device, Function);
    if (Config->UsbOnEnable != 0) {
      if (Config->BootOnMode != kBootOnModeOff) {
        // The Boot-On handshake may have left done set: withdraw any
        // command and let the controller clear it first.
        HwMemWrite32(kMailboxCommand, kMailboxNoCommand);
        MailboxWaitStatus(kDoneClearPolls, FALSE);
      }
      EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
      Result = SvcGetBootMode(&BootMode);
      // A failed query counts as a normal boot, whatever the service left
      // in BootMode: the command is sent.
      if (EFI_ERROR(Result)) {
        BootMode = BOOT_WITH_FULL_CONFIGURATION;
      }
      if (!(BootMode == BOOT_ON_S4_RESUME && CmosFlagIsSet(static_cast<UINT8>(Index)))) {
        MailboxSendCommand(MailboxCmdUsbOn, kUsbOnPolls);
      }
    }
    CloseControllerBusWindow(Device, Function, Saved, FALSE);
  }
  return Result;
}
