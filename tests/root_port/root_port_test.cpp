// Root-port location: processor ports, chipset ports through the function
// maps, the series limit and every refusal.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "controller_init/root_port.h"
#include "tests/common/param_names.h"
#include "tests/mailbox/controller_board.h"

namespace {

using board::R32;

// Put in both outputs before the call; no case expects it as a device or function, so finding it
// afterwards shows that nothing was written.
constexpr UINT32 kUntouched = 0xDEADBEEF;
// LPC bridge device IDs of a series 1 and a series 2 chipset; none: no bridge.
constexpr std::optional<uint16_t> kSeries1 = 0xA304;
constexpr std::optional<uint16_t> kSeries2 = 0x9D84;
constexpr std::optional<uint16_t> kNoBridge = std::nullopt;

sim::PlatformConfig Chipset(std::optional<uint16_t> lpcDeviceId) {
  sim::PlatformConfig config;
  config.lpc.deviceId = lpcDeviceId;
  return config;
}

struct Located {
  EFI_STATUS status;
  UINT32 device;
  UINT32 function;
};

// Type 2 asks for a processor port and type 1 for a chipset port; number counts from 0.
Located Locate(UINT8 type, UINT32 number) {
  Located out{0, kUntouched, kUntouched};
  out.status = RootPortToDevFn(type, number, &out.device, &out.function);
  return out;
}

TEST(ChipsetRootPortGroups, HoldsTheSixGroups) {
  struct Row {
    UINT8 device, portId, firstPort;
  };
  // Each group holds four ports, so port 11 falls in the group whose first port is 8, as its field
  // 3. The port ID forms bits 16 to 23 of the map addresses in the cases below: 0x82 goes with
  // 0xFD820000.
  const Row expected[] = {{28, 0x80, 0}, {28, 0x81, 4}, {29, 0x82, 8}, {29, 0x83, 12}, {27, 0x84, 16}, {27, 0x85, 20}};
  for (unsigned g = 0; g < 6; ++g) {
    SCOPED_TRACE("row " + std::to_string(g));
    EXPECT_EQ(ChipsetRootPortGroups[g].Device, expected[g].device);
    EXPECT_EQ(ChipsetRootPortGroups[g].PortId, expected[g].portId);
    EXPECT_EQ(ChipsetRootPortGroups[g].FirstPort, expected[g].firstPort);
  }
}

TEST(RootPortToDevFn, ProcessorPortsAreFunctionsOfDeviceOneWithoutAnyAccess) {
  for (UINT32 number = 0; number < 3; ++number) {
    // A new board for each number keeps the previous call out of the records, so the empty checks
    // below speak for this call alone.
    board::Board b(Chipset(kSeries1));
    const Located got = Locate(2, number);
    EXPECT_EQ(got.status, EFI_SUCCESS);
    EXPECT_EQ(got.device, 1u);
    EXPECT_EQ(got.function, number);
    EXPECT_TRUE(b.Events().empty()) << "a processor port needs no register";
    EXPECT_TRUE(b.p.machine.trace().DeviceAccesses().empty()) << "not even the series question";
  }
}

// Each row: a port of one group, the group's map with the port's field
// holding `field` and every other field different, and what comes out.
struct ChipsetCase {
  const char* name;
  UINT32 number;
  unsigned group;
  uint32_t map;
  uint32_t mapAddress;
  UINT32 device;
  UINT32 function;
  friend void PrintTo(const ChipsetCase& c, std::ostream* os) { *os << c.name; }
};

class ChipsetPortTest : public ::testing::TestWithParam<ChipsetCase> {};

TEST_P(ChipsetPortTest, ReadsTheGroupsFunctionMapOnce) {
  const ChipsetCase& c = GetParam();
  sim::PlatformConfig config = Chipset(kSeries1);
  config.functionMaps[c.group] = c.map;
  board::Board b(config);
  const Located got = Locate(1, c.number);
  EXPECT_EQ(got.status, EFI_SUCCESS);
  EXPECT_EQ(got.device, c.device);
  EXPECT_EQ(got.function, c.function);
  // The whole event list is compared, so a second read or a read of another group's map fails the
  // test too.
  EXPECT_EQ(b.Events(), std::vector<std::string>{R32(c.mapAddress, c.map)});
}

INSTANTIATE_TEST_SUITE_P(
    Groups, ChipsetPortTest,
    ::testing::Values(ChipsetCase{"port0_field0", 0, 0, 0x00001112, 0xFD800000, 28, 2},
                      ChipsetCase{"port5_bits6to4", 5, 1, 0x00003620, 0xFD810000, 28, 2},
                      ChipsetCase{"port11_field3", 11, 2, 0x00005000, 0xFD820000, 29, 5},
                      ChipsetCase{"port12_field0", 12, 3, 0x77777771, 0xFD830000, 29, 1},
                      ChipsetCase{"port18_field2", 18, 4, 0x00000600, 0xFD840000, 27, 6},
                      ChipsetCase{"port23_field3", 23, 5, 0x00003000, 0xFD850000, 27, 3},
                      ChipsetCase{"top_bit_of_field_ignored", 5, 1, 0x000000F0, 0xFD810000, 28, 7},
                      ChipsetCase{"top_bit_alone_is_function0", 6, 1, 0x00000800, 0xFD810000, 28, 0}),
    param_names::PrintedName());

// Rejections leave the outputs alone; numbers no series has are refused
// before any register is read, numbers beyond series 2 after the series
// question but before the function map.
struct RefusalCase {
  const char* name;
  UINT8 type;
  UINT32 number;
  std::optional<uint16_t> lpcDeviceId;
  bool asksSeries;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, RefusesWithOutputsUntouched) {
  const RefusalCase& c = GetParam();
  board::Board b(Chipset(c.lpcDeviceId));
  const Located got = Locate(c.type, c.number);
  EXPECT_EQ(got.status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(got.device, kUntouched);
  EXPECT_EQ(got.function, kUntouched);
  EXPECT_TRUE(b.Events().empty()) << "no function map is read";
  // The series question shows up as a device access, not as a board event, so this tells a refusal
  // by number or type alone from one made after the LPC bridge was asked.
  EXPECT_EQ(!b.p.machine.trace().DeviceAccesses().empty(), c.asksSeries);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(RefusalCase{"processor_3", 2, 3, kSeries1, false},
                      RefusalCase{"processor_number_0_of_config", 2, 0xFFFFFFFF, kSeries1, false},
                      RefusalCase{"chipset_24_series1", 1, 24, kSeries1, false},
                      RefusalCase{"chipset_24_series2", 1, 24, kSeries2, false},
                      RefusalCase{"chipset_number_0_of_config", 1, 0xFFFFFFFF, kSeries1, false},
                      RefusalCase{"chipset_16_series2", 1, 16, kSeries2, true},
                      RefusalCase{"chipset_23_series2", 1, 23, kSeries2, true},
                      RefusalCase{"type_0", 0, 0, kSeries1, false},
                      RefusalCase{"type_3", 3, 0, kSeries1, false},
                      RefusalCase{"type_255", 0xFF, 1, kSeries1, false}),
    param_names::PrintedName());

TEST(RootPortToDevFn, UpperGroupsAnswerOnSeries1AndUnrecognisedChipsets) {
  // An absent LPC bridge answers all-ones: not recognised, limit 24.
  for (std::optional<uint16_t> lpc : {kSeries1, kNoBridge, std::optional<uint16_t>{0x0660}}) {
    SCOPED_TRACE(lpc.value_or(0xFFFF));
    board::Board b(Chipset(lpc));
    // Port 16 is the first that series 2 refuses, so success here shows that its lower limit is
    // not applied.
    const Located got = Locate(1, 16);
    EXPECT_EQ(got.status, EFI_SUCCESS);
    EXPECT_EQ(got.device, 27u);
    EXPECT_EQ(got.function, 0u) << "default map of group 4: port 16 on function 0";
  }
}

TEST(RootPortToDevFn, Series2StillAcceptsPort15) {
  board::Board b(Chipset(kSeries2));
  const Located got = Locate(1, 15);
  EXPECT_EQ(got.status, EFI_SUCCESS);
  EXPECT_EQ(got.device, 29u);
  EXPECT_EQ(got.function, 7u) << "default map of group 3: port 15 on function 7";
}

TEST(RootPortToDevFn, ReadsTheMapAfreshEveryCall) {
  board::Board b(Chipset(kSeries1));
  EXPECT_EQ(Locate(1, 1).function, 1u);
  // The same board is kept while field 1 goes from 1 (in 0x3210) to 5 (in 0x50), so a map
  // remembered from the first call would give 1 again. Setting the map adds no event: the list
  // below holds just the two reads.
  b.p.rootPorts.FunctionMap(0).Set(0x00000050);
  EXPECT_EQ(Locate(1, 1).function, 5u);
  EXPECT_EQ(b.Events(), (std::vector<std::string>{R32(0xFD800000, 0x3210), R32(0xFD800000, 0x50)}));
}

}  // namespace
