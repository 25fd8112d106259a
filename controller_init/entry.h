// Entry point and notification callbacks of DKelInitPei.
#pragma once

#include "pi/pei_services.h"

extern "C" {
EFI_STATUS EFIAPI DKelInitPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);
EFI_STATUS EFIAPI DKelOnTrigger(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, VOID* Ppi);
EFI_STATUS EFIAPI DKelOnEndOfPei(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                 VOID* Ppi);
extern const EFI_PEI_NOTIFY_DESCRIPTOR DKelTriggerNotifyList[];
extern const EFI_PEI_NOTIFY_DESCRIPTOR DKelEndOfPeiNotifyList[];
}

// Published by another module; this module only waits for its installation.
inline constexpr EFI_GUID kTriggerPpiGuid = {
    0x970F9C60, 0x8547, 0x49D7, {0xA4, 0x0B, 0x1E, 0xC4, 0xBC, 0x4E, 0xE8, 0x9B}};
