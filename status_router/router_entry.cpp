#include "status_router/router_entry.h"

#include "platform/pei_services.h"
#include "status_router/registry.h"
#include "status_router/report_status_code.h"

// The image executes in place: everything the PPI database refers to is
// constant, constant-initialised data of the image.
extern "C" constinit const EFI_PEI_RSC_HANDLER_PPI RscHandlerPpi = {Register, Unregister};
extern "C" constinit const EFI_PEI_PROGRESS_CODE_PPI StatusCodePpi = {ReportStatusCode};

// Flags of a one-entry PPI list.
constexpr UINTN kSinglePpiFlags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

// The descriptor's Ppi member is not const in the PI layout; the PPI
// database only hands the pointer on and nothing writes through it.
extern "C" constinit const EFI_PEI_PPI_DESCRIPTOR RscHandlerPpiDescriptor[] = {
    {kSinglePpiFlags, &kRscHandlerPpiGuid, const_cast<EFI_PEI_RSC_HANDLER_PPI*>(&RscHandlerPpi)},
};
extern "C" constinit const EFI_PEI_PPI_DESCRIPTOR StatusCodePpiDescriptor[] = {
    {kSinglePpiFlags, &kPeiStatusCodePpiGuid, const_cast<EFI_PEI_PROGRESS_CODE_PPI*>(&StatusCodePpi)},
};

EFI_STATUS EFIAPI RscRouterPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices) {
  // A first, empty registry. Should CreateHob refuse, the first Register
  // makes one.
  RscHandlerRegistryData* Registry = CreateRegistryHob();
  if (Registry != nullptr) {
    Registry->Count = 0;
  }

  // Callbacks can be registered before any status code reaches this module.
  SvcInstallPpi(RscHandlerPpiDescriptor);

  // Replace an earlier status-code provider in place, so that instance 0 of
  // the GUID is this module's; install afresh when there is none.
  const EFI_PEI_SERVICES** Services = GetPeiServices();
  EFI_PEI_PPI_DESCRIPTOR* Located = nullptr;
  VOID* Interface = nullptr;
  const EFI_STATUS Status = (*Services)->LocatePpi(Services, &kPeiStatusCodePpiGuid, 0, &Located, &Interface);
  // A success that names no descriptor leaves nothing to replace.
  if (!EFI_ERROR(Status) && Located != nullptr) {
    Services = GetPeiServices();
    (*Services)->ReInstallPpi(Services, Located, StatusCodePpiDescriptor);
  } else {
    SvcInstallPpi(StatusCodePpiDescriptor);
  }
  return EFI_SUCCESS;
}
