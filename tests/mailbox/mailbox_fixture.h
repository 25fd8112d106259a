// A controller behind chipset root port 4 (bus 0, device 28, function 4)
// with the bus window already open, so the mailbox operations can be
// called on their own.
#pragma once

#include "tests/mailbox/controller_board.h"

namespace board {

inline constexpr uint32_t kIdentificationValue = 0x5A1C1D0B;  // the model's default

inline sim::PlatformConfig OneController(sim::ControllerBehaviour behaviour) {
  sim::PlatformConfig config;
  config.controllers[0] = {.rootPort = {28, 4}, .behaviour = behaviour, .rootPortBusNumbers = kWindow};
  return config;
}

class MailboxBoard : public Board {
 public:
  explicit MailboxBoard(sim::ControllerBehaviour behaviour = {}, EFI_BOOT_MODE bootMode = BOOT_WITH_FULL_CONFIGURATION)
      : Board(OneController(behaviour)) {
    p.core.SetBootMode(bootMode);
  }
  // Starts a command as if firmware had written it earlier (not traced).
  void StartCommand(uint32_t word) { Controller(0).ConfigWrite(0x54C, 32, word); }
};

inline std::string Status(uint32_t value) { return R32(kStatus, value); }
inline std::string Command(uint32_t word) { return W32(kCommand, word); }

}  // namespace board
