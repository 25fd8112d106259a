#include "controller_init/config.h"
#include "platform/memory.h"
#include "platform/pei_services.h"
#include "pi/read_only_variable.h"

namespace {
// The "Setup" variable: at most this many bytes are read.
constexpr UINTN kSetupReadSize = 1682;

constexpr CHAR16 kSetupName[] = u"Setup";
constexpr EFI_GUID kSetupVariableGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};

// Byte offsets of the settings in "Setup".
constexpr UINTN kSetupRootPortOverride = 1204;  // non-zero: the selectors below apply
constexpr UINTN kSetupUsbOnEnable = 1208;
constexpr UINTN kSetupBootOnMode = 1209;
constexpr UINTN kSetupForcePowerEnable = 1211;
constexpr UINTN kSetupForcePowerDelayMs = 1212;  // 16-bit, little-endian
constexpr UINTN kSetupSxExitOption = 1214;
constexpr UINTN kSetupControllerEnabled = 1220;  // + controller index
constexpr UINTN kSetupRootPortSelector = 1222;  // + controller index

// A selector of 2 places the controller at processor root port 1.
constexpr UINT8 kSelectorProcessorRootPort = 2;
constexpr UINT8 kProcessorRootPortType = 2;
constexpr UINT8 kFirstRootPortNumber = 1;
}  // namespace

void DKelApplySetup(void) {
  UINT8 Setup[kSetupReadSize];
  MemZero(Setup, sizeof(Setup));

  EFI_PEI_READ_ONLY_VARIABLE2_PPI* Variables = nullptr;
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
    if (Setup[kSetupRootPortOverride] != 0 && Setup[kSetupRootPortSelector + Index] == kSelectorProcessorRootPort) {
      Controller.RootPortType = kProcessorRootPortType;
      Controller.RootPortNumber = kFirstRootPortNumber;
    }
  }
  Config->BootOnMode = Setup[kSetupBootOnMode];
  Config->SxExitOption = Setup[kSetupSxExitOption];
  Config->UsbOnEnable = Setup[kSetupUsbOnEnable];
  Config->ForcePowerEnable = Setup[kSetupForcePowerEnable];
  Config->ForcePowerDelayMs =
      static_cast<UINT16>(Setup[kSetupForcePowerDelayMs] | (Setup[kSetupForcePowerDelayMs + 1] << 8));
}
