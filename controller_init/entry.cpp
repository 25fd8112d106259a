#include "controller_init/entry.h"

#include "controller_init/config.h"
#include "controller_init/tasks.h"
#include "platform/memory.h"
#include "platform/pei_services.h"

// The PEI Foundation keeps pointers to these lists for the rest of PEI, so
// they are constant data of the image.
extern "C" constinit const EFI_PEI_NOTIFY_DESCRIPTOR DKelTriggerNotifyList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kTriggerPpiGuid,
     DKelOnTrigger},
};

extern "C" constinit const EFI_PEI_NOTIFY_DESCRIPTOR DKelEndOfPeiNotifyList[] = {
    // The HOB is built first; the tasks only read the record, so the copy is
    // the same either way.
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &kEndOfPeiPhasePpiGuid, DKelPublishConfigHob},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kEndOfPeiPhasePpiGuid,
     DKelOnEndOfPei},
};

DKelConfig* DKelLocateConfig(void) {
  VOID* Record = nullptr;
  if (EFI_ERROR(SvcLocatePpi(&kDKelConfigPpiGuid, &Record))) {
    return nullptr;
  }
  return static_cast<DKelConfig*>(Record);
}

EFI_STATUS EFIAPI DKelInitPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices) {
  auto* Descriptor = static_cast<EFI_PEI_PPI_DESCRIPTOR*>(AllocZeroed(sizeof(EFI_PEI_PPI_DESCRIPTOR)));
  if (Descriptor != nullptr) {
    // The record starts all zero: fields no module writes read as 0.
    auto* Record = static_cast<DKelConfig*>(AllocZeroed(sizeof(DKelConfig)));
    if (Record != nullptr) {
      Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
      Descriptor->Guid = &kDKelConfigPpiGuid;
      Descriptor->Ppi = Record;
      SvcInstallPpi(Descriptor);
    }
  }
  SvcNotifyPpi(DKelTriggerNotifyList);
  return SvcNotifyPpi(DKelEndOfPeiNotifyList);
}

EFI_STATUS EFIAPI DKelOnTrigger(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, VOID* Ppi) {
  DKelApplySetup();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DKelOnEndOfPei(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                 VOID* Ppi) {
  const DKelConfig* Config = DKelLocateConfig();
  if (Config == nullptr) {
    return EFI_SUCCESS;
  }
  // Exactly 1 counts as enabled; the dispatcher runs once however many are.
  for (UINTN Index = 0; Index < 2; ++Index) {
    if (Config->Controller[Index].Enabled == 1) {
      DKelRunTasks();
      break;
    }
  }
  return EFI_SUCCESS;
}
