/*
 * Copies settings from the "Setup" variable into the configuration record that the end-of-PEI
 * tasks read. The bytes pass through a zeroed stack buffer, and the record is touched only after
 * the read has succeeded or been skipped.
 */
#include "controller_init/config.h"
#include "controller_init/setup_layout.h"
#include "platform/memory.h"
#include "platform/pei_services.h"
#include "pi/read_only_variable.h"

namespace {
constexpr UINT8 kProcessorRootPortType = 2;
constexpr UINT8 kFirstRootPortNumber = 1;
}  // namespace

void DKelApplySetup(void) {
  UINT8 Setup[kSetupReadSize];
  MemZero(Setup, sizeof(Setup));

  EFI_PEI_READ_ONLY_VARIABLE2_PPI* Variables = nullptr;
  // Without the variable service the zeroed buffer is still applied, which disables both
  // controllers; a failed read instead leaves the record as it was.
  if (SvcLocatePpi(&kReadOnlyVariable2PpiGuid, reinterpret_cast<VOID**>(&Variables)) == EFI_SUCCESS &&
      Variables != nullptr) {
    UINTN DataSize = sizeof(Setup);
    // Bytes past the variable's real size stay 0 in the buffer.
    if (EFI_ERROR(Variables->GetVariable(Variables, kSetupName, &kSetupVariableGuid, nullptr, &DataSize, Setup))) {
      return;
    }
  }

  DKelConfig* Config = DKelLocateConfig();
  if (Config == nullptr) {
    return;
  }
  for (UINTN Index = 0; Index < 2; ++Index) {
    DKelControllerConfig& Controller = Config->Controller[Index];
    Controller.Enabled = Setup[kSetupControllerEnabled + Index];
    // Any other selector, or no override, leaves the type and number already in the record.
    if (Setup[kSetupRootPortOverride] != 0 && Setup[kSetupRootPortSelector + Index] == kSelectorProcessorRootPort) {
      Controller.RootPortType = kProcessorRootPortType;
      Controller.RootPortNumber = kFirstRootPortNumber;
    }
  }
  Config->BootOnMode = Setup[kSetupBootOnMode];
  Config->SxExitOption = Setup[kSetupSxExitOption];
  Config->UsbOnEnable = Setup[kSetupUsbOnEnable];
  Config->ForcePowerEnable = Setup[kSetupForcePowerEnable];
  // Low byte first: 0xF4 then 0x01 gives 0x01F4, 500 ms.
  Config->ForcePowerDelayMs =
      static_cast<UINT16>(Setup[kSetupForcePowerDelayMs] | (Setup[kSetupForcePowerDelayMs + 1] << 8));
}
