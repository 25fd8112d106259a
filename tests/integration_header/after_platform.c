/* dkel_rsc.h after a platform's PI header: DKEL_GUID is the platform's
   EFI_GUID (a GUID from here goes to a PEI service without a cast) and
   DKEL_STATUS its EFI_STATUS. Linked with before_platform.c, which includes
   the two the other way round. */
#include "platform_pi_stand_in.h"
#include "dkel_rsc.h"

#if !DKEL_EFI_TYPES_FROM_PLATFORM
#error "the platform's EFI_SUCCESS should have selected its EFI types"
#endif

static const EFI_GUID kTrigger = DKEL_TRIGGER_PPI_GUID;
static const DKEL_GUID kConfigPpi = DKEL_CONFIG_PPI_GUID;

int OtherUnit(void);

EFI_STATUS StandInLocatePpi(const EFI_GUID* Guid, VOID** Ppi) {
  *Ppi = 0;
  return Guid->Data1 == 0xD7E7E1E6u ? EFI_SUCCESS : EFI_NOT_FOUND;
}

int main(void) {
  VOID* ppi;
  DKEL_STATUS status = StandInLocatePpi(&kConfigPpi, &ppi);
  EFI_STATUS missing = StandInLocatePpi(&kTrigger, &ppi);
  return (status == EFI_SUCCESS && missing == EFI_NOT_FOUND && OtherUnit() == 0) ? 0 : 1;
}
