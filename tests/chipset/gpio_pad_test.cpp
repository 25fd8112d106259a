// GPIO pad operations against the GPIO communities and the sideband bridge.
#include "chipset/gpio_pad.h"
#include "tests/chipset/chipset_board.h"

namespace chip {
namespace {

// Series 1, row 12: port 0x6D, 40 pads, ownership at 0x40, configuration
// locks at 0xA0 and 0xA8, output locks at 0xA4 and 0xAC, pad 0 at 0xA00.
// Pad 37: register index 1, bit 5 (mask 0x20), ownership register 0x50
// bits 21-20, configuration dword 0xA00 + 0x250.
constexpr uint32_t kPad37 = 0x030C0025;
// Pad 36 is the neighbour of pad 37 in the same lock register, at bit 4 (mask 0x10). Tests lock it
// to prove that an update for pad 37 keeps the other bits.
constexpr uint32_t kPad36 = 0x030C0024;
constexpr uint32_t kGroup12 = 0x030C;
// Eight pads share an ownership register, so pad 37 is in register 37 / 8 = 4, at 0x40 + 4 * 4 =
// 0x50.
constexpr uint32_t kOwnership37 = Pcr(0x6D, 0x0050);
// Configuration and output lock registers alternate, so the next register of the same sort is 8
// bytes on: 0xA0 + 8 here and 0xA4 + 8 below.
constexpr uint32_t kConfigLock37 = Pcr(0x6D, 0x00A8);
constexpr uint32_t kOutputLock37 = Pcr(0x6D, 0x00AC);
// Pads lie 16 bytes apart: 37 * 16 = 0x250, added to 0xA00.
constexpr uint32_t kConfig37 = Pcr(0x6D, 0x0C50);
// The status word as a completed message leaves it: its opcode stays.
constexpr uint16_t kAfterMessage = 0x1300;

sim::PlatformConfig Pads(std::vector<sim::GpioPadSetting> pads) {
  sim::PlatformConfig config;
  config.gpio.pads = std::move(pads);
  return config;
}

// Matches the text that Line() prints: a space, then the address in upper-case hex. The LPC
// bridge's ID register at E00F8002 does not match. A change to Line()'s format must be carried
// over here.
bool TouchesSideband(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) {
    if (l.find(" E00F9") != std::string::npos) return true;
  }
  return false;
}

// Both pads' output locks are set, so the register holds 0x20 | 0x10 = 0x30. Pad 37's
// configuration lock is set too, yet its register is absent from the expected accesses: a level of
// 0 or 1 needs the output lock alone.
TEST(GpioPad, LevelOneOpensAndRestoresTheOutputLockOnly) {
  Board b(Pads({{.pad = kPad37, .configLocked = true, .outputLocked = true, .config = 0x44000300},
                {.pad = kPad36, .outputLocked = true}}));
  EXPECT_EQ(GpioSetOutputLevel(kPad37, 1), EFI_SUCCESS);

  std::vector<std::string> expected = {
      R32(kOwnership37, 0x00000000),
      R32(kOutputLock37, 0x00000030, 2),  // the pad's lock bit, then the register to update
  };
  // The unlock clears pad 37's bit and keeps pad 36's: 0x30 & ~0x20 = 0x10. It must come before
  // the configuration write, because the hardware ignores an output change while the lock is set.
  Append(expected, Message(0x6D, 0x00AC, 0x00000010));
  expected.push_back(R32(kConfig37, 0x44000300));
  expected.push_back(W32(kConfig37, 0x44000301));
  // The relock reads the register again instead of reusing the earlier value, then sends 0x10 |
  // 0x20 = 0x30. Its message starts from status 0x1300, left by the unlock.
  expected.push_back(R32(kOutputLock37, 0x00000010));
  Append(expected, Message(0x6D, 0x00AC, 0x00000030, kAfterMessage));
  EXPECT_EQ(b.Lines(), expected);

  EXPECT_EQ(b.p.gpio.PadConfig(kPad37), 0x44000301u);
  EXPECT_TRUE(b.p.gpio.OutputLocked(kPad37));
  EXPECT_TRUE(b.p.gpio.OutputLocked(kPad36));
  EXPECT_TRUE(b.p.gpio.ConfigLocked(kPad37));
}

// Level 0 clears bit 0 and keeps the other 31 bits. The lock register is read once, and as the pad
// was not locked there is nothing to open, and no lock is set afterwards.
TEST(GpioPad, LevelZeroWithLocksClearSendsNoMessage) {
  Board b(Pads({{.pad = kPad37, .config = 0xFFFFFFFF}}));
  EXPECT_EQ(GpioSetOutputLevel(kPad37, 0), EFI_SUCCESS);
  EXPECT_EQ(b.Lines(), (std::vector<std::string>{
                           R32(kOwnership37, 0x00000000),
                           R32(kOutputLock37, 0x00000000),
                           R32(kConfig37, 0xFFFFFFFF),
                           W32(kConfig37, 0xFFFFFFFE),
                       }));
  EXPECT_EQ(b.p.gpio.PadConfig(kPad37), 0xFFFFFFFEu);
}

// A level with bits above bit 0 changes the configuration: both locks are
// opened and restored, four messages in all.
TEST(GpioPad, WiderLevelOpensBothLocks) {
  // GpioWritePadOutput is called directly, and the expected accesses hold no ownership read; that
  // check shows up in the GpioSetOutputLevel tests. Level 2 turns configuration 0x1 into 0x2, so
  // bit 0 is cleared as bit 1 is set.
  Board b(Pads({{.pad = kPad37, .configLocked = true, .outputLocked = true, .config = 0x00000001}}));
  GpioWritePadOutput(kPad37, 2);

  std::vector<std::string> expected = {R32(kConfigLock37, 0x00000020, 2)};
  Append(expected, Message(0x6D, 0x00A8, 0x00000000));
  expected.push_back(R32(kOutputLock37, 0x00000020, 2));
  Append(expected, Message(0x6D, 0x00AC, 0x00000000, kAfterMessage));
  expected.push_back(R32(kConfig37, 0x00000001));
  expected.push_back(W32(kConfig37, 0x00000002));
  // Both locks are restored after the write in the order they were opened, configuration first.
  // Each relock rereads its register, now 0, and sends 0x20.
  expected.push_back(R32(kConfigLock37, 0x00000000));
  Append(expected, Message(0x6D, 0x00A8, 0x00000020, kAfterMessage));
  expected.push_back(R32(kOutputLock37, 0x00000000));
  Append(expected, Message(0x6D, 0x00AC, 0x00000020, kAfterMessage));
  EXPECT_EQ(b.Lines(), expected);

  EXPECT_EQ(b.p.gpio.PadConfig(kPad37), 0x00000002u);
  EXPECT_TRUE(b.p.gpio.ConfigLocked(kPad37));
  EXPECT_TRUE(b.p.gpio.OutputLocked(kPad37));
}

// The ownership read is the sole access, so refusal comes before the locks are looked at. Owner 2,
// for example, reads as 2 << 20 = 0x00200000; owner 0 is the host.
TEST(GpioPad, PadOwnedByAnotherAgentIsRefusedUnwritten) {
  for (uint8_t owner : {1, 2, 3}) {
    Board b(Pads({{.pad = kPad37, .owner = owner}}));
    EXPECT_EQ(GpioSetOutputLevel(kPad37, 1), EFI_UNSUPPORTED);
    EXPECT_EQ(b.Lines(), std::vector<std::string>{R32(kOwnership37, static_cast<uint32_t>(owner) << 20)});
  }
}

TEST(GpioPad, InvalidPadsTouchNoRegister) {
  Board b;
  // In order: pad 40 of a group whose last pad is 39; group 17 where the groups run from 0 to 16;
  // series ID 4 and series ID 0 on a board whose pads carry 3.
  for (uint32_t pad : {0x030C0028u, 0x03110000u, 0x040C0025u, 0x000C0025u}) {
    SCOPED_TRACE(pad);
    uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(GpioSetOutputLevel(pad, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(GpioGetPadOwnership(pad, &out), EFI_INVALID_PARAMETER);
    EXPECT_EQ(GpioGetPadConfigLock(pad, &out), EFI_INVALID_PARAMETER);
    EXPECT_EQ(GpioGetPadOutputLock(pad, &out), EFI_INVALID_PARAMETER);
    EXPECT_EQ(GpioLockPadConfig(pad), EFI_INVALID_PARAMETER);
    // This call returns no status, so an invalid pad is reported as not host owned.
    EXPECT_EQ(GpioPadIsHostOwned(pad), FALSE);
    EXPECT_EQ(out, 0xDEADBEEFu);
  }
  EXPECT_TRUE(b.Lines().empty());
}

TEST(GpioPad, OwnershipFieldOfEachPadOfARegister) {
  Board b;
  // Pads 32 to 39 share the register at 0x50; pad 32 + k holds bits 4k+1..4k.
  b.p.gpio.Poke(0x6D, 0x0050, 0xC3210FEDu);
  // The low two bits of the digits of 0xC3210FED, from the right: D gives 1, E gives 2, F gives 3,
  // 0 gives 0, then 1, 2, 3, and C gives 0. D, E, F and C also have higher bits set, which must be
  // masked off.
  const uint32_t owners[8] = {1, 2, 3, 0, 1, 2, 3, 0};
  for (uint32_t k = 0; k < 8; ++k) {
    uint32_t owner = 0xDEAD;
    EXPECT_EQ(GpioGetPadOwnership(0x030C0020 + k, &owner), EFI_SUCCESS);
    EXPECT_EQ(owner, owners[k]) << "pad " << 32 + k;
    EXPECT_EQ(GpioPadIsHostOwned(0x030C0020 + k), owners[k] == 0 ? TRUE : FALSE);
  }
}

// Lock failures do not change the result; the hardware then keeps its
// locked output, and the relock is still sent.
TEST(GpioPad, SidebandFailuresDoNotChangeTheResult) {
  struct Case {
    const char* shows;
    sim::SidebandConfig sideband;
    // Messages the bridge is expected to record: none when it is absent, and two, the unlock and
    // the relock, when it answers with an error.
    size_t messages;
  };
  sim::SidebandConfig absent;
  absent.vendorId = std::nullopt;
  sim::SidebandConfig refusing;
  refusing.reply.response = 2;
  const Case cases[] = {{"bridge absent", absent, 0}, {"response 2 to every message", refusing, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    sim::PlatformConfig config = Pads({{.pad = kPad37, .outputLocked = true}});
    config.sideband = c.sideband;
    Board b(config);
    EXPECT_EQ(GpioSetOutputLevel(kPad37, 1), EFI_SUCCESS);
    // The configuration write is issued even though the unlock failed. The hardware drops it
    // because the lock is still set, so success here does not prove that the level changed.
    EXPECT_EQ(b.trace().WritesTo(kConfig37).size(), 1u);
    EXPECT_EQ(b.p.gpio.PadConfig(kPad37), 0u) << "the locked output kept its level";
    EXPECT_EQ(b.p.sideband ? b.p.sideband->Messages().size() : 0u, c.messages);
  }
}

TEST(GpioPad, ReadGroupRegisterByKind) {
  // Series 1 row 1: port 0x6E, every register array present. Register
  // index 1: the field plus 4, or plus 8 for the lock registers.
  const struct {
    uint32_t kind;
    uint16_t offset;
  } cases[] = {{0, 0x00C8}, {1, 0x0168}, {2, 0x0148}, {3, 0x01A8},
               {4, 0x0188}, {5, 0x01E8}, {6, 0x0090}, {7, 0x0094}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Board b;
    // The value carries its own offset, 0x800000C8 for kind 0, so a read of the wrong register
    // cannot pass.
    b.p.gpio.Poke(0x6E, c.offset, 0x80000000u | c.offset);
    uint32_t value = 0xDEAD;
    GpioReadGroupRegister(c.kind, 0x0301, 1, &value);
    EXPECT_EQ(value, 0x80000000u | c.offset);
    EXPECT_EQ(b.Lines(), std::vector<std::string>{R32(Pcr(0x6E, c.offset), 0x80000000u | c.offset)});
  }
}

// GpioReadGroupRegister has no status to return, so a caller cannot tell an absent register or an
// unknown kind from a register that reads 0. The 0xDEAD start value proves that the zero is
// stored.
TEST(GpioPad, AbsentRegistersAndUnknownKindsReadZeroUntouched) {
  Board b;
  uint32_t value = 0xDEAD;
  GpioReadGroupRegister(4, 0x0300, 0, &value);  // row 0 has no RegOffset7
  EXPECT_EQ(value, 0u);
  value = 0xDEAD;
  GpioReadGroupRegister(8, 0x0301, 0, &value);
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(b.Lines().empty());
}

TEST(GpioPad, RegisterOffsetsWrapWithinThePortWindow) {
  Board b;
  uint32_t value = 0;
  // 0x00C0 + 0x4000 * 4 passes 0xFFFF and wraps to 0x00C0.
  GpioReadGroupRegister(0, 0x0300, 0x4000, &value);
  // Without the wrap the carry would reach the port field and address port 0x6F, at 0xFD6F00C0.
  EXPECT_EQ(b.Lines(), std::vector<std::string>{R32(Pcr(0x6E, 0x00C0), 0)});
}

TEST(GpioPad, LockRegisterReadsValidateGroupAndIndex) {
  Board b;
  b.p.gpio.Poke(0x6D, 0x00A8, 0x11111111);
  b.p.gpio.Poke(0x6D, 0x00AC, 0x22222222);
  uint32_t value = 0;
  EXPECT_EQ(GpioReadPadConfigLockRegister(kGroup12, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x11111111u);
  EXPECT_EQ(GpioReadPadOutputLockRegister(kGroup12, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x22222222u);
  // Clearing the trace leaves just the refused calls to be checked. A group of 40 pads has two
  // lock registers, 0 and 1, so index 2 is out of range, as is group 17 (0x0311).
  b.trace().Clear();
  value = 0xDEADBEEF;
  EXPECT_EQ(GpioReadPadConfigLockRegister(kGroup12, 2, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioReadPadOutputLockRegister(0x0311, 0, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(value, 0xDEADBEEFu);
  EXPECT_TRUE(b.Lines().empty());
}

TEST(GpioPad, PadLockBits) {
  // Each pad has a different one of the two locks, so mixing up the registers or the bits would
  // give a wrong answer. The result is 0 or 1, not the mask; starting at 7 shows that both values
  // are stored.
  Board b(Pads({{.pad = kPad37, .configLocked = true}, {.pad = kPad36, .outputLocked = true}}));
  uint32_t bit = 7;
  EXPECT_EQ(GpioGetPadConfigLock(kPad37, &bit), EFI_SUCCESS);
  EXPECT_EQ(bit, 1u);
  EXPECT_EQ(GpioGetPadOutputLock(kPad37, &bit), EFI_SUCCESS);
  EXPECT_EQ(bit, 0u);
  EXPECT_EQ(GpioGetPadConfigLock(kPad36, &bit), EFI_SUCCESS);
  EXPECT_EQ(bit, 0u);
  EXPECT_EQ(GpioGetPadOutputLock(kPad36, &bit), EFI_SUCCESS);
  EXPECT_EQ(bit, 1u);
}

TEST(GpioPad, LockBitOperations) {
  using Op = EFI_STATUS (*)(UINT32, UINT32, UINT32);
  // Unlock sends before & ~0x20 and lock sends before | 0x20, for example 0xF0 to 0xD0 and 0x01 to
  // 0x21. In the last case the bit is already set, and the message is sent all the same.
  const struct {
    const char* name;
    Op op;
    uint16_t offset;
    uint32_t before;
    uint32_t sent;
  } cases[] = {
      {"unlock configuration", GpioUnlockPadConfigBits, 0x00A8, 0xFFFFFFFF, 0xFFFFFFDF},
      {"lock configuration", GpioLockPadConfigBits, 0x00A8, 0x00000001, 0x00000021},
      {"unlock output", GpioUnlockPadOutputBits, 0x00AC, 0x000000F0, 0x000000D0},
      {"lock output", GpioLockPadOutputBits, 0x00AC, 0x00000020, 0x00000020},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    b.p.gpio.Poke(0x6D, c.offset, c.before);
    EXPECT_EQ(c.op(kGroup12, 1, 0x20), EFI_SUCCESS);
    std::vector<std::string> expected = {R32(Pcr(0x6D, c.offset), c.before)};
    Append(expected, Message(0x6D, c.offset, c.sent));
    EXPECT_EQ(b.Lines(), expected);
    EXPECT_EQ(b.p.gpio.Peek(0x6D, c.offset), c.sent);

    b.trace().Clear();
    EXPECT_EQ(c.op(kGroup12, 2, 0x20), EFI_INVALID_PARAMETER);
    EXPECT_EQ(c.op(0x02FF, 0, 0x20), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(b.Lines().empty());
  }
}

TEST(GpioPad, UpdateLockRegisterRefusesOtherKinds) {
  Board b;
  // Group and index are valid, so the kind alone causes the refusal, which is EFI_UNSUPPORTED
  // rather than EFI_INVALID_PARAMETER.
  for (uint32_t kind : {0u, 5u, 8u}) EXPECT_EQ(GpioUpdateLockRegister(kind, kGroup12, 0, 0, 1), EFI_UNSUPPORTED);
  EXPECT_TRUE(b.Lines().empty());
}

TEST(GpioPad, LockPadConfigSetsThePadsBit) {
  Board b;
  EXPECT_EQ(GpioLockPadConfig(kPad37), EFI_SUCCESS);
  EXPECT_TRUE(b.p.gpio.ConfigLocked(kPad37));
  EXPECT_FALSE(b.p.gpio.ConfigLocked(kPad36));
}

TEST(GpioPad, SidebandStatusReachesTheLockOperations) {
  sim::PlatformConfig config;
  config.sideband.reply.response = 3;
  Board b(config);
  // The lock operations pass the sideband error to their caller, whereas GpioSetOutputLevel goes
  // on and reports success.
  EXPECT_EQ(GpioLockPadOutputBits(kGroup12, 0, 1), EFI_DEVICE_ERROR);
}

// Series 2 follows table 2: row 9 is port 0x6D with 40 pads, ownership at
// 0x48, output locks at 0x9C and 0xA4, pad 0 at 0xA90.
TEST(GpioPad, Series2PadFollowsTable2) {
  constexpr uint32_t kPad = 0x04090025;
  sim::PlatformConfig config = Series(sim::kLpcDeviceIdSeries2);
  config.gpio.pads = {{.pad = kPad, .outputLocked = true}};
  Board b(config);
  EXPECT_EQ(GpioSetOutputLevel(kPad, 1), EFI_SUCCESS);
  const auto lines = b.Lines();
  ASSERT_GE(lines.size(), 2u);
  // Pad 37 again, with table 2's bases: ownership 0x48 + 0x10 = 0x58, output lock 0x9C + 8 = 0xA4,
  // configuration 0xA90 + 0x250 = 0xCE0.
  EXPECT_EQ(lines[0], R32(Pcr(0x6D, 0x0058), 0));
  EXPECT_EQ(lines[1], R32(Pcr(0x6D, 0x00A4), 0x20, 2));
  EXPECT_EQ(b.trace().WritesTo(Pcr(0x6D, 0x0CE0)).size(), 1u);
  EXPECT_EQ(b.p.gpio.PadConfig(kPad), 1u);
  EXPECT_TRUE(b.p.gpio.OutputLocked(kPad));
  EXPECT_TRUE(TouchesSideband(lines));
}

}  // namespace
}  // namespace chip
