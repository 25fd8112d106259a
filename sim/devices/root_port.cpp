/*
 * Builds the root ports on bus 0 and places the controllers behind them. AddRootPortComplex works
 * in a fixed order: function-map registers, the ports at the functions those give, fitted
 * controllers, then labels for empty slots, each step looking up what the earlier ones made.
 * Afterwards Downstream routes configuration accesses by the port's current bus numbers, and
 * ConfigWrite reports changes to those numbers and to bridge control.
 */
#include "sim/devices/root_port.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace sim {

namespace {
constexpr uint16_t kRootPortVendor = 0x1D0B;
constexpr uint16_t kChipsetRootPortDeviceId = 0x7A38;
constexpr uint16_t kProcessorRootPortDeviceId = 0x7A01;
// The device each group of four chipset root ports shares.
constexpr std::array<uint8_t, kRootPortGroups> kGroupDevice = {28, 28, 29, 29, 27, 27};
constexpr unsigned kProcessorRootPorts = 3;

std::string Name(DevFn at) {
  char text[16];
  std::snprintf(text, sizeof text, "0:%u.%u", at.device, at.function);
  return text;
}
}  // namespace

RootPort::RootPort(const Machine& machine, DevFn at, uint16_t deviceId)
    : ConfigSpaceFunction(kRootPortVendor, deviceId), machine_(machine), at_(at) {
  // Class: PCI-to-PCI bridge; header type 1.
  Poke(0x08, 32, 0x06040000);
  Poke(0x0E, 8, 0x01);
}

// With bus numbers 0x00030200 the secondary bus is 2 and the subordinate 3: device 0 function 0 on
// bus 2 reaches link_, bus 3 is in range but finds nothing, and bus 4 is refused.
PciFunction* RootPort::Downstream(uint8_t bus, uint8_t device, uint8_t function) {
  const uint32_t numbers = BusNumbers();
  const uint8_t secondary = static_cast<uint8_t>(numbers >> 8);
  const uint8_t subordinate = static_cast<uint8_t>(numbers >> 16);
  // Secondary bus 0 is the reset value: the port forwards nothing.
  if (secondary == 0 || bus < secondary || bus > subordinate) return nullptr;
  // A link carries one device; nothing lies beyond it.
  if (bus == secondary && device == 0 && function == 0) return link_;
  return nullptr;
}

void RootPort::ConfigWrite(uint16_t offset, unsigned width, uint32_t value) {
  // Has to be read before the store, because the bridge-control event reports the old value.
  const uint32_t before = Peek(offset, width);
  ConfigSpaceFunction::ConfigWrite(offset, width, value);
  // The write has already taken effect here; only the events depend on a listener. windowOpen_
  // serves those events, while Downstream goes by the numbers themselves.
  if (!machine_.Listening()) return;
  Machine& machine = const_cast<Machine&>(machine_);
  if (offset == kBridgeBusNumbersOffset && width == 32) {
    // A secondary bus makes the link reachable; the next write, whatever
    // it holds, takes that window back (the firmware restores what it saved).
    const bool secondary = ((value >> 8) & 0xFF) != 0;
    if (!windowOpen_ && secondary) {
      windowOpen_ = true;
      machine.Emit(BusWindowOpened{at_.device, at_.function, value, slot_});
    } else {
      windowOpen_ = false;
      machine.Emit(BusWindowClosed{at_.device, at_.function, value, bootBusNumbers_, slot_});
    }
  } else if (offset == kBridgeControlOffset && width == 16) {
    // The new value comes from the write itself, not from reading the register back.
    machine.Emit(BridgeControlWritten{at_.device, at_.function, static_cast<uint16_t>(before),
                                      static_cast<uint16_t>(value)});
  }
}

// For callers that require the port to exist; Find returns null instead.
RootPort& RootPortComplex::At(uint8_t device, uint8_t function) {
  RootPort* port = Find(DevFn{device, function});
  if (port == nullptr) throw std::out_of_range("no root port answers at " + Name(DevFn{device, function}));
  return *port;
}

RootPort* RootPortComplex::Find(DevFn location) {
  auto it = ports_.find(location);
  return it == ports_.end() ? nullptr : it->second;
}

