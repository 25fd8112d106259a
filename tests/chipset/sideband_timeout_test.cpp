// Sideband waits that run out: each costs 0x0FFFFFFF status reads.
#include "chipset/gpio_pad.h"
#include "chipset/sideband.h"
#include "tests/chipset/chipset_board.h"

namespace chip {
namespace {

TEST(SidebandTimeout, BridgeNeverIdleTimesOutBeforeWritingAnything) {
  sim::PlatformConfig config;
  config.sideband.busyReadsAtStart = std::nullopt;
  Board b(config);
  const uint32_t data = 4;
  uint8_t response = 0xAA;
  EXPECT_EQ(SidebandMessage(0x6E, &data, 0x88, &response, 0x13), EFI_TIMEOUT);
  EXPECT_EQ(response, 0xAA);
  EXPECT_EQ(b.Lines(), (std::vector<std::string>{R16(kSbVendor, kSbVendorId), R16(kSbStatus, 0x0001, kMaxPolls)}));
}
TEST(SidebandTimeout, MessageNeverCompletingLeavesResponseFour) {
  sim::PlatformConfig config;
  config.sideband.reply.busyReads = std::nullopt;
  Board b(config);
  const uint32_t data = 4;
  uint8_t response = 0xAA;
  EXPECT_EQ(SidebandMessage(0x6E, &data, 0x88, &response, 0x13), EFI_TIMEOUT);
  EXPECT_EQ(response, 4);
  std::vector<std::string> expected = Message(0x6E, 0x88, 4);
  expected.back() = R16(kSbStatus, 0x1301, kMaxPolls);
  EXPECT_EQ(b.Lines(), expected);
}

// The unlock message is still busy at the last permitted poll; the bridge
// finishes it at the next read, which the relock's idle wait makes.
TEST(SidebandTimeout, TimedOutUnlockStillLetsTheWriteSucceed) {
  constexpr uint32_t kPad = 0x030C0025;
  sim::PlatformConfig config;
  config.gpio.pads = {{.pad = kPad, .outputLocked = true}};
  config.sideband.script = {{.busyReads = kMaxPolls}};
  Board b(config);
  EXPECT_EQ(GpioSetOutputLevel(kPad, 1), EFI_SUCCESS);
  ASSERT_EQ(b.p.sideband->Messages().size(), 2u);
  EXPECT_EQ(b.p.sideband->Messages()[0].data, 0u);
  EXPECT_EQ(b.p.sideband->Messages()[1].data, 0x20u);
  EXPECT_EQ(b.trace().WritesTo(Pcr(0x6D, 0x0C50)).size(), 1u);
  // The unlock arrived only after the write, so the locked pad kept its level.
  EXPECT_EQ(b.p.gpio.PadConfig(kPad), 0u);
  EXPECT_TRUE(b.p.gpio.OutputLocked(kPad));
}

}  // namespace
}  // namespace chip
