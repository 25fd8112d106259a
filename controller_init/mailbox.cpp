#include "controller_init/mailbox.h"

#include "platform/hw_access.h"
#include "platform/time_base.h"

BOOLEAN MailboxWaitStatus(UINT32 PollCount, BOOLEAN WaitForSet) {
  const UINT32 Wanted = WaitForSet ? kMailboxStatusDone : 0;
  for (UINT32 Poll = 0; Poll < PollCount; ++Poll) {
    const UINT32 Status = HwMemRead32(kMailboxStatus);
    // A controller that does not answer will not answer later in this wait.
    if (Status == kControllerAbsent) {
      return FALSE;
    }
    if ((Status & kMailboxStatusDone) == Wanted) {
      return TRUE;
    }
    // The last poll is followed by a stall too: a timeout lasts PollCount intervals.
    StallMicroseconds(kMailboxPollIntervalUs);
  }
  return FALSE;
}

BOOLEAN MailboxSendCommand(UINT32 Code, UINT32 PollCount) {
  HwMemWrite32(kMailboxCommand, Code | kMailboxCommandValid);
  const BOOLEAN Done = MailboxWaitStatus(PollCount, TRUE);
  // The command is withdrawn whatever the outcome, so the controller can clear done.
  HwMemWrite32(kMailboxCommand, kMailboxNoCommand);
  return Done;
}
