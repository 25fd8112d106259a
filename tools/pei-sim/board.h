// From a scenario to a simulated board: the platform configuration of the
// machine and its devices, the "Setup" image, the fault plan, and where
// each controller sits.
//
// Each device family has its own small section in board.cpp; a family
// that the machine model gains is mapped there and nowhere else.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "chipset/gpio_group.h"
#include "sim/boot/boot.h"
#include "tools/pei-sim/scenario.h"

namespace peisim {

// Chipset series as the module derives it from the LPC bridge's device ID:
// 1, 2, or 0xFF when not recognised.
uint8_t ChipsetSeriesOf(const std::optional<uint16_t>& lpcDeviceId);

// The GPIO group table the module uses on this chipset, with its series id.
struct GpioTableView {
  const GpioGroupDescriptor* rows = nullptr;
  uint32_t count = 0;
  uint32_t seriesId = 0;
};
GpioTableView GpioTableFor(uint8_t series);

// The bus-0 location of a root port as the module finds it (type, 1-based
// number, the chipset's function maps); nullopt when the module would
// refuse the pair.
std::optional<sim::DevFn> RootPortLocation(RootPortRef ref, const std::array<uint32_t, 6>& functionMaps,
                                           uint8_t series);

// The bytes of the "Setup" variable: named fields, then raw bytes.
std::vector<uint8_t> SetupImage(const SetupSettings& setup);

// Whether the Setup root-port override moves controller i to processor
// root port 1, as the module's Setup mapping decides it.
bool SetupOverrideApplies(const Scenario& s, unsigned controller);

struct Board {
  sim::BootScenario boot;
  // Per controller: the root port its device is fitted on (none when not
  // fitted or when its location is not a root port).
  std::array<std::optional<sim::DevFn>, 2> devicePort;
  uint8_t series = 0xFF;
  GpioTableView gpio;
  std::vector<std::string> notes;  // what the board could not place
};

// The boot a scenario describes, in one place: the machine and its
// devices, the firmware inputs, the board's platform module (its fields of
// the record, its reports, the PPIs it publishes) and the faults.
Board MakeBoard(const Scenario& s);

// "00:1C.5"
std::string DevFnText(sim::DevFn at);

}  // namespace peisim
