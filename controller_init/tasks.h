// The early-initialisation tasks and the table that orders them.
//
// Every task takes the address of the DKelConfig record, reads it, and does
// not keep the address after the call. A task's error status ends the walk.
#pragma once

#include "controller_init/config.h"

typedef EFI_STATUS (*DKelTaskHandler)(DKelConfig* Config);

// Boot-mode bits of a task row.
constexpr UINT32 TaskOnNormalBoot = 0x01;
constexpr UINT32 TaskOnS3Resume = 0x02;
constexpr UINT32 TaskOnS4Resume = 0x04;

// Length of the toggle pulse of DKelToggleGPIO.
constexpr UINT32 kTogglePulseUs = 10000;
// One pass of Send_Sx_Exit_Mailbox's presence wait: 1 ms.
constexpr UINT32 kPresenceWaitStallUs = 1000;
// Presence-wait passes of one run, shared by both controllers: the wait
// ends once the run's count passes this.
constexpr UINT32 kPresenceWaitBudget = 1000;

struct DKelTask {
  DKelTaskHandler Handler;  // none for the terminator
  UINT32 Mask;
  const CHAR8* Name;  // the row named "END_OF_TASK" ends the table
};
static_assert(sizeof(DKelTask) == 12, "a task row is 12 bytes");

extern "C" {
extern const DKelTask DKelTaskTable[];

void DKelRunTasks(void);

EFI_STATUS DKelToggleGPIO(DKelConfig* Config);
EFI_STATUS DKelSetTRvo25Timing(DKelConfig* Config);
EFI_STATUS DKelForcePower(DKelConfig* Config);
EFI_STATUS DKelClearVgaRegisters(DKelConfig* Config);
EFI_STATUS Send_Boot_On_Mailbox(DKelConfig* Config);
EFI_STATUS Send_USB_On_Mailbox(DKelConfig* Config);
EFI_STATUS Send_Sx_Exit_Mailbox(DKelConfig* Config);
}

// The row filter bit for the outcome of GetBootMode; 0 (the query failed)
// selects no row.
UINT32 DKelBootModeBit(EFI_STATUS Status, EFI_BOOT_MODE BootMode);

// Walks Table in order, calling each row whose mask holds ModeBit with
// Config, until "END_OF_TASK" or the first error status.
void DKelWalkTaskTable(const DKelTask* Table, DKelConfig* Config, UINT32 ModeBit);
