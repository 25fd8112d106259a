#include "sim/image/wait_loops.h"

#include <cstring>

#include "sim/hot_path.h"
#include "sim/image/code_coverage.h"
#include "sim/image/instruction_decoding.h"
#include "sim/machine.h"

namespace sim {

namespace {

constexpr uint8_t kEax = 0, kEdx = 2, kEsp = 4, kEbp = 5;

const uint8_t* Bytes(uint32_t address) { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)); }

// The fields of a ModRM byte.
uint8_t Mod(uint8_t modrm) { return modrm >> 6; }
uint8_t RegField(uint8_t modrm) { return (modrm >> 3) & 7; }
uint8_t Rm(uint8_t modrm) { return modrm & 7; }
// A register operand (mod 3): its register in `rm`, the other in `reg`.
bool Registers(uint8_t modrm, uint8_t& reg, uint8_t& rm) {
  if (Mod(modrm) != 3) return false;
  reg = RegField(modrm);
  rm = Rm(modrm);
  return true;
}
// A memory operand [register] with no SIB byte and no displacement.
bool PlainIndirect(uint8_t modrm, uint8_t& reg, uint8_t& base) {
  if (Mod(modrm) != 0 || Rm(modrm) == kEsp || Rm(modrm) == kEbp) return false;
  reg = RegField(modrm);
  base = Rm(modrm);
  return true;
}
// A short jump at `at` (two bytes) that lands at `to`.
bool JumpsTo(const uint8_t* p, uint32_t at, uint32_t to) {
  return at + 2 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[1]))) == to;
}

constexpr size_t kTscBytes = 14, kPmBytes = 24, kPollBytes = 19;

std::optional<WaitLoop> TscDeadlineAt(uint32_t at, const uint8_t* p) {
  WaitLoop loop;
  uint8_t reg = 0, rm = 0, t = 0;
  if (p[0] != 0x0F || p[1] != 0x31) return std::nullopt;  // rdtsc
  if (p[2] != 0x39 || !Registers(p[3], reg, rm) || reg != kEax) return std::nullopt;  // cmp Dlo, eax
  loop.deadlineLow = rm;
  if (p[4] != 0x89 || !Registers(p[5], reg, t)) return std::nullopt;  // mov T, Dhi
  loop.deadlineHigh = reg;
  if (p[6] != 0x19 || !Registers(p[7], reg, rm) || reg != kEdx || rm != t) return std::nullopt;  // sbb T, edx
  loop.scratch = t;
  if (p[8] != 0x72) return std::nullopt;  // jb exit
  if (p[10] != 0xF3 || p[11] != 0x90) return std::nullopt;  // pause
  if (p[12] != 0xEB || !JumpsTo(p + 12, at + 12, at)) return std::nullopt;  // jmp head
  loop.shape = WaitLoop::Shape::TscDeadline;
  loop.head = at;
  loop.site = at + 10;
  loop.afterPrimitive = at + 2;
  loop.steps = {{at + 10, 0}, {at + 12, 0}, {at, 0}, {at + 2, 0}, {at + 4, 0}, {at + 6, 0}, {at + 8, coverage::kNotTaken}};
  return loop;
}

