#include "controller_init/tasks.h"

// The early-initialisation tasks in the order they run at end of PEI. The
// mask is the first filter only: each task also looks at the boot mode and
// the record itself.
extern "C" constinit const DKelTask DKelTaskTable[] = {
    {DKelToggleGPIO, 0xFFFFFFFF, "DKelToggleGPIO"},
    // row 2: DKelSetTRvo25Timing
    {DKelForcePower, 0xFFFFFFFF, "DKelForcePower"},
    // row 4: DKelClearVgaRegisters
    // row 5: Send_Boot_On_Mailbox
    // row 6: Send_USB_On_Mailbox
    // row 7: Send_Sx_Exit_Mailbox
    {nullptr, 0x00000000, "END_OF_TASK"},
};
