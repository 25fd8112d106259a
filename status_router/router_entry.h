// Entry point of RscRouterPei and what it publishes: the report-status-code
// handler PPI and the status-code PPI, both constant data of the image that
// the PPI database points at until the end of PEI.
#pragma once

#include "pi/status_code.h"

extern "C" {
EFI_STATUS EFIAPI RscRouterPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);

extern const EFI_PEI_RSC_HANDLER_PPI RscHandlerPpi;
extern const EFI_PEI_PROGRESS_CODE_PPI StatusCodePpi;
// Lists of one descriptor each.
extern const EFI_PEI_PPI_DESCRIPTOR RscHandlerPpiDescriptor[];
extern const EFI_PEI_PPI_DESCRIPTOR StatusCodePpiDescriptor[];
}
