// The discrete controller's command mailbox, reached through a temporary
// bus window on its root port.
//
// While the window is open the root port forwards bus 0xF0 to its link, so
// the controller answers at bus 0xF0, device 0, function 0 whichever root
// port it hangs on. Only one window is open at a time.
#pragma once

#include "platform/pci_express.h"
#include "pi/uefi_types.h"

// Bus-number register of a PCI-to-PCI bridge: primary, secondary, subordinate, latency timer.
constexpr UINT32 kBridgeBusNumbers = 0x18;
// Secondary and subordinate bus 0xF0, primary 0: the controller then answers at bus 0xF0.
constexpr UINT32 kControllerBusWindow = 0x00F0F000;
// The bus the controller answers on while the window is open.
constexpr UINT32 kControllerBus = 0xF0;
// Bits of a saved bus-number word holding the bridge's primary bus.
constexpr UINT32 kBridgePrimaryBusMask = 0xFF;

// The controller's identification dword; all-ones while it does not answer.
constexpr UINT32 kControllerIdentification = PciExpressAddress(kControllerBus, 0, 0, 0x000);
// The controller's revision and class-code dword; all-ones while it does not answer.
constexpr UINT32 kControllerClassCode = PciExpressAddress(kControllerBus, 0, 0, 0x008);
// MailboxStatus: bit 0 is set when the controller has carried out the command.
constexpr UINT32 kMailboxStatus = PciExpressAddress(kControllerBus, 0, 0, 0x548);
// MailboxCommand: the command word; 0 is no command.
constexpr UINT32 kMailboxCommand = PciExpressAddress(kControllerBus, 0, 0, 0x54C);

// The done bit of MailboxStatus.
constexpr UINT32 kMailboxStatusDone = 0x00000001;
// What every register of a controller that does not answer reads.
constexpr UINT32 kControllerAbsent = 0xFFFFFFFF;
// The valid bit of a command word, or-ed into the (even) command code.
constexpr UINT32 kMailboxCommandValid = 0x00000001;
// Written to MailboxCommand to end a handshake.
constexpr UINT32 kMailboxNoCommand = 0x00000000;
// Written to the identification dword to address the controller; the
// register is read-only, so the value changes nothing in it.
constexpr UINT32 kIdentificationPoke = 0x00000000;

// Command codes.
constexpr UINT32 MailboxCmdSxExit = 0x08;  // leave a sleep state
constexpr UINT32 MailboxCmdSxExitS4 = 0x108;  // leave S4 after a Boot-On of mode 2
constexpr UINT32 MailboxCmdBootOn = 0x30;  // Boot On, mode 1
constexpr UINT32 MailboxCmdBootOnMode2 = 0x3C;  // Boot On, mode 2
constexpr UINT32 MailboxCmdUsbOn = 0x32;  // USB On

// Polls granted to each handshake.
constexpr UINT32 kSxExitPolls = 50;
constexpr UINT32 kSxExitS4Polls = 30;
constexpr UINT32 kBootOnPolls = 50;
constexpr UINT32 kBootOnMode2Polls = 30;
constexpr UINT32 kUsbOnPolls = 50;
// Polls granted to the done bit to clear before the USB-On command.
constexpr UINT32 kDoneClearPolls = 50;
// One mailbox poll interval: 100 ms.
constexpr UINT32 kMailboxPollIntervalUs = 100000;

// BootOnMode values: off (no Boot-On command, no clearing before USB On),
// mode 1 (MailboxCmdBootOn) and mode 2 (MailboxCmdBootOnMode2, and the S4
// variant of Sx exit).
constexpr UINT8 kBootOnModeOff = 0;
constexpr UINT8 kBootOnMode1 = 1;
constexpr UINT8 kBootOnMode2 = 2;

extern "C" {
// Polls the done bit until it equals WaitForSet, at most PollCount reads,
// stalling one interval after each read that does not show it. False when
// the polls run out or the controller does not answer.
BOOLEAN MailboxWaitStatus(UINT32 PollCount, BOOLEAN WaitForSet);
// One handshake: the command word, the wait for done, then no command.
BOOLEAN MailboxSendCommand(UINT32 Code, UINT32 PollCount);
// Lends bus 0xF0 to the root port at bus 0, Device, Function; returns the
// root port's bus-number register as it was.
UINT32 OpenControllerBusWindow(UINT32 Device, UINT32 Function);
// Restores the root port's bus numbers from Saved and, when FollowUpWrite
// is true, writes 0 to register 0 of device 0 on Saved's primary bus.
void CloseControllerBusWindow(UINT32 Device, UINT32 Function, UINT32 Saved, BOOLEAN FollowUpWrite);
// The Sx-exit command and its wait for the controller to answer again.
void SendSxExitCommand(UINT8 BootOnMode);
}
