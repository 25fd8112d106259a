// The mailbox commands the module sends, one row each: the code, the polls
// its handshake is granted, the passes of the wait that follows it, and the
// names tools give it. A description for the simulator's checks, pei-sim,
// the guide and the fuzz targets: every figure in a row is the module's own
// constant from mailbox.h, so a command that changes there changes here;
// the names are the only facts this header adds. Header-only; the module
// itself does not read it, so it adds nothing to the image.
#pragma once

#include "controller_init/mailbox.h"

struct MailboxCommandFacts {
  UINT32 Code;  // the even command code; the word written or-s in the valid bit
  UINT32 Polls;  // reads of the done bit granted to the handshake
  // After a handshake that ends done: passes of the wait for the controller
  // to answer again (the Sx exit); 0 for commands with no such wait.
  UINT32 PassesAfterDone;
  const char* Name;  // as reports, traces and pictures name it
  const char* Title;  // as the guide's table names it
  const char* SentOn;  // when the module sends it, for the guide
};

inline constexpr MailboxCommandFacts kMailboxCommands[] = {
    {MailboxCmdBootOn, kBootOnPolls, 0, "Boot-On", "Boot-On", "normal boot, `BootOnMode` 1"},
    {MailboxCmdBootOnMode2, kBootOnMode2Polls, 0, "Boot-On-2", "Boot-On mode 2", "normal boot, `BootOnMode` 2"},
    {MailboxCmdUsbOn, kUsbOnPolls, 0, "USB-On", "USB-On", "normal boot and S4 resume, `UsbOnEnable` set"},
    {MailboxCmdSxExit, kSxExitPolls, kSxExitPolls, "Sx-Exit", "Sx-Exit", "S3 resume, and S4 resume unless `BootOnMode` is 2"},
    {MailboxCmdSxExitS4, kSxExitS4Polls, kSxExitS4Polls, "Sx-Exit-S4", "Sx-Exit S4", "S4 resume with `BootOnMode` 2"},
};

// The word the module writes to MailboxCommand for a command code.
constexpr UINT32 MailboxCommandWord(UINT32 Code) { return Code | kMailboxCommandValid; }

// The row of the command whose word this is; null for any other word (no
// command included).
constexpr const MailboxCommandFacts* MailboxCommandOfWord(UINT32 Word) {
  for (const MailboxCommandFacts& Command : kMailboxCommands) {
    if (MailboxCommandWord(Command.Code) == Word) return &Command;
  }
  return nullptr;
}

static_assert(MailboxCommandOfWord(kMailboxNoCommand) == nullptr, "no command is no row");

constexpr bool MailboxCommandWordsDiffer() {
  for (const MailboxCommandFacts& A : kMailboxCommands) {
    for (const MailboxCommandFacts& B : kMailboxCommands) {
      if (&A != &B && A.Code == B.Code) return false;
    }
  }
  return true;
}
static_assert(MailboxCommandWordsDiffer(), "each command has its own code");
