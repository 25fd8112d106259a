// The CMOS flag read: its exact port sequence with interrupts held off,
// the index written for each read-back, and the flag bits.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/cmos.h"
#include "sim/platform.h"
#include "tests/common/param_names.h"

namespace {

using sim::AccessKind;

// Facts of the hardware, written out.
constexpr uint16_t kIndexPort = 0x70;
constexpr uint16_t kDataPort = 0x71;
constexpr uint8_t kFlagIndex = 0x58;

struct Step {
  AccessKind kind;
  uint32_t port;
  unsigned width;
  uint64_t value;
  bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Step& s) {
  return out << sim::ToString(s.kind) << s.width << " 0x" << std::hex << s.port << " = 0x" << s.value << std::dec;
}

Step Pushf(uint16_t flags) { return {AccessKind::ReadFlags, 0, 16, flags}; }
Step Cli() { return {AccessKind::IrqOff, 0, 0, 0}; }
Step Sti() { return {AccessKind::IrqOn, 0, 0, 1}; }
Step In8(uint16_t port, uint8_t value) { return {AccessKind::PortIn, port, 8, value}; }
Step Out8(uint16_t port, uint8_t value) { return {AccessKind::PortOut, port, 8, value}; }

// Every trace entry, one step per access (coalesced entries expanded).
std::vector<Step> Steps(const sim::Trace& trace) {
  std::vector<Step> steps;
  for (const sim::Access& a : trace.Entries()) {
    const uint32_t port = a.IsDevice() ? a.address : 0;
    steps.insert(steps.end(), a.count, Step{a.kind, port, a.width, a.value});
  }
  return steps;
}

sim::PlatformConfig Board(uint8_t flagByte, uint8_t readBack, bool interruptsOn) {
  sim::PlatformConfig config;
  config.cmos = {flagByte, readBack};
  config.machine.interruptsEnabled = interruptsOn;
  return config;
}

// Interrupts go off before the index read-back and, if they were on at
// entry, on again after the data read; a caller that had them off finds
// them still off.
struct IrqCase {
  const char* name;
  bool onAtEntry;
  std::vector<Step> expected;
  friend void PrintTo(const IrqCase& c, std::ostream* os) { *os << c.name; }
};

class CmosRead : public ::testing::TestWithParam<IrqCase> {};

TEST_P(CmosRead, HoldsInterruptsOffAroundIndexAndData) {
  const IrqCase& c = GetParam();
  sim::Platform p(Board(0x02, 0x00, c.onAtEntry));
  EXPECT_EQ(CmosReadFlagByte(), 0x02);
  EXPECT_EQ(Steps(p.machine.trace()), c.expected);
  EXPECT_EQ(p.machine.InterruptsEnabled(), c.onAtEntry);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CmosRead,
    ::testing::Values(IrqCase{"OnAtEntry",
                              true,
                              {Pushf(0x0202), Cli(), In8(kIndexPort, 0x00), Out8(kIndexPort, 0x58),
                               In8(kDataPort, 0x02), Sti()}},
                      IrqCase{"OffAtEntry",
                              false,
                              {Pushf(0x0002), Cli(), In8(kIndexPort, 0x00), Out8(kIndexPort, 0x58),
                               In8(kDataPort, 0x02)}}),
    param_names::PrintedName());

// Bit 7 of the index port (the NMI gate) is kept as it reads back; bits
// 6-0 become the flag index whatever they read.
struct ReadBackCase {
  uint8_t readBack;
  uint8_t written;
  friend void PrintTo(const ReadBackCase& c, std::ostream* os) {
    char text[32];
    std::snprintf(text, sizeof text, "ReadBack%02X", c.readBack);
    *os << text;
  }
};

class CmosIndexWrite : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(CmosIndexWrite, KeepsBit7OfTheReadBackAndSelectsTheFlagByte) {
  const ReadBackCase& c = GetParam();
  sim::Platform p(Board(0x5A, c.readBack, true));
  // Neighbours of the flag byte hold other values.
  p.cmos.Poke(kFlagIndex - 1, 0x11);
  p.cmos.Poke(kFlagIndex + 1, 0x22);

  EXPECT_EQ(CmosReadFlagByte(), 0x5A);

  const auto writes = p.machine.trace().WritesTo(kIndexPort);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].width, 8);
  EXPECT_EQ(writes[0].value, c.written);
  EXPECT_TRUE(p.machine.trace().Unclaimed().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, CmosIndexWrite,
                         ::testing::Values(ReadBackCase{0x00, 0x58}, ReadBackCase{0x7F, 0x58},
                                           ReadBackCase{0x80, 0xD8}, ReadBackCase{0xFF, 0xD8}),
                         param_names::PrintedName());

struct FlagCase {
  uint8_t flagByte;
  uint8_t index;
  bool expected;
  friend void PrintTo(const FlagCase& c, std::ostream* os) {
    char text[32];
    std::snprintf(text, sizeof text, "Byte%02XIndex%u", c.flagByte, c.index);
    *os << text;
  }
};

class CmosFlag : public ::testing::TestWithParam<FlagCase> {};

TEST_P(CmosFlag, TestsBitIndexOfTheFlagByte) {
  const FlagCase& c = GetParam();
  sim::Platform p(Board(c.flagByte, 0x00, true));
  EXPECT_EQ(CmosFlagIsSet(c.index), c.expected ? TRUE : FALSE);
}

INSTANTIATE_TEST_SUITE_P(Rows, CmosFlag,
                         ::testing::Values(FlagCase{0x00, 0, false}, FlagCase{0x00, 1, false},
                                           FlagCase{0x02, 0, false}, FlagCase{0x02, 1, true},
                                           FlagCase{0x03, 0, true}, FlagCase{0x03, 1, true},
                                           FlagCase{0x01, 0, true}, FlagCase{0x80, 7, true},
                                           // The mask lies above the byte.
                                           FlagCase{0xFF, 8, false}, FlagCase{0x00, 8, false}),
                         param_names::PrintedName());

TEST(CmosFlag, EveryCallReadsTheByteAfresh) {
  sim::Platform p(Board(0x01, 0x00, true));
  EXPECT_TRUE(CmosFlagIsSet(0));
  p.cmos.SetFlagByte(0x00);
  EXPECT_FALSE(CmosFlagIsSet(0));

  uint64_t dataReads = 0;
  for (const sim::Access& a : p.machine.trace().Entries()) {
    if (a.kind == AccessKind::PortIn && a.address == kDataPort) dataReads += a.count;
  }
  EXPECT_EQ(dataReads, 2u);
  EXPECT_EQ(p.machine.trace().WritesTo(kIndexPort).size(), 2u);
}

}  // namespace
