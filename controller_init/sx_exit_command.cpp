#include "controller_init/mailbox.h"
#include "platform/hw_access.h"
#include "platform/pei_services.h"
#include "platform/time_base.h"

void SendSxExitCommand(UINT8 BootOnMode) {
  // The query's status is not examined: the boot mode is what the service
  // left, the starting value when it wrote nothing.
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  SvcGetBootMode(&BootMode);

  UINT32 Passes = kSxExitPolls;
  BOOLEAN Done;
  if (BootMode == BOOT_ON_S4_RESUME && BootOnMode == kBootOnMode2) {
    Passes = kSxExitS4Polls;
    Done = MailboxSendCommand(MailboxCmdSxExitS4, kSxExitS4Polls);
  } else {
    Done = MailboxSendCommand(MailboxCmdSxExit, kSxExitPolls);
  }
  if (!Done) {
    return;
  }
  // Wait while the mailbox still answers and the identification does not:
  // the controller is back once its identification answers, and gone once
  // its mailbox reads all-ones.
  while (Passes > 0) {
    if (HwMemRead32(kMailboxStatus) == kControllerAbsent) {
      return;
    }
    if (HwMemRead32(kControllerIdentification) != kControllerAbsent) {
      return;
    }
    StallMicroseconds(kMailboxPollIntervalUs);
    --Passes;
  }
}