// Chipset port 6 is port 2 of group 1, on device 28; the map 0x00007654 gives it function 6, so it
// answers at 0:28.6. Numbers from 24 up throw std::out_of_range. A later Set on the register
// changes this answer, but not the entries already in ports_.
DevFn RootPortComplex::ChipsetPort(unsigned number) const {
  const unsigned group = number / 4;
  return DevFn{kGroupDevice.at(group), functionMaps_.at(group)->FunctionOf(number % 4)};
}

RootPortComplex& AddRootPortComplex(Machine& machine, PciExpressWindow& pcie, const FunctionMaps& functionMaps,
                                    const ControllerSlots& controllers) {
  RootPortComplex& complex = machine.Own<RootPortComplex>();
  auto addPort = [&](DevFn at, uint16_t deviceId) {
    // The lowest-numbered port keeps the function. With the map 0x00003200, ports 0 and 1 both ask
    // for function 0 and port 1 is not created.
    if (complex.ports_.contains(at)) return;  // the map sends two ports to one function
    RootPort& port = machine.Own<RootPort>(machine, at, deviceId);
    pcie.Attach(at.device, at.function, port);
    complex.ports_[at] = &port;
  };
  for (unsigned group = 0; group < kRootPortGroups; ++group) {
    const uint8_t portId = static_cast<uint8_t>(kFirstRootPortGroupPortId + group);
    // The register must be stored before the loop below, since ChipsetPort reads the function from
    // it.
    complex.functionMaps_[group] =
        &machine.AddMmio<FunctionMapRegister>(PrivatePortBase(portId), kPrivatePortSize, functionMaps[group]);
    for (unsigned index = 0; index < 4; ++index) {
      addPort(complex.ChipsetPort(group * 4 + index), kChipsetRootPortDeviceId);
    }
  }
  for (uint8_t function = 0; function < kProcessorRootPorts; ++function) {
    addPort(DevFn{kProcessorRootPortDevice, function}, kProcessorRootPortDeviceId);
  }

  for (unsigned slot = 0; slot < kControllerSlots; ++slot) {
    const std::optional<ControllerSetup>& setup = controllers[slot];
    if (!setup || !setup->fitted) continue;
    RootPort* port = complex.Find(setup->rootPort);
    // A controller is placed by device and function, not by port number, so a map that moves its
    // port elsewhere ends up here.
    if (port == nullptr) {
      throw std::invalid_argument("controller " + std::to_string(slot) + " placed behind " + Name(setup->rootPort) +
                                  ", where no root port answers (see the function maps)");
    }
    // Comparing with the earlier slots is enough to catch every pair, and it happens before
    // Connect, so a second controller never replaces the first.
    for (unsigned other = 0; other < slot; ++other) {
      if (controllers[other] && controllers[other]->fitted && controllers[other]->rootPort == setup->rootPort) {
        throw std::invalid_argument("controllers " + std::to_string(other) + " and " + std::to_string(slot) +
                                    " share root port " + Name(setup->rootPort) + "; a link carries one controller");
      }
    }
    DiscreteController& controller = machine.Own<DiscreteController>(machine, setup->behaviour, static_cast<int>(slot));
    port->Connect(&controller, static_cast<int>(slot));
    port->SetBusNumbers(setup->rootPortBusNumbers);
    port->SetBridgeControl(setup->rootPortBridgeControl);
    complex.controllers_[slot] = &controller;
  }
  // Empty slots name their controller in the port's events, where no
  // controller is fitted on that port.
  for (unsigned slot = 0; slot < kControllerSlots; ++slot) {
    const std::optional<ControllerSetup>& setup = controllers[slot];
    if (!setup || setup->fitted) continue;
    RootPort* port = complex.Find(setup->rootPort);
    // An empty slot may name a port that does not exist, unlike a fitted one. The lowest empty
    // slot labels the port. This needs its own loop: if slot 0 is empty and slot 1 is fitted on
    // the same port, slot 1 must claim it first.
    if (port == nullptr || port->HasLink() || port->Slot() >= 0) continue;
    port->Connect(nullptr, static_cast<int>(slot));
  }
  return complex;
}

}  // namespace sim
