// The chipset series description the simulator, pei-sim and the fuzz
// targets read (controller_init/chipset_series_facts.h): each row against
// the series written out here, and against the module's own decisions on a
// board with that LPC bridge (the series, the GPIO table in use, the
// chipset root-port limit).
#include "controller_init/chipset_series_facts.h"
#include "sim/devices/lpc_bridge.h"
#include "tests/chipset/chipset_board.h"

namespace chip {
namespace {

// The series as the chipsets have them, written out independently.
struct ListedSeries {
  uint8_t series;
  uint16_t families[2];
  uint32_t gpioSeriesId;
  uint32_t gpioGroups;
  uint32_t chipsetRootPorts;
};
const ListedSeries kListed[] = {
    {1, {0x0680, 0xA300}, 3, 17, 24},
    {2, {0x0280, 0x9D80}, 4, 15, 16},
};
// Device IDs of no listed family, and what an absent bridge reads.
constexpr uint16_t kUnlistedIds[] = {0x0660, 0x06A0, 0xFFFF};

TEST(ChipsetSeriesFacts, RowsAreTheListedSeries) {
  ASSERT_EQ(std::size(kChipsetSeriesFacts), std::size(kListed));
  for (size_t i = 0; i < std::size(kListed); ++i) {
    const ChipsetSeriesFacts& row = kChipsetSeriesFacts[i];
    SCOPED_TRACE(unsigned{row.Series});
    EXPECT_EQ(row.Series, kListed[i].series);
    EXPECT_EQ(row.LpcFamilies[0], kListed[i].families[0]);
    EXPECT_EQ(row.LpcFamilies[1], kListed[i].families[1]);
    EXPECT_EQ(row.GpioSeriesId, kListed[i].gpioSeriesId);
    EXPECT_EQ(row.GpioGroupCount, kListed[i].gpioGroups);
    EXPECT_EQ(row.ChipsetRootPorts, kListed[i].chipsetRootPorts);
  }
  EXPECT_EQ(kUnrecognisedChipsetFacts.Series, 1);
}

// What the module decides on a board whose LPC bridge answers `deviceId`
// (nullopt: no bridge), compared with the row the description gives.
void ExpectModuleFollows(std::optional<uint16_t> deviceId, const ChipsetSeriesFacts& row, ChipsetSeries series) {
  SCOPED_TRACE(deviceId ? *deviceId : 0xFFFF);
  sim::PlatformConfig config;
  config.lpc.deviceId = deviceId;
  sim::Platform p(config);
  EXPECT_EQ(GetChipsetSeries(), series);
  EXPECT_EQ(ChipsetSeriesOfDeviceId(deviceId.value_or(0xFFFF)), series);
  UINT32 count = 0;
  UINT32 seriesId = 0;
  EXPECT_EQ(GpioTableInUse(&count, &seriesId), row.GpioTable);
  EXPECT_EQ(count, row.GpioGroupCount);
  EXPECT_EQ(seriesId, row.GpioSeriesId);
  UINT32 device = 0;
  UINT32 function = 0;
  EXPECT_EQ(RootPortToDevFn(kRootPortTypeChipset, row.ChipsetRootPorts - 1, &device, &function), EFI_SUCCESS);
  EXPECT_EQ(RootPortToDevFn(kRootPortTypeChipset, row.ChipsetRootPorts, &device, &function), EFI_INVALID_PARAMETER);
  // The simulated chipset carries the GPIO layout of the same series.
  EXPECT_EQ(&sim::LpcBridgeChipsetLayout(config.lpc), &row);
  EXPECT_EQ(&p.gpio.Layout(), &row);
}

TEST(ChipsetSeriesFacts, EachFamilyGivesTheModulesDecisionsOfItsRow) {
  for (const ChipsetSeriesFacts& row : kChipsetSeriesFacts) {
    for (uint16_t family : row.LpcFamilies) {
      const uint16_t members = static_cast<uint16_t>(~kLpcDeviceIdFamilyMask);
      ExpectModuleFollows(family, row, row.Series);
      ExpectModuleFollows(static_cast<uint16_t>(family | members), row, row.Series);
    }
  }
  for (uint16_t id : kUnlistedIds) ExpectModuleFollows(id, kUnrecognisedChipsetFacts, kChipsetSeriesUnknown);
  ExpectModuleFollows(std::nullopt, kUnrecognisedChipsetFacts, kChipsetSeriesUnknown);
}

// The simulator's own device IDs, chosen independently, fall in the
// families they stand for.
TEST(ChipsetSeriesFacts, TheSimulatorsExampleIdsAreOfTheirSeries) {
  EXPECT_EQ(ChipsetSeriesOfDeviceId(sim::kLpcDeviceIdSeries1), 1);
  EXPECT_EQ(ChipsetSeriesOfDeviceId(sim::kLpcDeviceIdSeries2), 2);
  EXPECT_EQ(ChipsetSeriesOfDeviceId(sim::kLpcDeviceIdUnlisted), kChipsetSeriesUnknown);
}

}  // namespace
}  // namespace chip
