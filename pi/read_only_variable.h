// EFI_PEI_READ_ONLY_VARIABLE2_PPI.
#pragma once

#include "pi/uefi_types.h"

// Gives access to UEFI variables during PEI, without a way to write them: LocatePpi with this GUID
// yields the structure below, whose address goes back in as This.
inline constexpr EFI_GUID kReadOnlyVariable2PpiGuid = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};

struct EFI_PEI_READ_ONLY_VARIABLE2_PPI;

// DataSize holds the buffer's size on entry and the variable's on return, also when the result is
// EFI_BUFFER_TOO_SMALL.
typedef EFI_STATUS(EFIAPI* EFI_PEI_GET_VARIABLE2)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This,
                                                 const CHAR16* VariableName, const EFI_GUID* VariableGuid,
                                                 UINT32* Attributes, UINTN* DataSize, VOID* Data);
// Takes the previous name and GUID and overwrites them with the next.
typedef EFI_STATUS(EFIAPI* EFI_PEI_GET_NEXT_VARIABLE_NAME2)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This,
                                                           UINTN* VariableNameSize, CHAR16* VariableName,
                                                           EFI_GUID* VariableGuid);

struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  EFI_PEI_GET_NEXT_VARIABLE_NAME2 NextVariableName;
};
static_assert(sizeof(EFI_PEI_READ_ONLY_VARIABLE2_PPI) == 8, "two function pointers");
