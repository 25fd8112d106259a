/* dkel_rsc.h on its own: its own GUID and status types, no EFI_ name. */
#include "dkel_rsc.h"

#ifdef EFI_SUCCESS
#error "dkel_rsc.h must define no EFI_ name of its own"
#endif

#include <string.h>

static const DKEL_GUID kConfigPpi = DKEL_CONFIG_PPI_GUID;

int main(void) {
  DKEL_CONFIG config;
  DKEL_STATUS status = 0;
  memset(&config, 0, sizeof config);
  config.Controller[0].RootPortType = DKEL_ROOT_PORT_TYPE_CHIPSET;
  config.Controller[0].RootPortNumber = 5;
  config.Controller[0].TogglePad = DKEL_GPIO_PAD(DKEL_GPIO_SERIES_ID_SERIES_1, 1, 0x0A);
  /* The record's bytes are where the guide says they are. */
  if (((const uint8_t*)&config)[12 + 31] != 0x0A || ((const uint8_t*)&config)[12 + 33] != 0x01) status = 1;
  if (kConfigPpi.Data1 != 0xD7E7E1E6u) status = 1;
  return (int)status;
}
