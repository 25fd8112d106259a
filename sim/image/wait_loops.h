// The images' busy-wait loops, run on the host.
//
// Under the emulator a wait pass costs over a hundred nanoseconds, ten
// times a native one: PAUSE always makes the emulator leave its loop, so
// does every primitive the engine carries out and steps past, and every
// hooked instruction walks the emulator's whole list of code hooks. A boot
// waits through some hundred thousand passes, a sideband timeout through
// 268 million. The engine therefore finds the images' wait loops before
// they run, by the exact shape of their instructions, and when a boot
// reaches a loop's hooked instruction (its site), it carries out the
// passes itself:
// - the same calls into the machine model, in the same order, as the
//   emulator would make (the TSC read, the pause, the port or device read),
//   so the trace, virtual time and every device see the same boot;
// - the same register arithmetic, on a copy of the general registers;
// - as long as the pass goes round again: the first pass that would leave
//   the loop is handed back to the emulator right after its primitive,
//   with the registers as the emulator would hold them there, so that the
//   emulator itself takes the loop's exit.
//
// The shapes (registers named by their ModRM number where the compiler
// chose them; D, T, C, V, A, L any general register):
//
//   TSC deadline (StallMicroseconds' wait): until the counter passes Dhi:Dlo
//     head:  rdtsc
//            cmp Dlo, eax ; mov T, Dhi ; sbb T, edx ; jb exit
//     site:  pause
//            jmp head
//   PM timer count (the TSC calibration): until TARGET - count has bit B
//   set, at most C + 1 passes
//     head:  mov dx, PORT ; in eax, dx
//            mov T, TARGET ; sub T, eax ; bt T, B ; jb exit
//            sub C, 1 ; jb exit
//     site:  pause
//            jmp head
//   Status poll (the sideband bridge): until bit MASK of the 16-bit word at
//   [A] is clear, at most LIMIT reads, each kept at [L]
//     site:  cmp eax, LIMIT ; je exit
//            mov V16, [A]
//            mov [L], V16 ; inc eax ; test V8, MASK ; jne site
//
// What the host may not do as the emulator would, it leaves to the
// emulator: a status word outside the board's device windows, a store to
// [L] anywhere but plain RAM or the stack.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace sim {

class InstructionDecoder;
class Machine;

// One instruction of a loop's pass, in the order they run from the site
// round to it again, and what a pass that goes on does at a conditional
// jump (the coverage flags it takes: coverage::kTaken or kNotTaken; 0 for
// any other instruction).
struct WaitStep {
  uint32_t address = 0;
  uint8_t goesOn = 0;
};

struct WaitLoop {
  enum class Shape : uint8_t { TscDeadline, PmTimerCount, StatusPoll };
  Shape shape = Shape::TscDeadline;
  uint32_t site = 0;  // the hooked instruction
  uint32_t head = 0;  // where the back edge goes
  std::vector<WaitStep> steps;  // a whole pass from the site, in order
  // Operands, by shape: registers by ModRM number, immediates as coded.
  uint8_t deadlineLow = 0, deadlineHigh = 0;  // TSC deadline
  uint16_t port = 0;  // PM timer count
  uint8_t scratch = 0, target = 0, bit = 0, counter = 0;  // PM timer count
  uint32_t limit = 0;  // status poll: the count register (EAX) stops here
  uint8_t value = 0, address = 0, last = 0, mask = 0;  // status poll
  // Where the emulator takes over when the host stops in the middle of a
  // pass: right after the pass's primitive.
  uint32_t afterPrimitive = 0;
};

// The loops of one image's code: `chunks` [begin, end) hold only code (the
// link map's), decoded from their start, so a loop is matched only where an
// instruction starts.
std::vector<WaitLoop> FindWaitLoops(const std::vector<std::pair<uint32_t, uint32_t>>& chunks,
                                    const InstructionDecoder& decoder);
// The loop whose shape starts at `at` (`room` readable bytes), if any.
std::optional<WaitLoop> WaitLoopAt(uint32_t at, uint32_t room);

// What the host may touch as the emulator would: whether [address,
// address + bytes) lies in one device window the processor maps, and in
// plain writable memory (the RAM, the stack). Asked once per wait: the
// shapes keep those addresses in registers the pass does not change.
struct WaitMemory {
  std::function<bool(uint32_t address, uint32_t bytes)> deviceWindow;
  std::function<bool(uint32_t address, uint32_t bytes)> plainWritable;
};

// The passes the host ran from the site: how many went all the way round,
// and where the emulator goes on (the site again, or afterPrimitive), or
// nullopt when the host ran nothing and the emulator goes on at the site.
struct WaitPasses {
  uint64_t whole = 0;
  uint32_t resume = 0;
};

// Runs `loop` from its site on the general registers `regs` (by ModRM
// number), through the machine model, and leaves them as the emulator
// finds them at the resume address.
std::optional<WaitPasses> RunWaitPasses(const WaitLoop& loop, Machine& machine, uint32_t (&regs)[8],
                                        const WaitMemory& memory);

// The steps the host carried out (coverage: what ran): a whole pass when
// one went round, else those from the site up to the resume address.
std::vector<WaitStep> StepsRun(const WaitLoop& loop, const WaitPasses& passes);

}  // namespace sim
