// Instructions of DKelInitPei's own code in one whole normal boot, for
// callgrind (tools/bench/costs.py runs it; not a test).
//
// The board is the example normal boot: controller 0 behind chipset root
// port 5, Boot-On mode 1, USB-On, the forced-power pad with a 20 ms delay,
// the toggle pad, a controller that reports done on the third poll. The
// module's code runs only inside its entry point and its three callbacks;
// costs.py collects those (--toggle-collect) and keeps the instructions of
// functions defined in the module's sources, leaving out the simulator's
// (PEI services, the machine model behind HwAccess).
//
//   valgrind --tool=callgrind --toggle-collect=DKelInitPeiEntry ... build/sim/tools/bench/bench_boot
#include <cstdio>

#include "sim/boot/boot.h"

int main() {
  sim::BootScenario s;
  s.bootMode = BOOT_WITH_FULL_CONFIGURATION;
  sim::SetupFields setup;
  setup.bootOnMode = 1;
  setup.usbOnEnable = 1;
  setup.forcePowerEnable = 1;
  setup.forcePowerDelayMs = 20;
  setup.controllerEnabled[0] = 1;
  s.setup = sim::MakeSetup(setup);
  s.policyTable = sim::MakePolicyTable(1);
  // Chipset root port 5 is device 28, function 4 on the default function map.
  s.platform.controllers[0] = {.rootPort = {28, 4}, .behaviour = {.doneAfterPolls = 2}};
  s.board = [](DKelConfig& record) {
    record.Controller[0].RootPortType = 1;  // chipset
    record.Controller[0].RootPortNumber = 5;
    record.Controller[0].TogglePad = 0x0301000A;
    record.Controller[0].ForcePowerPad = 0x0301000B;
    record.Controller[0].ForcePowerLevel = 1;
  };
  sim::Boot boot(s);
  boot.Run();
  const uint64_t ps = boot.machine().NowPs();
  const uint8_t* hob = boot.ConfigHob();
  std::printf("normal boot: %llu.%03llu ms of virtual time, configuration HOB %s\n",
              static_cast<unsigned long long>(ps / 1'000'000'000), static_cast<unsigned long long>(ps / 1'000'000 % 1000),
              hob != nullptr ? "published" : "MISSING");
  return hob != nullptr ? 0 : 1;
}
