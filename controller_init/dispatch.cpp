/*
 * Runs the task table against the configuration record for the current boot. DKelRunTasks locates
 * the record, queries the boot mode and has the outcome reduced to one filter bit. The walker then
 * calls the matching rows in table order.
 */
#include "controller_init/tasks.h"
#include "platform/pei_services.h"

namespace {
// The name of the row that ends the task table.
constexpr CHAR8 kEndOfTaskName[] = "END_OF_TASK";

bool NameIsEndOfTask(const CHAR8* Name) {
  // The first mismatch returns, so neither string is read past its terminator.
  for (UINTN Index = 0;; ++Index) {
    if (Name[Index] != kEndOfTaskName[Index]) {
      return false;
    }
    if (Name[Index] == '\0') {
      return true;
    }
  }
}

}  // namespace

UINT32 DKelBootModeBit(EFI_STATUS Status, EFI_BOOT_MODE BootMode) {
  if (EFI_ERROR(Status)) {
    return 0;
  }
  if (BootMode == BOOT_ON_S3_RESUME) {
    return TaskOnS3Resume;
  }
  if (BootMode == BOOT_ON_S4_RESUME) {
    return TaskOnS4Resume;
  }
  return TaskOnNormalBoot;
}

void DKelWalkTaskTable(const DKelTask* Table, DKelConfig* Config, UINT32 ModeBit) {
  // The name is tested before the handler, so even rows that are skipped need a non-null name.
  for (const DKelTask* Row = Table; !NameIsEndOfTask(Row->Name); ++Row) {
    // On S4 resume ModeBit is 4: mask 0x5 runs, mask 0x1 is skipped.
    if (Row->Handler == nullptr || Row->Mask == 0 || (Row->Mask & ModeBit) == 0) {
      continue;
    }
    if (EFI_ERROR(Row->Handler(Config))) {
      return;  // the first error ends the walk for this boot
    }
  }
}

void DKelRunTasks(void) {
  DKelConfig* Config = DKelLocateConfig();
  if (Config == nullptr) {
    return;
  }
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  const EFI_STATUS Status = SvcGetBootMode(&BootMode);
  DKelWalkTaskTable(DKelTaskTable, Config, DKelBootModeBit(Status, BootMode));
}
