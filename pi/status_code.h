// Status-code PPIs and data records (PI, IA-32).
#pragma once

#include "pi/pei_services.h"

// Carries a status code from the module that reports it to the callbacks that registered for it. A
// reporter calls ReportStatusCode in the progress-code PPI; consumers add themselves through the
// handler PPI. Type, Value, Instance, CallerId and Data have the same form on both sides, so a
// report can be handed on unchanged.
typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

// Size counts only the bytes after this header, and Type says how to read them. They start
// HeaderSize bytes from the record's beginning.
struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20, "status-code data header is 20 bytes");
static_assert(offsetof(EFI_STATUS_CODE_DATA, Type) == 4, "Type at offset 4");

struct EFI_PEI_PROGRESS_CODE_PPI;
typedef EFI_STATUS(EFIAPI* EFI_PEI_REPORT_STATUS_CODE)(const EFI_PEI_SERVICES** PeiServices,
                                                      EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                      UINT32 Instance, const EFI_GUID* CallerId,
                                                      const EFI_STATUS_CODE_DATA* Data);

// ReportStatusCode takes no This pointer, so an implementation must find its state by other means,
// such as a HOB reached through PeiServices.
struct EFI_PEI_PROGRESS_CODE_PPI {
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
};
static_assert(sizeof(EFI_PEI_PROGRESS_CODE_PPI) == 4, "one function pointer");

typedef EFI_STATUS(EFIAPI* EFI_PEI_RSC_HANDLER_CALLBACK)(const EFI_PEI_SERVICES** PeiServices,
                                                        EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                        UINT32 Instance, const EFI_GUID* CallerId,
                                                        const EFI_STATUS_CODE_DATA* Data);
typedef EFI_STATUS(EFIAPI* EFI_PEI_RSC_HANDLER_REGISTER)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
// The callback's address is the only key, so it must be the one given to Register.
typedef EFI_STATUS(EFIAPI* EFI_PEI_RSC_HANDLER_UNREGISTER)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

struct EFI_PEI_RSC_HANDLER_PPI {
  EFI_PEI_RSC_HANDLER_REGISTER Register;
  EFI_PEI_RSC_HANDLER_UNREGISTER Unregister;
};
static_assert(sizeof(EFI_PEI_RSC_HANDLER_PPI) == 8, "two function pointers");

inline constexpr EFI_GUID kPeiStatusCodePpiGuid = {
    0x229832D3, 0x7A30, 0x4B36, {0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36}};
inline constexpr EFI_GUID kRscHandlerPpiGuid = {
    0x0065D394, 0x9951, 0x4144, {0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51}};
// Type of the standard debug record (EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID).
inline constexpr EFI_GUID kStatusCodeDataTypeDebugGuid = {
    0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};
