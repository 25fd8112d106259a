// Task 1: a 10 ms high pulse on each enabled controller's toggle pad, on the
// boot modes that call for it.
#include "chipset/gpio_pad.h"
#include "controller_init/policy_block.h"
#include "controller_init/tasks.h"
#include "pi/read_only_variable.h"
#include "platform/pei_services.h"
#include "platform/time_base.h"

namespace {
constexpr UINT32 kPadLevelLow = 0;
constexpr UINT32 kPadLevelHigh = 1;

bool PulseWanted(const DKelControllerConfig& Controller, EFI_BOOT_MODE BootMode, UINT8 PulseOnS4Resume) {
  if (Controller.Enabled != 1 || Controller.TogglePad == 0) {
    return false;
  }
  if (BootMode == BOOT_ASSUMING_NO_CONFIGURATION_CHANGES || BootMode == BOOT_ON_S3_RESUME) {
    return false;
  }
  return BootMode != BOOT_ON_S4_RESUME || PulseOnS4Resume != 0;
}
}  // namespace

EFI_STATUS DKelToggleGPIO(DKelConfig* Config) {
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  EFI_STATUS Status = SvcGetBootMode(&BootMode);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only its presence is required: the variable services are up.
  VOID* VariablePpi = nullptr;
  Status = SvcLocatePpi(&kReadOnlyVariable2PpiGuid, &VariablePpi);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID* PolicyTable = nullptr;
  Status = SvcLocatePpi(&kPolicyPpiGuid, &PolicyTable);
  // A policy PPI published without a table has no block either.
  if (EFI_ERROR(Status) || PolicyTable == nullptr) {
    return EFI_NOT_FOUND;
  }
  const VOID* Block = nullptr;
  if (EFI_ERROR(FindPolicyBlock(PolicyTable, &Block))) {
    return EFI_NOT_FOUND;
  }
  const UINT8 PulseOnS4Resume =
      static_cast<const UINT8*>(Block)[kPolicyPulseOnS4ResumeOffset] & kPolicyPulseOnS4ResumeMask;

  for (const DKelControllerConfig& Controller : Config->Controller) {
    if (!PulseWanted(Controller, BootMode, PulseOnS4Resume)) {
      continue;
    }
    // The level changes are not examined: the pulse always takes its full
    // length and always ends low.
    const GpioPad Pad = Controller.TogglePad;
    GpioSetOutputLevel(Pad, kPadLevelHigh);
    StallMicroseconds(kTogglePulseUs);
    GpioSetOutputLevel(Pad, kPadLevelLow);
  }
  return EFI_SUCCESS;
}