std::optional<WaitLoop> PmTimerCountAt(uint32_t at, const uint8_t* p) {
  WaitLoop loop;
  uint8_t reg = 0, rm = 0, t = 0;
  if (p[0] != 0x66 || p[1] != 0xBA) return std::nullopt;  // mov dx, PORT
  std::memcpy(&loop.port, p + 2, 2);
  if (p[4] != 0xED) return std::nullopt;  // in eax, dx
  if (p[5] != 0x89 || !Registers(p[6], reg, t)) return std::nullopt;  // mov T, TARGET
  loop.target = reg;
  loop.scratch = t;
  if (p[7] != 0x29 || !Registers(p[8], reg, rm) || reg != kEax || rm != t) return std::nullopt;  // sub T, eax
  if (p[9] != 0x0F || p[10] != 0xBA || !Registers(p[11], reg, rm) || reg != 4 || rm != t) return std::nullopt;  // bt T, B
  loop.bit = p[12] & 31;
  if (p[13] != 0x72) return std::nullopt;  // jb exit
  if (p[15] != 0x83 || !Registers(p[16], reg, rm) || reg != 5 || p[17] != 0x01) return std::nullopt;  // sub C, 1
  loop.counter = rm;
  if (p[18] != 0x72) return std::nullopt;  // jb exit
  if (p[20] != 0xF3 || p[21] != 0x90) return std::nullopt;  // pause
  if (p[22] != 0xEB || !JumpsTo(p + 22, at + 22, at)) return std::nullopt;  // jmp head
  loop.shape = WaitLoop::Shape::PmTimerCount;
  loop.head = at;
  loop.site = at + 20;
  loop.afterPrimitive = at + 5;
  loop.steps = {{at + 20, 0}, {at + 22, 0}, {at, 0},      {at + 4, 0},
                {at + 5, 0},  {at + 7, 0},  {at + 9, 0},  {at + 13, coverage::kNotTaken},
                {at + 15, 0}, {at + 18, coverage::kNotTaken}};
  return loop;
}

std::optional<WaitLoop> StatusPollAt(uint32_t at, const uint8_t* p) {
  WaitLoop loop;
  uint8_t reg = 0, rm = 0;
  if (p[0] != 0x3D) return std::nullopt;  // cmp eax, LIMIT
  std::memcpy(&loop.limit, p + 1, 4);
  if (p[5] != 0x74) return std::nullopt;  // je exit
  if (p[7] != 0x66 || p[8] != 0x8B || !PlainIndirect(p[9], reg, rm)) return std::nullopt;  // mov V16, [A]
  loop.value = reg;
  loop.address = rm;
  if (p[10] != 0x66 || p[11] != 0x89 || !PlainIndirect(p[12], reg, rm) || reg != loop.value) return std::nullopt;  // mov [L], V16
  loop.last = rm;
  if (p[13] != 0x40) return std::nullopt;  // inc eax
  // test V8, MASK: the low byte of V (the byte registers 0 to 3).
  if (p[14] != 0xF6 || !Registers(p[15], reg, rm) || reg != 0 || rm != loop.value || loop.value > 3) return std::nullopt;
  loop.mask = p[16];
  if (p[17] != 0x75 || !JumpsTo(p + 17, at + 17, at)) return std::nullopt;  // jne site
  // The pass keeps the word's address and the store's in registers it
  // does not change, so that they are checked once per wait.
  if (loop.value == kEax || loop.address == kEax || loop.last == kEax || loop.address == loop.value ||
      loop.last == loop.value) {
    return std::nullopt;
  }
  loop.shape = WaitLoop::Shape::StatusPoll;
  loop.head = at;
  loop.site = at;
  loop.afterPrimitive = at + 10;
  loop.steps = {{at, 0},      {at + 5, coverage::kNotTaken}, {at + 7, 0}, {at + 10, 0}, {at + 13, 0},
                {at + 14, 0}, {at + 17, coverage::kTaken}};
  return loop;
}

// What the instructions of a pass after its primitive do to the
// registers, and whether the pass goes round again.
inline SIM_HOT_PATH bool TscDeadlineGoesOn(const WaitLoop& loop, uint32_t (&r)[8]) {
  // cmp Dlo, eax ; mov T, Dhi ; sbb T, edx ; jb exit
  const uint32_t borrow = r[loop.deadlineLow] < r[kEax] ? 1 : 0;
  r[loop.scratch] = r[loop.deadlineHigh];
  const uint64_t minuend = r[loop.scratch], subtrahend = uint64_t{r[kEdx]} + borrow;
  r[loop.scratch] = static_cast<uint32_t>(minuend - subtrahend);
  return minuend >= subtrahend;
}

inline SIM_HOT_PATH bool PmTimerCountGoesOn(const WaitLoop& loop, uint32_t (&r)[8]) {
  // mov T, TARGET ; sub T, eax ; bt T, B ; jb exit ; sub C, 1 ; jb exit
  r[loop.scratch] = r[loop.target];
  r[loop.scratch] -= r[kEax];
  if ((r[loop.scratch] >> loop.bit) & 1) return false;
  const bool borrow = r[loop.counter] == 0;
  r[loop.counter] -= 1;
  return !borrow;
}

}  // namespace

