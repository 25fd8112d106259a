// Access to the PEI Foundation: the PEI Services pointer and thin wrappers
// that fix the arguments the modules always pass.
//
// The pointer is found afresh for every call and never kept: on IA-32 the
// PEI Foundation stores it in the four bytes just below the IDT base.
#pragma once

#include "pi/pei_services.h"

extern "C" {
const EFI_PEI_SERVICES** GetPeiServices(void);

EFI_STATUS SvcInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList);
EFI_STATUS SvcNotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
// Instance 0, no descriptor requested; *Ppi is written only by the service.
EFI_STATUS SvcLocatePpi(const EFI_GUID* Guid, VOID** Ppi);
EFI_STATUS SvcGetBootMode(EFI_BOOT_MODE* BootMode);
// The first HOB of the HOB list, or null when the list cannot be had.
VOID* SvcGetHobList(void);
// A new GUID-extension HOB of Length bytes in all (header and name
// included), or null when the PEI Foundation refuses.
VOID* SvcCreateHob(UINT16 Length);
// A pool buffer, or null when the PEI Foundation answers an error.
VOID* SvcAllocatePool(UINTN Size);
}
