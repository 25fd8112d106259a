/*
 * Programs both root ports before the boot and verifies afterwards that the firmware left them as
 * expected. Prepare() writes the bridge registers and records in g_ports what they then read back;
 * Check() reads the same registers again and compares them with that record, so Prepare() has to
 * run first. Both work through memory accesses to the PCI Express window, which must already be
 * open.
 */
#include "root_ports.h"

#include "board.h"
#include "checks.h"
#include "format.h"
#include "platform.h"
#include "x86.h"

namespace root_ports {
namespace {

// QEMU's PCI Express root port: 1b36:000c.
constexpr UINT32 kRootPortId = 0x000C1B36;
// Bridge registers: bus numbers at 0x18, bridge control at 0x3E with VGA
// Enable (bit 3) and VGA 16-bit Decode (bit 4); SERR enable (bit 1) is set
// too, to show that the other bits are kept.
constexpr UINT32 kBusNumbers = 0x18;
constexpr UINT32 kBridgeControl = 0x3E;
constexpr UINT16 kVgaBits = 0x0018;
constexpr UINT16 kSerrEnable = 0x0002;

// The values read back after Prepare() has written the registers, so the comparison is with what
// the port really holds.
struct PortState {
  UINT32 id;
  UINT32 bus_before;
  UINT16 bridge_before;
};

PortState g_ports[2];

UINT32 Register(const board::RootPort& port, UINT32 offset) {
  return platform::EcamAddress(0, port.device, port.function, offset);
}

}  // namespace

void Prepare() {
  for (UINT32 i = 0; i < 2; ++i) {
    const board::RootPort& port = board::kRootPorts[i];
    PortState& state = g_ports[i];
    state.id = x86::MemRead32(Register(port, 0));
    x86::MemWrite32(Register(port, kBusNumbers), port.bus_numbers);
    const UINT32 bridge = Register(port, kBridgeControl);
    // Bridge control is the upper half of the dword at 0x3C, so a 16-bit access leaves the
    // interrupt line and pin bytes below it untouched.
    x86::MemWrite16(bridge, static_cast<UINT16>(x86::MemRead16(bridge) | kVgaBits | kSerrEnable));
    state.bus_before = x86::MemRead32(Register(port, kBusNumbers));
    state.bridge_before = x86::MemRead16(bridge);
    checks::Check(
        state.id == kRootPortId && state.bus_before == port.bus_numbers && (state.bridge_before & kVgaBits) == kVgaBits,
        "root port before the boot", "%a: id 0x%08X, bus numbers 0x%08X, bridge control 0x%04X", port.name, state.id,
        state.bus_before, state.bridge_before);
  }
}

void Check() {
  for (UINT32 i = 0; i < 2; ++i) {
    const board::RootPort& port = board::kRootPorts[i];
    const UINT32 bus = x86::MemRead32(Register(port, kBusNumbers));
    const UINT16 bridge = x86::MemRead16(Register(port, kBridgeControl));
    fmt::Print("root port %a: bus numbers 0x%08X (before 0x%08X), bridge control 0x%04X (before 0x%04X)\n", port.name,
               bus, g_ports[i].bus_before, bridge, g_ports[i].bridge_before);
    checks::Check(bus == g_ports[i].bus_before, "root port bus numbers restored", "%a: 0x%08X", port.name, bus);
    // The VGA bits must be gone and the rest equal: a bridge control of 0x001A before the boot has
    // to read 0x0002 now.
    checks::Check((bridge & kVgaBits) == 0 && (bridge & ~kVgaBits) == (g_ports[i].bridge_before & ~kVgaBits),
                  "root port VGA bits cleared", "%a: 0x%04X -> 0x%04X", port.name, g_ports[i].bridge_before, bridge);
  }
}

}  // namespace root_ports
