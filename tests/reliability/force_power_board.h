// The board the engine tests drive a pad on: controller 0 enabled behind
// chipset root port 5 (00:1C.4), forced power on in Setup, and the
// forced-power task driving the given pad high.
#pragma once

#include <cstdint>

#include "controller_init/config.h"
#include "sim/boot/boot.h"

namespace engines {

inline sim::BootScenario ForcePowerBoard(uint32_t pad) {
  sim::BootScenario board;
  board.platform.controllers[0] = {.rootPort = {28, 4}};
  board.setup = sim::MakeSetup({.forcePowerEnable = 1, .controllerEnabled = {1, 0}});
  board.board = [pad](DKelConfig& r) {
    r.Controller[0].RootPortType = 1;
    r.Controller[0].RootPortNumber = 5;
    r.Controller[0].ForcePowerPad = pad;
    r.Controller[0].ForcePowerLevel = 1;
  };
  return board;
}

}  // namespace engines
