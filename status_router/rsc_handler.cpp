// Register and Unregister of the report-status-code handler PPI.
#include "platform/hob.h"
#include "platform/pei_services.h"
#include "status_router/registry.h"

EFI_STATUS EFIAPI Register(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Without the HOB list no duplicate can be ruled out, so nothing is added.
  const VOID* HobList = SvcGetHobList();
  if (HobList == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // The first HOB in registry order that offers a place wins. A HOB that can
  // still grow offers only its next unused index; a full one its lowest free
  // slot. The whole registry is searched for a duplicate before any write.
  RscHandlerRegistryData* Chosen = nullptr;
  UINT32 ChosenIndex = 0;
  for (RscHandlerRegistry* Hob = HobNextRegistry(HobList); Hob != nullptr; Hob = HobNextRegistry(HobAfter(Hob))) {
    RscHandlerRegistryData* Data = &Hob->Data;
    if (Chosen == nullptr && Data->Count < kRegistrySlots) {
      Chosen = Data;
      ChosenIndex = Data->Count;
    }
    const UINT32 InUse = RegistrySlotsInUse(Data);
    for (UINT32 Index = 0; Index < InUse; ++Index) {
      if (Data->Callbacks[Index] == Callback) {
        return EFI_ALREADY_STARTED;
      }
      if (Chosen == nullptr && Data->Callbacks[Index] == nullptr) {
        Chosen = Data;
        ChosenIndex = Index;
      }
    }
  }

  if (Chosen == nullptr) {
    Chosen = CreateRegistryHob();
    if (Chosen == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Chosen->Count = 0;
    ChosenIndex = 0;
  }

  Chosen->Callbacks[ChosenIndex] = Callback;
  // Taking a free slot below the high-water mark leaves Count as it is.
  if (ChosenIndex == Chosen->Count) {
    Chosen->Count = ChosenIndex + 1;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (RscHandlerRegistry* Hob = HobNextRegistry(SvcGetHobList()); Hob != nullptr;
       Hob = HobNextRegistry(HobAfter(Hob))) {
    RscHandlerRegistryData* Data = &Hob->Data;
    const UINT32 InUse = RegistrySlotsInUse(Data);
    for (UINT32 Index = 0; Index < InUse; ++Index) {
      if (Data->Callbacks[Index] == Callback) {
        // Count stays: it is a high-water mark, and the slot is reused only
        // once the HOB is full.
        Data->Callbacks[Index] = nullptr;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}
