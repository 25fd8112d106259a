// A target small enough to know by heart: 64 bytes of memory at 0x1000,
// code in its first 16 bytes as eight two-byte instructions, each of which
// stores its own number at 0x1020 + number. Running past the eighth ends
// the target with exit code 3 (or, looping, starts again at the first).
// Every call the server makes is logged, so a test can show what the
// server asked of the target and what it never asked.
#pragma once

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "sim/gdb/target.h"

namespace sim::gdb::testing {

inline constexpr uint32_t kMemoryBase = 0x1000;
inline constexpr uint32_t kMemorySize = 0x40;
inline constexpr uint32_t kCodeEnd = 0x1010;
inline constexpr uint32_t kInstructionSize = 2;
inline constexpr uint32_t kStoreBase = 0x1020;  // instruction n stores n at kStoreBase + n
inline constexpr uint8_t kExitCode = 3;

class FakeTarget : public Target {
 public:
  FakeTarget();

  RegisterFile ReadRegisters() override { return registers; }
  bool WriteRegister(Register reg, uint32_t value) override;
  bool ReadMemory(uint32_t address, std::span<uint8_t> out) override;
  bool WriteMemory(uint32_t address, std::span<const uint8_t> bytes) override;
  PointResult InsertPoint(PointKind kind, uint32_t address, uint32_t length) override;
  PointResult RemovePoint(PointKind kind, uint32_t address, uint32_t length) override;
  StopReason Resume(ResumeMode mode, InterruptPoll& interrupt) override;
  std::string Monitor(std::string_view command) override;

  RegisterFile registers{};
  std::vector<uint8_t> memory;
  // Instead of exiting after the last instruction, go on at the first
  // (a target that runs until it is interrupted).
  bool loop = false;
  // The text a monitor command answers.
  std::string monitor_reply = "virtual time 42 ns\n";
  // Calls that changed something or ran: "write 1020 2", "insert 0 1008 1",
  // "resume step", "monitor time", ...
  std::vector<std::string> log;
  // How many times the running target asked whether to stop.
  int polls = 0;

 private:
  bool Mapped(uint32_t address, size_t length) const;

  // kind, address, length
  std::set<std::tuple<PointKind, uint32_t, uint32_t>> points_;
};

}  // namespace sim::gdb::testing
