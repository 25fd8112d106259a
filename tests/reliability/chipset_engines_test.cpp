// Boards of the chipset families and controller wiring that the example
// boards leave out, booted on both engines: the shipped image must agree
// with the native build and do what the hardware needs.
#include <gtest/gtest.h>

#include <string>

#include "controller_init/config.h"
#include "sim/compare/engine_comparison.h"
#include "tests/boot/engine_choice.h"
#include "tests/reliability/force_power_board.h"

namespace engines {
namespace {

const auto kNoPreparation = [](sim::Boot&) {};

bool Wrote(const EngineRun& run, uint32_t address, uint64_t value) {
  for (const sim::Access& a : run.trace) {
    if (a.kind == sim::AccessKind::MemWrite && a.width == 32 && a.address == address && a.value == value) return true;
  }
  return false;
}

// The forced-power task drives pad 3 of GPIO group 2 high on a chipset of
// each LPC device-ID family: the family picks the group table, so the
// pad's configuration dword lies in another port's private window
// (0xFD000000 + port << 16 + the group's pad configuration offset 0x600
// + 16 per pad).
struct FamilyCase {
  const char* name;
  uint16_t lpcDeviceId;
  uint32_t pad;  // series id of the family's table in bits 31-24
  uint32_t padConfigAddress;
};

const FamilyCase kFamilies[] = {
    {"Series1FamilyA", 0x0685, 0x03020003, 0xFD6D0630},  // group 2 on port 0x6D
    {"Series1FamilyB", 0xA305, 0x03020003, 0xFD6D0630},
    {"Series2FamilyA", 0x0285, 0x04020003, 0xFD6A0630},  // group 2 on port 0x6A
    {"Series2FamilyB", 0x9D84, 0x04020003, 0xFD6A0630},
};

class ChipsetFamilyEngines : public ::testing::TestWithParam<FamilyCase> {
 protected:
  void SetUp() override { boot::RequireEngine(sim::Engine::Image); }
};

TEST_P(ChipsetFamilyEngines, AgreeAndDriveThePadInTheFamilysWindow) {
  const FamilyCase& c = GetParam();
  sim::BootScenario board = ForcePowerBoard(c.pad);
  board.platform.lpc.deviceId = c.lpcDeviceId;
  const EngineRun native = BootAndCapture(board, sim::Engine::Native, kNoPreparation);
  const EngineRun image = BootAndCapture(board, sim::Engine::Image, kNoPreparation);
  EXPECT_EQ(CompareEngines(native, image), "");
  EXPECT_TRUE(Wrote(image, c.padConfigAddress, 1)) << "no write of level 1 to " << std::hex << c.padConfigAddress;
}

INSTANTIATE_TEST_SUITE_P(LpcDeviceIds, ChipsetFamilyEngines, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

// Controller 0 names chipset root port 0, which does not exist; controller
// 1 sits behind chipset root port 6, so the root-port and Boot-On tasks end
// with its success and the walk reaches the USB-On task. That task asks for
// the boot mode once per enabled controller when USB-On is on in Setup,
// even for the one without a root port, and not at all when it is off.
class UsbOnWithoutRootPortEngines : public ::testing::Test {
 protected:
  void SetUp() override { boot::RequireEngine(sim::Engine::Image); }

  static size_t BootModeQueries(uint8_t usbOnEnable) {
    sim::BootScenario board;
    board.platform.controllers[0] = {.rootPort = {28, 4}};
    board.platform.controllers[1] = {.rootPort = {28, 5}, .behaviour = {.doneAfterPolls = 1}};
    board.setup = sim::MakeSetup({.usbOnEnable = usbOnEnable, .bootOnMode = 1, .controllerEnabled = {1, 1}});
    board.board = [](DKelConfig& r) {
      r.Controller[0].RootPortType = 1;
      r.Controller[0].RootPortNumber = 0;
      r.Controller[1].RootPortType = 1;
      r.Controller[1].RootPortNumber = 6;
    };
    const EngineRun native = BootAndCapture(board, sim::Engine::Native, kNoPreparation);
    const EngineRun image = BootAndCapture(board, sim::Engine::Image, kNoPreparation);
    EXPECT_EQ(CompareEngines(native, image), "");
    size_t queries = 0;
    for (const sim::ServiceCall& call : image.calls) queries += call.service == sim::Service::GetBootMode ? 1 : 0;
    return queries;
  }
};

TEST_F(UsbOnWithoutRootPortEngines, AsksForTheBootModePerControllerOnlyWhenUsbOnIsOn) {
  const size_t off = BootModeQueries(0);
  const size_t on = BootModeQueries(1);
  EXPECT_EQ(on, off + 2);
}

}  // namespace
}  // namespace engines
