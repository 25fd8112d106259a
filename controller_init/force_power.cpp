// Task 3: drive each enabled controller's forced-power pad and let it settle.
#include "chipset/gpio_pad.h"
#include "controller_init/tasks.h"
#include "platform/time_base.h"

namespace {
// Levels 0 and 1 are driven; anything above leaves the pad as it is.
constexpr UINT8 kForcePowerHighestLevel = 1;
constexpr UINT32 kMicrosecondsPerMillisecond = 1000;
}  // namespace

EFI_STATUS DKelForcePower(DKelConfig* Config) {
  for (const DKelControllerConfig& Controller : Config->Controller) {
    if (Controller.Enabled != 1 || Config->ForcePowerEnable == 0) {
      continue;
    }
    if (Controller.ForcePowerLevel <= kForcePowerHighestLevel) {
      GpioSetOutputLevel(Controller.ForcePowerPad, Controller.ForcePowerLevel);
    }
    // The wait follows whether or not the pad was driven; at most 65,535 ms.
    StallMicroseconds(static_cast<UINT32>(Config->ForcePowerDelayMs) * kMicrosecondsPerMillisecond);
  }
  return EFI_SUCCESS;
}
