// The chipset series from the LPC bridge's device ID, and its cache.
#include "chipset/chipset_series.h"
#include "tests/chipset/chipset_board.h"

namespace chip {
namespace {

struct SeriesCase {
  const char* shows;
  std::optional<uint16_t> deviceId;  // nullopt: no LPC bridge
  uint8_t series;
  uint16_t read;  // what the device-ID read answers
};

const SeriesCase kSeriesCases[] = {
    {"family 0x0680 is series 1", 0x0680, 1, 0x0680},
    {"family 0xA300, low bits set", 0xA31F, 1, 0xA31F},
    {"family 0x0280 is series 2", 0x0281, 2, 0x0281},
    {"family 0x9D80, low bits set", 0x9D9F, 2, 0x9D9F},
    {"an unlisted family", 0x0660, 0xFF, 0x0660},
    {"bit 5 outside the mask of 0x0680", 0x06A0, 0xFF, 0x06A0},
    {"no bridge reads all-ones", std::nullopt, 0xFF, 0xFFFF},
};

TEST(ChipsetSeries, DeviceIdFamiliesMapToSeries) {
  for (const SeriesCase& c : kSeriesCases) {
    SCOPED_TRACE(c.shows);
    sim::PlatformConfig config;
    config.lpc.deviceId = c.deviceId;
    sim::Platform p(config);
    EXPECT_EQ(GetChipsetSeries(), c.series);
    EXPECT_EQ(DeviceLines(p.machine.trace()), std::vector<std::string>{R16(kLpcDeviceId, c.read)});
    EXPECT_EQ(ChipsetIsSeries2(), c.series == 2 ? TRUE : FALSE);
  }
}

TEST(ChipsetSeries, RecognisedSeriesIsReadOnceUnrecognisedEveryTime) {
  const struct {
    std::optional<uint16_t> deviceId;
    uint64_t readsForThreeCalls;
  } cases[] = {{0xA305, 1}, {0x9D84, 1}, {0x0660, 3}, {std::nullopt, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceId ? *c.deviceId : 0xFFFF);
    sim::PlatformConfig config;
    config.lpc.deviceId = c.deviceId;
    sim::Platform p(config);
    const uint8_t first = GetChipsetSeries();
    EXPECT_EQ(GetChipsetSeries(), first);
    EXPECT_EQ(ChipsetIsSeries2(), first == 2 ? TRUE : FALSE);
    const auto& entries = p.machine.trace().Entries();
    ASSERT_EQ(entries.size(), 1u) << p.machine.trace().Dump();
    EXPECT_EQ(entries[0].address, kLpcDeviceId);
    EXPECT_EQ(entries[0].count, c.readsForThreeCalls);
  }
}

// In flash the store to the cache does not take effect: the byte reads 0xFF
// again at every call. The answers stay the same; only the read repeats.
TEST(ChipsetSeries, SameAnswersWhenTheCacheStoreDoesNotTakeEffect) {
  for (uint16_t deviceId : {uint16_t{0xA305}, uint16_t{0x9D84}, uint16_t{0x0660}}) {
    SCOPED_TRACE(deviceId);
    sim::PlatformConfig config;
    config.lpc.deviceId = deviceId;
    sim::Platform p(config);
    const uint8_t cached = GetChipsetSeries();
    const BOOLEAN cachedIs2 = ChipsetIsSeries2();
    for (int call = 0; call < 3; ++call) {
      ChipsetSeriesCache = 0xFF;
      EXPECT_EQ(GetChipsetSeries(), cached);
      ChipsetSeriesCache = 0xFF;
      EXPECT_EQ(ChipsetIsSeries2(), cachedIs2);
    }
    // The first call, its repeat (when not cached) and six uncached calls.
    EXPECT_EQ(p.machine.trace().Entries().at(0).count, cached == 0xFF ? 8u : 7u);
  }
}

TEST(ChipsetSeries, EveryBootStartsWithAFreshCache) {
  {
    sim::Platform earlier(Series(0x9D84));
    ASSERT_EQ(GetChipsetSeries(), 2);
  }
  sim::Platform p(Series(0xA305));
  EXPECT_EQ(ChipsetSeriesCache, 0xFF);
  EXPECT_EQ(GetChipsetSeries(), 1);
  EXPECT_EQ(ChipsetSeriesCache, 1);
}

}  // namespace
}  // namespace chip
