#include "platform/pei_services.h"

#include "platform/hw_access.h"

const EFI_PEI_SERVICES** GetPeiServices(void) {
  // The PEI Foundation keeps the address of its services-table pointer in the
  // 32-bit word right below the IDT base.
  const UINT32 IdtBase = HwIdtBase();
  UINT32 Value;
  __builtin_memcpy(&Value, reinterpret_cast<const void*>(static_cast<uintptr_t>(IdtBase - 4)), sizeof(Value));
  return reinterpret_cast<const EFI_PEI_SERVICES**>(static_cast<uintptr_t>(Value));
}

EFI_STATUS SvcInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  const EFI_PEI_SERVICES** PeiServices = GetPeiServices();
  return (*PeiServices)->InstallPpi(PeiServices, PpiList);
}

EFI_STATUS SvcNotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList) {
  const EFI_PEI_SERVICES** PeiServices = GetPeiServices();
  return (*PeiServices)->NotifyPpi(PeiServices, NotifyList);
}

EFI_STATUS SvcLocatePpi(const EFI_GUID* Guid, VOID** Ppi) {
  const EFI_PEI_SERVICES** PeiServices = GetPeiServices();
  return (*PeiServices)->LocatePpi(PeiServices, Guid, 0, nullptr, Ppi);
}

EFI_STATUS SvcGetBootMode(EFI_BOOT_MODE* BootMode) {
  const EFI_PEI_SERVICES** PeiServices = GetPeiServices();
  return (*PeiServices)->GetBootMode(PeiServices, BootMode);
}

VOID* SvcGetHobList(void) {
  const EFI_PEI_SERVICES** PeiServices = GetPeiServices();
  // Starts as null so that a failing service leaves an empty list, never a
  // value the service did not write.
  VOID* HobList = nullptr;
  if (EFI_ERROR((*PeiServices)->GetHobList(PeiServices, &HobList))) {
    return nullptr;
  }
  return HobList;
}

VOID* SvcCreateHob(UINT16 Length) {
  const EFI_PEI_SERVICES** PeiServices = GetPeiServices();
  VOID* Hob = nullptr;
  if (EFI_ERROR((*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, Length, &Hob))) {
    return nullptr;
  }
  return Hob;
}

VOID* SvcAllocatePool(UINTN Size) {
  const EFI_PEI_SERVICES** PeiServices = GetPeiServices();
  VOID* Buffer = nullptr;
  if (EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}
