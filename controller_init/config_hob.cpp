/*
 * Copies the installed configuration record into a GUID HOB, where later boot phases can find it.
 * The notification callback leaves early on S3 resume, without a record or without a HOB, and
 * reports EFI_SUCCESS in each case. Otherwise it stamps the GUID, then applies one field table to
 * the global part and another to both controller entries. Source and destination share the same
 * offsets, so the HOB data keeps the record's layout.
 */
#include "controller_init/config.h"
#include "platform/guid.h"
#include "platform/pei_services.h"
#include "pi/hob.h"

namespace {
// A field of the record that later phases find in the HOB, at HOB offset
// 24 + its record offset, copied at its own width.
struct CopiedField {
  // Counted from the base passed to CopyFields: the record's start for global fields, the entry's
  // start for controller fields.
  UINT8 Offset;
  UINT8 Width;
};
// A field reaches the HOB only through a row in one of these tables, so a field added to the
// record needs its own row.
constexpr CopiedField kGlobalFields[] = {
    {offsetof(DKelConfig, BootOnMode), 1},   {offsetof(DKelConfig, UsbOnEnable), 1},
    {offsetof(DKelConfig, ForcePowerEnable), 1}, {offsetof(DKelConfig, ForcePowerDelayMs), 2},
    {offsetof(DKelConfig, OpaqueByte5), 1},  {offsetof(DKelConfig, OpaqueByte6), 1},
    {offsetof(DKelConfig, SxExitOption), 1},
};
// TogglePad and the reserved bytes have no copy in the HOB.
constexpr CopiedField kControllerFields[] = {
    {offsetof(DKelControllerConfig, Enabled), 1},       {offsetof(DKelControllerConfig, RootPortType), 1},
    {offsetof(DKelControllerConfig, RootPortNumber), 1}, {offsetof(DKelControllerConfig, ForcePowerPad), 4},
    {offsetof(DKelControllerConfig, ForcePowerLevel), 1}, {offsetof(DKelControllerConfig, OpaqueDword11), 4},
    {offsetof(DKelControllerConfig, OpaqueDword15), 4}, {offsetof(DKelControllerConfig, OpaqueByte19), 1},
    {offsetof(DKelControllerConfig, OpaqueDword23), 4}, {offsetof(DKelControllerConfig, OpaqueByte27), 1},
};

// Wider fields go through a local with memcpy because the packed record leaves some misaligned,
// such as the 16-bit delay at offset 3. Widths other than 1 and 2 copy four bytes, so the tables
// may hold only 1, 2 or 4.
void CopyField(UINT8* To, const UINT8* From, UINTN Width) {
  switch (Width) {
    case 1:
      *To = *From;
      break;
    case 2: {
      UINT16 Value;
      __builtin_memcpy(&Value, From, sizeof(Value));
      __builtin_memcpy(To, &Value, sizeof(Value));
      break;
    }
    default: {
      UINT32 Value;
      __builtin_memcpy(&Value, From, sizeof(Value));
      __builtin_memcpy(To, &Value, sizeof(Value));
      break;
    }
  }
}

void CopyFields(UINT8* To, const UINT8* From, const CopiedField* Fields, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    CopyField(To + Fields[Index].Offset, From + Fields[Index].Offset, Fields[Index].Width);
  }
}
}  // namespace

EFI_STATUS EFIAPI DKelPublishConfigHob(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                       VOID* Ppi) {
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  SvcGetBootMode(&BootMode);
  if (BootMode == BOOT_ON_S3_RESUME) {
    return EFI_SUCCESS;  // an S3 resume hands no configuration to later phases
  }
  const DKelConfig* Config = DKelLocateConfig();
  if (Config == nullptr) {
    return EFI_SUCCESS;
  }
  // The length covers the 24-byte GUID HOB header plus the 100-byte record, and must change with
  // the record's size.
  auto* Hob = static_cast<EFI_HOB_GUID_TYPE*>(SvcCreateHob(kDKelConfigHobLength));
  if (Hob == nullptr) {
    return EFI_SUCCESS;
  }
  GuidCopy(&Hob->Name, &kDKelConfigHobGuid);
  const auto* From = reinterpret_cast<const UINT8*>(Config);
  auto* To = reinterpret_cast<UINT8*>(Hob + 1);  // the record's image starts after the GUID HOB header
  CopyFields(To, From, kGlobalFields, sizeof(kGlobalFields) / sizeof(kGlobalFields[0]));
  for (UINTN Index = 0; Index < 2; ++Index) {
    // Entry 0 starts at 12 and entry 1 at 12 + 44 = 56, so the second ForcePowerPad moves from
    // record offset 59 to HOB offset 83.
    const UINTN Entry = offsetof(DKelConfig, Controller) + Index * sizeof(DKelControllerConfig);
    CopyFields(To + Entry, From + Entry, kControllerFields, sizeof(kControllerFields) / sizeof(kControllerFields[0]));
  }
  return EFI_SUCCESS;
}
