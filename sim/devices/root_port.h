// The PCI Express root ports on bus 0 and the discrete controllers behind
// them.
//
// Chipset root ports: 24 ports in six groups of four; groups 0 and 1 on
// device 28, 2 and 3 on device 29, 4 and 5 on device 27. The function each
// port answers on comes from its group's function-map register (port ids
// 0x80 to 0x85 of the private register window), read once when the board
// is built: a port that the map sends to a function another port already
// holds does not answer. Processor root ports: device 1, functions 0 to 2.
//
// Each root port has a bus-number register at 0x18 (primary, secondary,
// subordinate, latency timer; plain storage, all 32 bits kept) and a bridge
// control register at 0x3E (16 bits, plain storage). A root port forwards
// configuration cycles for buses secondary to subordinate; the controller
// on its link answers at device 0, function 0 of the secondary bus, so only
// while the secondary bus is set (the mailbox tasks lend it 0xF0).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>

#include "sim/devices/controller.h"
#include "sim/devices/function_map.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {

constexpr uint16_t kBridgeBusNumbersOffset = 0x18;
constexpr uint16_t kBridgeControlOffset = 0x3E;
constexpr uint8_t kProcessorRootPortDevice = 1;
constexpr unsigned kControllerSlots = 2;

// A function on bus 0.
struct DevFn {
  uint8_t device = 0;
  uint8_t function = 0;
  auto operator<=>(const DevFn&) const = default;
};

class RootPort : public ConfigSpaceFunction {
 public:
  // at: where the port answers on bus 0, named in its events.
  RootPort(const Machine& machine, DevFn at, uint16_t deviceId);

  PciFunction* Downstream(uint8_t bus, uint8_t device, uint8_t function) override;
  // The bus-number and bridge-control writes are the events of a port:
  // a bus window opened or closed, the bridge control changed.
  void ConfigWrite(uint16_t offset, unsigned width, uint32_t value) override;

  // The function on the link (the controller) and the board's controller
  // slot the port serves: a slot may be empty (link null), so that a bus
  // window opened there still names the controller the board meant.
  void Connect(PciFunction* link, int slot = -1) {
    link_ = link;
    slot_ = static_cast<int8_t>(slot);
  }
  bool HasLink() const { return link_ != nullptr; }
  int Slot() const { return slot_; }
  uint32_t BusNumbers() const { return Peek(kBridgeBusNumbersOffset, 32); }
  // Set-up: the value the boot finds there.
  void SetBusNumbers(uint32_t value) {
    Poke(kBridgeBusNumbersOffset, 32, value);
    bootBusNumbers_ = value;
  }
  uint16_t BridgeControl() const { return static_cast<uint16_t>(Peek(kBridgeControlOffset, 16)); }
  void SetBridgeControl(uint16_t value) { Poke(kBridgeControlOffset, 16, value); }

 private:
  const Machine& machine_;
  DevFn at_;
  PciFunction* link_ = nullptr;
  int8_t slot_ = -1;
  uint32_t bootBusNumbers_ = 0;
  bool windowOpen_ = false;  // a write gave the link a secondary bus
};

// A controller placed behind a root port, with the root port's registers
// as the boot finds them.
struct ControllerSetup {
  DevFn rootPort;
  ControllerBehaviour behaviour{};
  uint32_t rootPortBusNumbers = 0x00000000;
  uint16_t rootPortBridgeControl = 0x0000;
  // False: the slot is empty. Its root port answers as without a link (the
  // controller's reads find all-ones), its registers keep their defaults,
  // and its events name the slot. A fitted controller on the same port wins.
  bool fitted = true;
};

using FunctionMaps = std::array<uint32_t, kRootPortGroups>;
using ControllerSlots = std::array<std::optional<ControllerSetup>, kControllerSlots>;

// The handles of the root ports, function maps and controllers of a board.
class RootPortComplex {
 public:
  // The root port at bus 0, device, function; throws std::out_of_range
  // when none answers there.
  RootPort& At(uint8_t device, uint8_t function);
  RootPort* Find(DevFn location);
  // Chipset root port `number` (0 to 23) as the function maps place it.
  DevFn ChipsetPort(unsigned number) const;
  FunctionMapRegister& FunctionMap(unsigned group) { return *functionMaps_.at(group); }
  // The controller of a slot, or null when none is fitted (an empty slot too).
  DiscreteController* Controller(unsigned slot) { return controllers_.at(slot); }
  const std::map<DevFn, RootPort*>& Ports() const { return ports_; }

 private:
  friend RootPortComplex& AddRootPortComplex(Machine&, PciExpressWindow&, const FunctionMaps&, const ControllerSlots&);
  std::array<FunctionMapRegister*, kRootPortGroups> functionMaps_{};
  std::map<DevFn, RootPort*> ports_;
  std::array<DiscreteController*, kControllerSlots> controllers_{};
};

// Builds the function maps, every root port and the fitted controllers.
// Throws std::invalid_argument when a controller is placed where no root
// port answers, or two controllers share one root port.
RootPortComplex& AddRootPortComplex(Machine& machine, PciExpressWindow& pcie, const FunctionMaps& functionMaps,
                                    const ControllerSlots& controllers);

}  // namespace sim
