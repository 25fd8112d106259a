// Which of the two supported chipset series this is.
#pragma once

#include "pi/uefi_types.h"

typedef UINT8 ChipsetSeries;

extern "C" {
ChipsetSeries GetChipsetSeries(void);
BOOLEAN ChipsetIsSeries2(void);
}
