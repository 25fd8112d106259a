// The "Setup" variable the simulator builds from named settings: each
// setting at the byte a board's setup owner places it (written out here, not
// taken from the module's layout header), little-endian, and cut off where
// a short variable ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/boot/setup.h"

namespace boot {
namespace {

struct SetupCase {
  std::string name;
  sim::SetupFields fields;
  size_t size;
  std::vector<std::pair<size_t, uint8_t>> bytes;  // every non-zero byte
  friend void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }
};

class SetupImage : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupImage, PutsEachSettingAtItsByte) {
  const SetupCase& c = GetParam();
  const std::vector<uint8_t> image = sim::MakeSetup(c.fields, c.size);
  ASSERT_EQ(image.size(), c.size);
  std::vector<uint8_t> expected(c.size, 0);
  for (const auto& [offset, value] : c.bytes) expected.at(offset) = value;
  for (size_t i = 0; i < c.size; ++i) EXPECT_EQ(image[i], expected[i]) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Boot, SetupImage,
    ::testing::Values(
        SetupCase{"AllZeroByDefault", {}, 1682, {}},
        SetupCase{"EverySetting",
                  {.rootPortOverride = 1,
                   .usbOnEnable = 2,
                   .bootOnMode = 3,
                   .forcePowerEnable = 4,
                   .forcePowerDelayMs = 0x0605,
                   .sxExitOption = 7,
                   .controllerEnabled = {8, 9},
                   .rootPortSelector = {10, 11}},
                  1682,
                  {{1204, 1}, {1208, 2}, {1209, 3}, {1211, 4}, {1212, 5}, {1213, 6}, {1214, 7}, {1220, 8},
                   {1221, 9}, {1222, 10}, {1223, 11}}},
        // The delay's low byte fits, its high byte does not; the second
        // controller's settings and the selectors lie past the end.
        SetupCase{"ShortVariableCutsSettingsOff",
                  {.usbOnEnable = 1, .forcePowerDelayMs = 0x0201, .controllerEnabled = {3, 4}, .rootPortSelector = {5, 6}},
                  1213,
                  {{1208, 1}, {1212, 1}}},
        SetupCase{"LargerVariableKeepsItsSize", {.rootPortSelector = {0, 2}}, 1700, {{1223, 2}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace boot