std::optional<WaitLoop> WaitLoopAt(uint32_t at, uint32_t room) {
  const uint8_t* p = Bytes(at);
  if (room >= kTscBytes) {
    if (auto loop = TscDeadlineAt(at, p)) return loop;
  }
  if (room >= kPmBytes) {
    if (auto loop = PmTimerCountAt(at, p)) return loop;
  }
  if (room >= kPollBytes) {
    if (auto loop = StatusPollAt(at, p)) return loop;
  }
  return std::nullopt;
}

std::vector<WaitLoop> FindWaitLoops(const std::vector<std::pair<uint32_t, uint32_t>>& chunks,
                                    const InstructionDecoder& decoder) {
  std::vector<WaitLoop> loops;
  if (!decoder.Ready()) return loops;
  for (const auto& chunk : chunks) {
    const uint32_t end = chunk.second;
    decoder.Sweep(chunk.first, end, [&](uint32_t at, const uint8_t*, uint32_t) {
      if (auto loop = WaitLoopAt(at, end - at)) loops.push_back(std::move(*loop));
    });
  }
  return loops;
}

SIM_UNCHECKED std::optional<WaitPasses> RunWaitPasses(const WaitLoop& loop, Machine& machine, uint32_t (&regs)[8],
                                                      const WaitMemory& memory) {
  WaitPasses passes;
  uint32_t next[8];
  switch (loop.shape) {
    case WaitLoop::Shape::TscDeadline:
      for (;;) {
        // pause ; jmp head ; rdtsc
        machine.Pause();
        const uint64_t tsc = machine.TscRead();
        regs[kEax] = static_cast<uint32_t>(tsc);
        regs[kEdx] = static_cast<uint32_t>(tsc >> 32);
        std::memcpy(next, regs, sizeof next);
        if (!TscDeadlineGoesOn(loop, next)) break;
        std::memcpy(regs, next, sizeof next);
        ++passes.whole;
      }
      passes.resume = loop.afterPrimitive;
      return passes;
    case WaitLoop::Shape::PmTimerCount:
      for (;;) {
        // pause ; jmp head ; mov dx, PORT ; in eax, dx
        machine.Pause();
        regs[kEdx] = (regs[kEdx] & 0xFFFF0000u) | loop.port;
        regs[kEax] = machine.PortIn(loop.port, 32);
        std::memcpy(next, regs, sizeof next);
        if (!PmTimerCountGoesOn(loop, next)) break;
        std::memcpy(regs, next, sizeof next);
        ++passes.whole;
      }
      passes.resume = loop.afterPrimitive;
      return passes;
    case WaitLoop::Shape::StatusPoll: {
      const uint32_t word = regs[loop.address], last = regs[loop.last];
      if (regs[kEax] == loop.limit || !memory.deviceWindow(word, 2) || !memory.plainWritable(last, 2)) {
        return std::nullopt;
      }
      for (;;) {
        // cmp eax, LIMIT ; je exit: the emulator takes the exit.
        if (regs[kEax] == loop.limit) {
          passes.resume = loop.site;
          return passes;
        }
        // mov V16, [A]
        const auto read = static_cast<uint16_t>(machine.MemRead(word, 16));
        regs[loop.value] = (regs[loop.value] & 0xFFFF0000u) | read;
        // mov [L], V16 ; inc eax ; test V8, MASK ; jne site
        if ((read & loop.mask) == 0) {
          passes.resume = loop.afterPrimitive;
          return passes;
        }
        std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(last)), &read, 2);
        regs[kEax] += 1;
        ++passes.whole;
      }
    }
  }
  return std::nullopt;
}

std::vector<WaitStep> StepsRun(const WaitLoop& loop, const WaitPasses& passes) {
  if (passes.whole > 0) return loop.steps;
  std::vector<WaitStep> ran;
  for (const WaitStep& step : loop.steps) {
    if (step.address == passes.resume && !ran.empty()) break;
    ran.push_back(step);
  }
  return ran;
}

}  // namespace sim
