// What the debugger server asks of the machine it debugs: an IA-32
// processor stopped between two instructions, its registers and memory,
// break and watch points the target carries out itself, and a way to run
// it until it stops. The server owns the connection; the target knows
// nothing of packets.
//
// The contract:
//   - Every call but Resume happens while the target is stopped, and none
//     of them lets the target run or time pass: reading registers or
//     memory changes nothing the target will later see.
//   - Reads and writes may be refused (false): memory that is not mapped,
//     or whose reading would act on a device; a register the target cannot
//     set. The debugger is told "error", nothing else happens.
//   - Break and watch points are the target's own: the server never
//     writes an instruction into memory for them. A point of a kind the
//     target does not offer is kUnsupported (the debugger then knows not
//     to ask again); one it cannot place is kRefused.
//   - Resume runs the target, one instruction (kStep) or until something
//     stops it (kContinue), and returns why it stopped. While it runs it
//     calls `interrupt.Requested()` often (between instructions, or every
//     few thousand of them: often enough that a Ctrl-C stops it within a
//     moment of host time); once that says true the target stops at the
//     next instruction boundary and returns kInterrupted. Requested() also
//     says true when the debugger's connection is lost, so that a run
//     never outlives its debugger unnoticed; the server then ends the
//     session and the caller decides whether the target runs on alone.
//   - A target that ends (the boot finishes) returns kExited with its
//     exit code; the server tells the debugger and ends the session.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sim::gdb {

// The registers in the order of the i386 core feature of gdb's target
// descriptions (and of its 'g' packet), each 32 bits.
enum class Register : uint8_t { kEax, kEcx, kEdx, kEbx, kEsp, kEbp, kEsi, kEdi, kEip, kEflags, kCs, kSs, kDs, kEs, kFs, kGs };
inline constexpr size_t kRegisterCount = 16;
using RegisterFile = std::array<uint32_t, kRegisterCount>;

// The point kinds of the Z packets, numbered as the packets number them.
enum class PointKind : uint8_t {
  kSoftwareBreak = 0,  // a breakpoint gdb would otherwise make with int3
  kHardwareBreak = 1,
  kWriteWatch = 2,
  kReadWatch = 3,
  kAccessWatch = 4,
};

enum class PointResult { kPlaced, kUnsupported, kRefused };

enum class ResumeMode { kStep, kContinue };

// Why the target stopped.
struct StopReason {
  enum class Kind {
    kBreakpoint,   // at a break point: `point` says which kind, the pc is on it
    kWatchpoint,   // an access hit a watch point: `point` and `data_address`
    kStepDone,     // the one instruction of a step is done
    kInterrupted,  // Requested() said true
    kExited,       // the target ended with `exit_code`
  };
  Kind kind = Kind::kStepDone;
  PointKind point = PointKind::kSoftwareBreak;
  uint32_t data_address = 0;
  uint8_t exit_code = 0;

  bool operator==(const StopReason&) const = default;
};

// Asked by the running target whether to stop (see the contract above).
class InterruptPoll {
 public:
  virtual ~InterruptPoll() = default;
  virtual bool Requested() = 0;
};

class Target {
 public:
  virtual ~Target() = default;

  virtual RegisterFile ReadRegisters() = 0;
  virtual bool WriteRegister(Register reg, uint32_t value) = 0;
  // All of `out` or nothing (false: refused, `out` undefined).
  virtual bool ReadMemory(uint32_t address, std::span<uint8_t> out) = 0;
  virtual bool WriteMemory(uint32_t address, std::span<const uint8_t> bytes) = 0;

  // `length`: the bytes a watch point covers; for a break point the
  // instruction length gdb names (1 on IA-32), which may be ignored.
  virtual PointResult InsertPoint(PointKind kind, uint32_t address, uint32_t length) = 0;
  virtual PointResult RemovePoint(PointKind kind, uint32_t address, uint32_t length) = 0;

  virtual StopReason Resume(ResumeMode mode, InterruptPoll& interrupt) = 0;

  // A "monitor" command of the debugger: the text to show it (may be
  // empty; a command the target does not know says so in the text).
  virtual std::string Monitor(std::string_view command) = 0;
};

}  // namespace sim::gdb
