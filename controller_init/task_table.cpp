#include "controller_init/tasks.h"

// The early-initialisation tasks in the order they run at end of PEI. The
// mask is the first filter only: each task also looks at the boot mode and
// the record itself.
extern "C" constinit const DKelTask DKelTaskTable[] = {
    {DKelToggleGPIO, 0xFFFFFFFF, "DKelToggleGPIO"},
    {DKelSetTRvo25Timing, 0xFFFFFFFF, "DKelSetTRvo25Timing"},
    {DKelForcePower, 0xFFFFFFFF, "DKelForcePower"},
    {DKelClearVgaRegisters, 0xFFFFFFFF, "DKelClearVgaRegisters"},
    {Send_Boot_On_Mailbox, 0x00000001, "Send_Boot_On_Mailbox"},
    {Send_USB_On_Mailbox, 0x00000005, "Send_USB_On_Mailbox"},
    {Send_Sx_Exit_Mailbox, 0x00000006, "Send_Sx_Exit_Mailbox"},
    {nullptr, 0x00000000, "END_OF_TASK"},
};
