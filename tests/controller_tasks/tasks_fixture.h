// Two controllers for the task tests: controller 0 behind chipset root
// port 4 (record number 5; bus 0, device 28, function 4 by the default
// function map), controller 1 behind processor root port 1 (record number
// 2; bus 0, device 1, function 1). The record is a local DKelConfig.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "controller_init/config.h"
#include "tests/mailbox/controller_board.h"

namespace board {

using Events = std::vector<std::string>;

inline constexpr uint32_t kSaved0 = 0x00010100;  // bus numbers of 28.4 as the boot finds them
inline constexpr uint32_t kSaved1 = 0x00020200;  // and of 1.1
inline constexpr uint32_t kMap1 = 0x00007654;  // default function map of group 1 (port id 0x81)
inline constexpr uint32_t kMapAddress1 = 0xFD810000;

inline sim::PlatformConfig TwoControllers(sim::ControllerBehaviour c0 = {}, sim::ControllerBehaviour c1 = {}) {
  sim::PlatformConfig config;
  config.controllers[0] = {.rootPort = {28, 4}, .behaviour = c0, .rootPortBusNumbers = kSaved0};
  config.controllers[1] = {.rootPort = {1, 1}, .behaviour = c1, .rootPortBusNumbers = kSaved1};
  return config;
}

class TaskBoard : public Board {
 public:
  explicit TaskBoard(sim::PlatformConfig config = TwoControllers()) : Board(std::move(config)) {}

  // Sets entry `slot` where the platform placed it, with `enabled`.
  void Enable(unsigned slot, UINT8 enabled = 1) {
    DKelControllerConfig& e = record.Controller[slot];
    e.Enabled = enabled;
    e.RootPortType = slot == 0 ? 1 : 2;
    e.RootPortNumber = slot == 0 ? 5 : 2;
  }
  void BootMode(EFI_BOOT_MODE mode) { p.core.SetBootMode(mode); }
  void CmosFlags(uint8_t flags) { p.cmos.SetFlagByte(flags); }

  DKelConfig record{};
};

// What locating controller 0's root port reads; controller 1's reads nothing.
inline Events Locate0() { return {R32(kMapAddress1, kMap1)}; }

inline Events OpenWindow(uint32_t device, uint32_t function, uint32_t saved) {
  return {R32(Bus0(device, function, 0x18), saved), W32(Bus0(device, function, 0x18), kWindow),
          W32(kIdentification, 0)};
}
inline Events CloseWindow(uint32_t device, uint32_t function, uint32_t saved, bool followUp) {
  Events events{W32(Bus0(device, function, 0x18), saved)};
  if (followUp) events.push_back(W32(0xE0000000u + ((saved & 0xFF) << 20), 0));
  return events;
}
inline Events Open0() {
  Events e = Locate0();
  const Events w = OpenWindow(28, 4, kSaved0);
  e.insert(e.end(), w.begin(), w.end());
  return e;
}
inline Events Open1() { return OpenWindow(1, 1, kSaved1); }
inline Events Close0(bool followUp) { return CloseWindow(28, 4, kSaved0, followUp); }
inline Events Close1(bool followUp) { return CloseWindow(1, 1, kSaved1, followUp); }

// One handshake with a controller that reports done at its first poll.
inline Events Handshake(uint32_t word) { return {W32(kCommand, word), R32(kStatus, 1), W32(kCommand, 0)}; }

// The CMOS flag byte read (index port reading back 0).
inline Events CmosRead(uint8_t flags) {
  char data[32];
  std::snprintf(data, sizeof data, "in8 0071 = %02X", flags);
  return {"in8 0070 = 00", "out8 0070 = 58", data};
}

inline Events Concat(std::initializer_list<Events> parts) {
  Events all;
  for (const Events& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace board
