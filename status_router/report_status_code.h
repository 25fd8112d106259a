// The function of the module's status-code PPI: every status code reported
// through it is handed to each registered callback, in registry order.
#pragma once

#include "pi/status_code.h"

extern "C" {
// EFI_SUCCESS, or EFI_INVALID_PARAMETER when a variable-argument debug
// record cannot be converted (the code is then dropped and no callback
// runs). Callbacks' results are not used.
EFI_STATUS EFIAPI ReportStatusCode(const EFI_PEI_SERVICES** PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                   const EFI_STATUS_CODE_DATA* Data);
}
