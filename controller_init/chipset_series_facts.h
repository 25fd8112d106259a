// What each chipset series changes for the modules, one row per series: the
// LPC device-ID families that select it, the GPIO group table with its row
// count and pad series id, and how many chipset root ports it has. A
// description for the simulator's devices, pei-sim, the guide and the fuzz
// targets, so that a further series is one more row here (and its constants
// and table in the module). Every value in a row is the module's own
// constant; which family belongs to which series and which table serves
// which series is decided by the module's code (chipset_series.cpp,
// gpio_group_tables.cpp, root_port.cpp) and compared with these rows by
// tests/chipset/series_facts_test.cpp. Header-only; the module does not
// read it, so it adds nothing to the image.
#pragma once

#include "chipset/chipset_series.h"
#include "chipset/gpio_group_tables.h"
#include "controller_init/root_port.h"

struct ChipsetSeriesFacts {
  ChipsetSeries Series;  // as GetChipsetSeries answers it
  UINT16 LpcFamilies[2];  // device ID & kLpcDeviceIdFamilyMask
  const GpioGroupDescriptor* GpioTable;
  UINT32 GpioGroupCount;
  UINT32 GpioSeriesId;  // bits 31-24 of the series' pads, bits 15-8 of its groups
  UINT32 ChipsetRootPorts;  // 0-based chipset root-port numbers below this exist
};

inline constexpr ChipsetSeriesFacts kChipsetSeriesFacts[] = {
    {kChipsetSeries1, {kLpcFamilySeries1A, kLpcFamilySeries1B}, GpioGroupTable1, kGpioGroupCountTable1,
     kGpioSeriesIdTable1, kChipsetRootPortCount},
    {kChipsetSeries2, {kLpcFamilySeries2A, kLpcFamilySeries2B}, GpioGroupTable2, kGpioGroupCountTable2,
     kGpioSeriesIdTable2, kChipsetRootPortCountSeries2},
};

// A chipset whose LPC bridge is absent or of no listed family is served
// like series 1: its GPIO table, pad series id and root-port limit.
inline constexpr const ChipsetSeriesFacts& kUnrecognisedChipsetFacts = kChipsetSeriesFacts[0];

// The series a device ID selects; kChipsetSeriesUnknown for any other (an
// absent bridge reads 0xFFFF, which masks to no listed family).
constexpr ChipsetSeries ChipsetSeriesOfDeviceId(UINT16 DeviceId) {
  const UINT16 Family = static_cast<UINT16>(DeviceId & kLpcDeviceIdFamilyMask);
  for (const ChipsetSeriesFacts& Row : kChipsetSeriesFacts) {
    for (UINT16 Listed : Row.LpcFamilies) {
      if (Listed == Family) return Row.Series;
    }
  }
  return kChipsetSeriesUnknown;
}

// The row that serves a series code (kUnrecognisedChipsetFacts for an
// unknown one).
constexpr const ChipsetSeriesFacts& ChipsetSeriesFactsOf(ChipsetSeries Series) {
  for (const ChipsetSeriesFacts& Row : kChipsetSeriesFacts) {
    if (Row.Series == Series) return Row;
  }
  return kUnrecognisedChipsetFacts;
}

// The series with the most chipset root ports: the module refuses numbers
// at or above its limit before it asks the chipset which series it is.
constexpr const ChipsetSeriesFacts& WidestChipsetSeries() {
  const ChipsetSeriesFacts* Widest = &kChipsetSeriesFacts[0];
  for (const ChipsetSeriesFacts& Row : kChipsetSeriesFacts) {
    if (Row.ChipsetRootPorts > Widest->ChipsetRootPorts) Widest = &Row;
  }
  return *Widest;
}
// Whether a pad exists on a chipset of this row, as the module tests every
// pad before it touches a GPIO register: the pad's series id is the row's,
// its group a row of the row's group table, and its number below that
// group's pad count. The module refuses any other pad without an access.
constexpr bool GpioPadExistsOn(const ChipsetSeriesFacts& Row, GpioPad Pad) {
  return GpioPadSeriesId(Pad) == Row.GpioSeriesId && GpioPadGroupIndex(Pad) < Row.GpioGroupCount &&
         GpioPadNumber(Pad) < Row.GpioTable[GpioPadGroupIndex(Pad)].PadCount;
}

static_assert(WidestChipsetSeries().ChipsetRootPorts == kChipsetRootPortCount,
              "the module's first check uses the widest limit");
static_assert(ChipsetSeriesOfDeviceId(0xFFFF) == kChipsetSeriesUnknown, "an absent bridge selects no series");
