// A simulated board: the machine with its devices and the PEI Foundation
// model, built from one description.
//
// Each device family adds its configuration to PlatformConfig and its
// handle to Platform, and builds itself in its own Add... function
// (sim/devices/*.cpp), called from the Platform constructor.
#pragma once

#include <memory>
#include <optional>

#include "sim/devices/cmos.h"
#include "sim/devices/gpio.h"
#include "sim/devices/lpc_bridge.h"
#include "sim/devices/pm_timer.h"
#include "sim/devices/root_port.h"
#include "sim/devices/sideband.h"
#include "sim/devices/timing_register.h"
#include "sim/machine.h"
#include "sim/pci.h"
#include "sim/pei_core.h"

namespace sim {

struct PlatformConfig {
  MachineConfig machine{};
  CoreConfig core{};
  // Device families add their configuration below.
  PmTimerConfig pmTimer{};
  CmosConfig cmos{};
  // Function map of each chipset root-port group (port ids 0x80 to 0x85).
  FunctionMaps functionMaps = kDefaultFunctionMaps;
  // Discrete controllers and the root ports they hang on:
  // controllers[0] = {.rootPort = {28, 4}, .behaviour = {.doneAfterPolls = 3}}.
  ControllerSlots controllers{};
  // The chipset timing register at 0xFE001818 as the boot finds it.
  uint32_t timingRegister = 0;
  // The chipset: lpc.deviceId = sim::kLpcDeviceIdSeries2 (nullopt: no LPC
  // bridge); gpio.pads = {{.pad = 0x030C0025, .outputLocked = true}};
  // sideband.reply = {.busyReads = std::nullopt} (never completes).
  LpcBridgeConfig lpc{};
  GpioConfig gpio{};
  SidebandConfig sideband{};
};

class Platform {
 public:
  explicit Platform(const PlatformConfig& config = {});
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  Machine machine;
  PeiCore core;
  PciExpressWindow& pcie;
  // Device families add their handles below.
  PmTimer& pmTimer;
  Cmos& cmos;
  RootPortComplex& rootPorts;  // root ports, function maps, controllers
  TimingRegister& timingRegister;
  LpcBridge* lpc;  // null when absent
  Gpio& gpio;
  SidebandBridge* sideband;  // null when absent
};

}  // namespace sim
