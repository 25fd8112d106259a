/* dkel_rsc.h before a platform's PI header: nothing clashes, and the
   header's types stay its own. */
#include "dkel_rsc.h"
#include "platform_pi_stand_in.h"

#if DKEL_EFI_TYPES_FROM_PLATFORM
#error "without a platform header before it, dkel_rsc.h uses its own types"
#endif

int OtherUnit(void) {
  const DKEL_GUID hob = DKEL_CONFIG_HOB_GUID;
  DKEL_TSC_FREQUENCY_HOB frequency;
  frequency.TicksPerSecond = 0;
  return (hob.Data1 == 0x74A81EAAu && sizeof frequency == 32) ? 0 : 1;
}
