#include "chipset/chipset_series.h"

#include "platform/hw_access.h"

// The header gives it C linkage under its known name.
constinit UINT8 ChipsetSeriesCache = kChipsetSeriesUnknown;

namespace {
ChipsetSeries SeriesOfFamily(UINT16 Family) {
  switch (Family) {
    case kLpcFamilySeries2A:
    case kLpcFamilySeries2B:
      return kChipsetSeries2;
    case kLpcFamilySeries1A:
    case kLpcFamilySeries1B:
      return kChipsetSeries1;
    default:
      // An absent bridge reads 0xFFFF, which masks to an unlisted family.
      return kChipsetSeriesUnknown;
  }
}
}  // namespace

ChipsetSeries GetChipsetSeries(void) {
  if (ChipsetSeriesCache != kChipsetSeriesUnknown) {
    return ChipsetSeriesCache;
  }
  const UINT16 DeviceId = HwMemRead16(kLpcBridgeDeviceIdAddress);
  const ChipsetSeries Series = SeriesOfFamily(DeviceId & kLpcDeviceIdFamilyMask);
  // An unrecognised answer is stored too, so it is asked again next time.
  ChipsetSeriesCache = Series;
  return Series;
}

BOOLEAN ChipsetIsSeries2(void) { return GetChipsetSeries() == kChipsetSeries2 ? TRUE : FALSE; }
