// The task handlers as the native engine's task table holds them: each
// handler is wrapped at link time (--wrap, CMakeLists.txt) so that the
// status it returns reaches pei-sim (task_status.h). Built into the
// instrumented module library like the handlers themselves, so a task's
// frame is its wrapper's (the address the table holds) and the handler runs
// one frame further in; the status is passed on before the wrapper's frame
// ends, and nothing here touches the machine.
#include "controller_init/tasks.h"

extern "C" {
void PeiSimTaskReturned(UINT32 Function, UINT32 Status);

#define PEI_SIM_WRAP_TASK(Handler)                                            \
  EFI_STATUS __real_##Handler(DKelConfig* Config);                            \
  EFI_STATUS __wrap_##Handler(DKelConfig* Config) {                           \
    const EFI_STATUS Status = __real_##Handler(Config);                       \
    PeiSimTaskReturned(static_cast<UINT32>(reinterpret_cast<UINTN>(&__wrap_##Handler)), Status); \
    return Status;                                                            \
  }
PEI_SIM_WRAP_TASK(DKelToggleGPIO)
PEI_SIM_WRAP_TASK(DKelSetTRvo25Timing)
PEI_SIM_WRAP_TASK(DKelForcePower)
PEI_SIM_WRAP_TASK(DKelClearVgaRegisters)
PEI_SIM_WRAP_TASK(Send_Boot_On_Mailbox)
PEI_SIM_WRAP_TASK(Send_USB_On_Mailbox)
PEI_SIM_WRAP_TASK(Send_Sx_Exit_Mailbox)
#undef PEI_SIM_WRAP_TASK
}
