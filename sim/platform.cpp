/*
 * Builds the whole board in one initialiser list, each device from its own part of the
 * configuration.
 */
#include "sim/platform.h"

namespace sim {

// Members are initialised in the order the header declares them, so that order must keep each one
// after what it is built from: machine first, pcie before the devices that receive it, gpio before
// sideband.
Platform::Platform(const PlatformConfig& config)
    : machine(config.machine),
      core(machine, config.core),
      pcie(machine.AddMmio<PciExpressWindow>(kPciExpressBase, kPciExpressSize, machine)),
      pmTimer(AddPmTimer(machine, config.pmTimer)),
      cmos(AddCmos(machine, config.cmos)),
      rootPorts(AddRootPortComplex(machine, pcie, config.functionMaps, config.controllers)),
      timingRegister(AddTimingRegister(machine, config.timingRegister)),
      lpc(AddLpcBridge(machine, pcie, config.lpc)),
      gpio(AddGpio(machine, config.gpio, LpcBridgeChipsetLayout(config.lpc))),
      sideband(AddSideband(machine, pcie, config.sideband, gpio)) {
  LoadFreshChipsetImage();
  // Device families are built here, each from its part of the configuration.
}

}  // namespace sim
