// Which pads exist on each chipset (GpioPadExistsOn in
// controller_init/chipset_series_facts.h, which pei-sim reads to name a pad
// the module will refuse): each case written out against the group tables,
// and the module's own test of a pad on a board of that series agreeing.
#include "controller_init/chipset_series_facts.h"
#include "sim/devices/lpc_bridge.h"
#include "tests/chipset/chipset_board.h"

namespace chip {
namespace {

struct PadCase {
  const char* what;
  uint16_t deviceId;  // the LPC bridge's
  uint32_t pad;
  bool exists;
};

const PadCase kPadCases[] = {
    {"series 1: group 1, pad 11", sim::kLpcDeviceIdSeries1, 0x0301000B, true},
    {"series 1: the last pad of group 0 (25 pads)", sim::kLpcDeviceIdSeries1, 0x03000018, true},
    {"series 1: one past the last pad of group 0", sim::kLpcDeviceIdSeries1, 0x03000019, false},
    {"series 1: the last group (16, 9 pads)", sim::kLpcDeviceIdSeries1, 0x03100008, true},
    {"series 1: group 17 is past the table", sim::kLpcDeviceIdSeries1, 0x03110000, false},
    {"series 1: group 0x99", sim::kLpcDeviceIdSeries1, 0x0399000A, false},
    {"series 1: a pad of series 2", sim::kLpcDeviceIdSeries1, 0x04010001, false},
    {"series 2: a pad of series 1", sim::kLpcDeviceIdSeries2, 0x0301000B, false},
    {"series 2: group 1, pad 1", sim::kLpcDeviceIdSeries2, 0x04010001, true},
    {"series 2: group 15 is past the table", sim::kLpcDeviceIdSeries2, 0x040F0000, false},
    {"series 2: group 14 has 6 pads", sim::kLpcDeviceIdSeries2, 0x040E0006, false},
    {"an unlisted chipset is served like series 1", sim::kLpcDeviceIdUnlisted, 0x0301000B, true},
};

TEST(GpioPadFacts, APadExistsWhereTheModuleTakesIt) {
  for (const PadCase& c : kPadCases) {
    SCOPED_TRACE(c.what);
    const ChipsetSeriesFacts& row = ChipsetSeriesFactsOf(ChipsetSeriesOfDeviceId(c.deviceId));
    EXPECT_EQ(GpioPadExistsOn(row, c.pad), c.exists);
    sim::PlatformConfig config;
    config.lpc.deviceId = c.deviceId;
    sim::Platform p(config);
    EXPECT_EQ(GpioPadIsValid(c.pad) == TRUE, c.exists);
  }
}

}  // namespace
}  // namespace chip
