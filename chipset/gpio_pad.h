// GPIO pad operations of the chipset.
#pragma once

#include "pi/uefi_types.h"

typedef UINT32 GpioPad;

extern "C" {
// Drives a host-owned pad's output level (0 or 1), opening and restoring
// its lock bits around the one write.
EFI_STATUS GpioSetOutputLevel(GpioPad Pad, UINT32 Level);
}
