/*
 * Picks the group table, its row count and its pad series id as one matched set; a chipset not
 * recognised as series 2 gets table 1.
 */
#include "chipset/gpio_group_tables.h"

#include "chipset/chipset_series.h"

const GpioGroupDescriptor* GpioTableInUse(UINT32* Count, UINT32* SeriesId) {
  if (ChipsetIsSeries2()) {
    *Count = kGpioGroupCountTable2;
    *SeriesId = kGpioSeriesIdTable2;
    return GpioGroupTable2;
  }
  *Count = kGpioGroupCountTable1;
  *SeriesId = kGpioSeriesIdTable1;
  return GpioGroupTable1;
}

const GpioGroupDescriptor* GpioGetGroupTable(UINT32* Count) {
  UINT32 SeriesId = 0;
  return GpioTableInUse(Count, &SeriesId);
}
