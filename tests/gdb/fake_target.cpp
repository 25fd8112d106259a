/*
 * Runs a tiny simulated processor that a debug server can drive in tests. The constructor fills
 * the code area and sets the registers, after which the server reads and changes both through the
 * access methods. InsertPoint and RemovePoint keep a set of break and watch points, and Resume
 * executes instructions against that set until something stops it. Refused calls return before
 * they reach the log, so the log lists only what took effect, resumes and monitor commands.
 */
#include "tests/gdb/fake_target.h"

#include <algorithm>
#include <cstdio>

namespace sim::gdb::testing {
namespace {

std::string Hex(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// Both ranges exclude their end. A store at 0x1023 hits a 4-byte watch at 0x1020, but not one that
// starts at 0x1024.
bool Overlaps(uint32_t address, uint32_t length, uint32_t point, uint32_t point_length) {
  return address < point + point_length && point < address + length;
}

}  // namespace

FakeTarget::FakeTarget() : memory(kMemorySize, 0) {
  for (uint32_t i = 0; i < kCodeEnd - kMemoryBase; ++i) memory[i] = 0x90;
  registers[static_cast<size_t>(Register::kEax)] = 0x11223344;
  registers[static_cast<size_t>(Register::kEsp)] = 0x1038;
  registers[static_cast<size_t>(Register::kEip)] = kMemoryBase;
  registers[static_cast<size_t>(Register::kEflags)] = 0x2;
  registers[static_cast<size_t>(Register::kCs)] = 0x10;
  for (Register segment : {Register::kSs, Register::kDs, Register::kEs, Register::kFs, Register::kGs}) {
    registers[static_cast<size_t>(segment)] = 0x18;
  }
}

bool FakeTarget::WriteRegister(Register reg, uint32_t value) {
  // Like a flat protected-mode machine, the code segment stays as it is.
  if (reg == Register::kCs) return false;
  registers[static_cast<size_t>(reg)] = value;
  log.push_back("register " + Hex(static_cast<uint32_t>(reg)) + " " + Hex(value));
  return true;
}

bool FakeTarget::Mapped(uint32_t address, size_t length) const {
  // Subtracting avoids an overflow in address + length, and the two earlier tests keep both
  // subtractions from going below zero. At 0x103F one byte fits (0x3F <= 0x3F) and two do not.
  return address >= kMemoryBase && length <= kMemorySize && address - kMemoryBase <= kMemorySize - length;
}

bool FakeTarget::ReadMemory(uint32_t address, std::span<uint8_t> out) {
  if (!Mapped(address, out.size())) return false;
  std::copy_n(memory.begin() + (address - kMemoryBase), out.size(), out.begin());
  return true;
}

bool FakeTarget::WriteMemory(uint32_t address, std::span<const uint8_t> bytes) {
  if (!Mapped(address, bytes.size())) return false;
  std::copy(bytes.begin(), bytes.end(), memory.begin() + (address - kMemoryBase));
  log.push_back("write " + Hex(address) + " " + Hex(static_cast<uint32_t>(bytes.size())));
  return true;
}

PointResult FakeTarget::InsertPoint(PointKind kind, uint32_t address, uint32_t length) {
  if (kind == PointKind::kReadWatch) return PointResult::kUnsupported;
  if (!Mapped(address, 1)) return PointResult::kRefused;
  // The points form a set, so inserting the same one twice keeps a single entry and one removal
  // clears it.
  points_.insert({kind, address, length});
  log.push_back("insert " + Hex(static_cast<uint32_t>(kind)) + " " + Hex(address) + " " + Hex(length));
  return PointResult::kPlaced;
}

PointResult FakeTarget::RemovePoint(PointKind kind, uint32_t address, uint32_t length) {
  // Kind, address and length must all match the insertion.
  if (points_.erase({kind, address, length}) == 0) return PointResult::kRefused;
  log.push_back("remove " + Hex(static_cast<uint32_t>(kind)) + " " + Hex(address) + " " + Hex(length));
  return PointResult::kPlaced;
}

StopReason FakeTarget::Resume(ResumeMode mode, InterruptPoll& interrupt) {
  log.push_back(mode == ResumeMode::kStep ? "resume step" : "resume continue");
  // A reference, so the register already holds the next instruction's address whenever the loop
  // returns.
  uint32_t& pc = registers[static_cast<size_t>(Register::kEip)];
  for (;;) {
    if (pc < kMemoryBase || pc >= kCodeEnd) return {StopReason::Kind::kExited, {}, 0, kExitCode};
    // The instruction at pc: store its number.
    const uint32_t number = (pc - kMemoryBase) / kInstructionSize;
    const uint32_t store = kStoreBase + number;
    memory[store - kMemoryBase] = static_cast<uint8_t>(number);
    pc += kInstructionSize;
    if (pc == kCodeEnd) {
      if (!loop) return {StopReason::Kind::kExited, {}, 0, kExitCode};
      pc = kMemoryBase;
    }
    // Checked after the store has happened and before the step test, so a step that hits a watch
    // reports the watch.
    for (const auto& [kind, address, length] : points_) {
      const bool watch = kind == PointKind::kWriteWatch || kind == PointKind::kAccessWatch;
      if (watch && Overlaps(store, 1, address, length)) return {StopReason::Kind::kWatchpoint, kind, store, 0};
    }
    if (mode == ResumeMode::kStep) return {StopReason::Kind::kStepDone, {}, 0, 0};
    // Looks at the address reached, not the one resumed from, so continuing from a breakpoint
    // moves past it. Only points of length 1 match.
    for (PointKind kind : {PointKind::kSoftwareBreak, PointKind::kHardwareBreak}) {
      if (points_.contains({kind, pc, 1})) return {StopReason::Kind::kBreakpoint, kind, 0, 0};
    }
    ++polls;
    if (interrupt.Requested()) return {StopReason::Kind::kInterrupted, {}, 0, 0};
  }
}

std::string FakeTarget::Monitor(std::string_view command) {
  log.push_back("monitor " + std::string(command));
  return monitor_reply;
}

}  // namespace sim::gdb::testing
