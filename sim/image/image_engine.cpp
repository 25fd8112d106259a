#include "sim/image/image_engine.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "controller_init/task_rows.h"
#include "sim/hot_path.h"
#include "sim/image/code_coverage.h"
#include "sim/image/emulator_libraries.h"
#include "sim/image/image_loading.h"
#include "sim/image/instruction_decoding.h"
#include "sim/image/primitive_scan.h"
#include "sim/image/processor_pool.h"
#include "sim/image/wait_loops.h"
#include "sim/program/segments.h"

extern "C" uint64_t SimCallCdecl(uint32_t function, const uint32_t* args, uint32_t count);

namespace sim {

namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kStackSize = ImageEngine::kStackBytes;
// Return traps: addresses nothing is mapped at and no host code lies at.
// A call from the host into an image returns to the trap of its nesting
// level, which ends that level's emulation.
constexpr uint32_t kTrapBase = 0x5FFF0000;
// Unicorn keeps the state of nested emulations in a table of 64 levels and
// fails beyond it; a real boot nests three or four deep.
constexpr uint32_t kMaxDepth = 32;
// Words taken from the emulated stack for a call into the host: more than
// any service or callback has (cdecl: the caller removes them, extra ones
// are harmless).
constexpr uint32_t kHostCallWords = 8;
// The IDT limit the emulated processor reports: 256 gates of 8 bytes.
constexpr uint16_t kIdtLimit = 256 * 8 - 1;
constexpr uint32_t kInterruptFlag = 0x200;

uint32_t PageDown(uint32_t a) { return a & ~(kPage - 1); }
uint32_t PageUp(uint32_t a) { return (a + kPage - 1) & ~(kPage - 1); }

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, v);
  return text;
}

std::string UcError(uc_err err) { return Unicorn().strerror(err); }

void Check(uc_err err, const std::string& what) {
  if (err != UC_ERR_OK) throw ImageEngineError("image engine: " + what + ": " + UcError(err));
}

// The program's read-only data: names, GUIDs and strings the harness
// passes to module code lie there. Code and writable data stay unmapped.
std::vector<std::pair<uint32_t, uint32_t>> HostReadOnlyData() {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const program::Segment& segment : program::Segments()) {
    if (segment.writable || segment.executable) continue;
    ranges.emplace_back(PageDown(segment.begin), PageUp(segment.end));
  }
  return ranges;
}

// The program's code, where a call from an image into the host may go.
std::pair<uint32_t, uint32_t> HostCode() {
  std::pair<uint32_t, uint32_t> range{0, 0};
  for (const program::Segment& segment : program::Segments()) {
    if (segment.executable) range = {segment.begin, segment.end};
  }
  return range;
}

// The rows of the module's task table (DKelTaskTable) that have a handler,
// up to the row named END_OF_TASK. The image lies at its load address, so
// the rows' pointers are good here; a table without its end row ends at
// the first name outside the image.
std::vector<ImageTaskRow> TaskRowsOf(const LoadedImage& module) {
  std::vector<ImageTaskRow> rows;
  const uint32_t table = module.AddressOf("DKelTaskTable");
  if (table == 0) return rows;
  const TaskTableRows inImage(reinterpret_cast<const DKelTask*>(static_cast<uintptr_t>(table)),
                              [&module](const CHAR8* name) {
                                return module.Contains(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name)));
                              });
  for (const TaskRowView t : inImage) {
    const auto handler = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t.Row.Handler));
    if (handler != 0) rows.push_back(ImageTaskRow{t.Number, handler, reinterpret_cast<const char*>(t.Row.Name)});
  }
  return rows;
}

}  // namespace

const char* ToString(ModuleData data) { return data == ModuleData::Stick ? "stick" : "drop"; }

std::filesystem::path DefaultImageDir() { return PEI_DEFAULT_IMAGE_DIR; }

// ---- The emulation ------------------------------------------------------

struct ImageEngine::State final : GeneralRegisters {
  ImageEngine* engine = nullptr;
  Machine* machine = nullptr;
  Processor* processor = nullptr;  // borrowed for the boot
  uc_engine* uc = nullptr;  // the processor's
  std::pair<uint32_t, uint32_t> hostCode{0, 0};
  uint32_t depth = 0;  // nested emulations running
  bool hostCallDone = false;  // the last stop was a call into the host, now done
  std::string fault;  // set when the emulated processor met something it cannot go on from
  bool storeDone = false;  // the last stop was a store into an image, now handled
  // Frames of task handlers: where each returns to, and ESP after the return.
  struct Frame {
    uint32_t function, returnTo, esp;
  };
  std::vector<Frame> frames;
  // The innermost frame's return, or 0 when there is none: asked at every
  // block while coverage is recorded, so kept apart from the vector.
  uint32_t topReturn = 0;
  void SetTop() { topReturn = frames.empty() ? 0 : frames.back().returnTo; }
  // Stack use of the top-level call running in each image.
  struct Call {
    int image;
    uint32_t startEsp;
    uint32_t lowest;
  };
  std::vector<Call> calls;
  bool measure = false;  // every instruction and stack store watched
  // Which instructions and jump directions run, when recording is on.
  std::unique_ptr<coverage::CoverageRecorder> coverage;
  EngineDebugger* debugger = nullptr;  // attached before the boot, if any
  // The task handlers' entries, by offset in the module image: asked at
  // every block while coverage is recorded.
  uint32_t handlerBase = 0, handlerCount = 0;
  std::unique_ptr<uint8_t[]> handlerEntry;
  bool hostWaits = true;  // recognised busy-wait loops run on the host (wait_loops.h)
  uint64_t hostPasses = 0;  // passes they ran there, this boot
  size_t traceEntries = 0;  // trace size at the last primitive
  uint64_t instructionsAtPrimitive = 0;

  uint32_t Reg(int reg) const {
    uint32_t value = 0;
    Unicorn().reg_read(uc, reg, &value);
    return value;
  }
  void SetReg(int reg, uint32_t value) { Unicorn().reg_write(uc, reg, &value); }

  void Fault(std::string what) {
    if (fault.empty()) fault = std::move(what);
    Unicorn().emu_stop(uc);
  }

  int ImageOf(uint32_t address) const {
    for (int i = 0; i < 2; ++i) {
      if (engine->images_[i]->Contains(address)) return i;
    }
    return -1;
  }

  // Called after every primitive: instructions since the one before belong
  // to a busy-wait pass when the trace coalesced this primitive into its
  // last entry.
  SIM_UNCHECKED void AfterPrimitive() {
    const size_t entries = machine->trace().Entries().size();
    if (entries == traceEntries) {
      engine->figures_.spinInstructions += engine->figures_.instructions - instructionsAtPrimitive;
    }
    traceEntries = entries;
    instructionsAtPrimitive = engine->figures_.instructions;
  }

  void SyncInterruptFlag() {
    uint32_t flags = Reg(UC_X86_REG_EFLAGS);
    flags = machine->InterruptsEnabled() ? (flags | kInterruptFlag) : (flags & ~kInterruptFlag);
    SetReg(UC_X86_REG_EFLAGS, flags);
  }

  // The general registers by their ModRM number, for the operands the
  // engine decodes.
  uint32_t Read(unsigned number) const override {
    static constexpr int kRegs[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                     UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
    return Reg(kRegs[number & 7]);
  }

  // The processor primitives, carried out through the machine model. Returns
  // the instruction's length when `p` starts one, else 0.
  SIM_UNCHECKED uint32_t Primitive(uint32_t address, const uint8_t* p) {
    switch (p[0]) {
      case 0x0F:
        if (p[1] == 0x31) {  // RDTSC
          // The busy-wait loops' own primitive: EDX:EAX and the jump past
          // it in one call into the emulator.
          const uint64_t tsc = machine->TscRead();
          AfterPrimitive();
          uint32_t values[3] = {static_cast<uint32_t>(tsc), static_cast<uint32_t>(tsc >> 32), address + 2};
          int regs[3] = {UC_X86_REG_EAX, UC_X86_REG_EDX, UC_X86_REG_EIP};
          void* const pointers[3] = {&values[0], &values[1], &values[2]};
          Unicorn().reg_write_batch(uc, regs, pointers, 3);
          return 0;
        }
        if (p[1] == 0x01 && ((p[2] >> 3) & 7) == 1) {  // SIDT m
          const std::optional<MemoryOperand> operand = DecodeMemoryOperand(p + 2, *this);
          if (!operand) return 0;
          const uint32_t ea = operand->address;
          const uint32_t base = machine->IdtBase();
          const uint16_t limit = kIdtLimit;
          uint8_t image[6];
          std::memcpy(image, &limit, 2);
          std::memcpy(image + 2, &base, 4);
          if (Unicorn().mem_write(uc, ea, image, sizeof image) != UC_ERR_OK) {
            Fault("SIDT at " + Hex(address) + " stores to " + Hex(ea) + ", where no memory is mapped");
          }
          return 2 + operand->length;
        }
        return 0;
      case 0xF3:
        if (p[1] == 0x90) {  // PAUSE
          // The emulated PAUSE does nothing, so it is left to execute: no
          // jump past it, which would make the emulator leave its loop.
          machine->Pause();
          AfterPrimitive();
          return 0;
        }
        return 0;
      case 0xFA:  // CLI
        machine->IrqOff();
        SyncInterruptFlag();
        return 1;
      case 0xFB:  // STI
        machine->IrqOn();
        SyncInterruptFlag();
        return 1;
      case 0x66:
        if (p[1] == 0x9C) {  // PUSHFW
          const uint16_t flags = machine->ReadFlags();
          const uint32_t esp = Reg(UC_X86_REG_ESP) - 2;
          if (Unicorn().mem_write(uc, esp, &flags, 2) != UC_ERR_OK) Fault("PUSHFW at " + Hex(address) + ": stack unmapped");
          SetReg(UC_X86_REG_ESP, esp);
          return 2;
        }
        return 0;
      default:
        return 0;
    }
  }

  // A task handler's entry, or the return address of a handler's call.
  // Without `measure` these are hooked as the start of a block of
  // translated code: a handler is entered by a call and its caller resumed
  // by a return, and both end the block before, so that one starts exactly
  // there. As block hooks they stay out of the list of instruction hooks,
  // which the emulator walks whole at every hooked instruction (the
  // primitives of busy-wait loops among them).
  SIM_UNCHECKED void OnFrameEdge(uint32_t address) {
    if (topReturn == address && !frames.empty() && Reg(UC_X86_REG_ESP) == frames.back().esp) {
      const uint32_t function = frames.back().function;
      frames.pop_back();
      SetTop();
      engine->Frame(false, function, Reg(UC_X86_REG_EAX));
    }
    if (address - handlerBase < handlerCount && handlerEntry[address - handlerBase] != 0) {
      const uint32_t esp = Reg(UC_X86_REG_ESP);
      uint32_t returnTo = 0;
      std::memcpy(&returnTo, reinterpret_cast<const void*>(static_cast<uintptr_t>(esp)), 4);
      // Called straight from the host, the handler's frame is the call's,
      // already reported.
      if (returnTo - kTrapBase >= kMaxDepth * 16) {
        frames.push_back(Frame{address, returnTo, esp + 4});
        SetTop();
        WatchReturn(returnTo);
        engine->Frame(true, address);
      }
    }
  }

  // A busy-wait loop's site: its passes on the host, as long as they go
  // round, and the emulator on from where the host stopped. False when the
  // host ran nothing: the emulator executes the site's instruction.
  SIM_UNCHECKED bool RunWait(const WaitLoop& loop) {
    static constexpr int kRegs[9] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX, UC_X86_REG_ESP,
                                     UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EIP};
    uint32_t regs[8] = {}, eip = 0;
    void* pointers[9];
    for (int i = 0; i < 8; ++i) pointers[i] = &regs[i];
    pointers[8] = &eip;
    Unicorn().reg_read_batch(uc, const_cast<int*>(kRegs), pointers, 8);
    const std::optional<WaitPasses> passes = RunWaitPasses(loop, *machine, regs, waitMemory);
    if (!passes) return false;
    eip = passes->resume;
    Unicorn().reg_write_batch(uc, const_cast<int*>(kRegs), pointers, 9);
    hostPasses += passes->whole + 1;
    if (coverage) {
      for (const WaitStep& step : StepsRun(loop, *passes)) coverage->Ran(step.address, step.goesOn);
    }
    return true;
  }
  WaitMemory waitMemory;

  SIM_UNCHECKED void OnCode(uint32_t address) {
    if (measure) {
      ++engine->figures_.instructions;
      if (coverage) coverage->OnInstruction(address);
      OnFrameEdge(address);
    } else if (hostWaits && debugger == nullptr) {
      for (const WaitLoop& loop : processor->waits) {
        if (loop.site == address) {
          if (RunWait(loop)) return;
          break;
        }
      }
    }
    // The debugger first: a primitive stopped at has not acted yet. It may
    // have moved the processor elsewhere, or stopped the boot.
    if (debugger != nullptr) {
      debugger->BeforeInstruction(address);
      if (!fault.empty() || Reg(UC_X86_REG_EIP) != address) return;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
    if (const uint32_t length = Primitive(address, p); length != 0) {
      AfterPrimitive();
      SetReg(UC_X86_REG_EIP, address + length);
    }
  }

  // Without `measure`, the return address of a task handler gets a hook of
  // its own when first seen; the code already translated there is dropped
  // so that the hook takes effect.
  void WatchReturn(uint32_t address);

  // A store into the stack: how deep it reaches (with `measure`).
  void OnStackWrite(uint32_t address) {
    if (!calls.empty() && address < calls.back().lowest) calls.back().lowest = address;
  }

  // A store into an image, whose pages the emulated processor sees as
  // read-only, as flash is: the engine carries out a store to the module
  // data when stores stick, drops every other, and goes on after the
  // instruction. A store anywhere else in an image is a finding.
  bool OnImageStore(uint32_t address, int size, int64_t value) {
    const int image = ImageOf(address);
    if (image < 0) {
      Fault("a store to " + Hex(address) + ", which is write-protected, at " + Hex(Reg(UC_X86_REG_EIP)));
      return false;
    }
    const LoadedImage& li = *engine->images_[image];
    const bool data = address >= li.dataBegin && address + static_cast<uint32_t>(size) <= li.dataEnd;
    const uint64_t stored = static_cast<uint64_t>(value) & (size >= 8 ? ~0ull : ((1ull << (size * 8)) - 1));
    char text[200];
    std::snprintf(text, sizeof text, "%s: %d-byte store of 0x%" PRIX64 " at %s (RVA 0x%" PRIX32 ")%s",
                  li.name.c_str(), size, stored, Hex(address).c_str(), address - li.base,
                  data ? (engine->data_ == ModuleData::Stick ? ", module data: kept" : ", module data: dropped")
                       : ", into the image's code or constants: dropped");
    (data ? engine->notes_ : engine->findings_).push_back(text);
    if (data && engine->data_ == ModuleData::Stick) {
      std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &stored, static_cast<size_t>(size));
    }
    // Go on after the storing instruction: its length from the decoder.
    const uint32_t pc = Reg(UC_X86_REG_EIP);
    const uint32_t length = processor->decoder.LengthAt(pc);
    if (length == 0) {
      Fault("a store into " + li.name + " at " + Hex(pc) + " by an instruction the decoder does not know");
      return false;
    }
    SetReg(UC_X86_REG_EIP, pc + length);
    storeDone = true;
    return false;
  }

  // A fetch where nothing is mapped: a call into the host, a return trap,
  // or a fault.
  bool OnFetchUnmapped(uint32_t address) {
    if (address - kTrapBase < kMaxDepth * 16) return false;  // the run ends at its trap
    if (address - hostCode.first >= hostCode.second - hostCode.first) {
      Fault("module code jumped to " + Hex(address) + ", which is neither module nor host code");
      return false;
    }
    // The return address and the arguments, as far as the stack goes: a
    // call with few arguments may lie right below the stack's top.
    const uint32_t esp = Reg(UC_X86_REG_ESP);
    const uint32_t top = machine->ram().StackTop();
    uint32_t words[1 + kHostCallWords] = {};
    if (esp - (top - kStackSize) >= kStackSize - 4) {
      Fault("a call to the host at " + Hex(address) + " with the stack pointer at " + Hex(esp) +
            ", outside the stack");
      return false;
    }
    const uint32_t room = std::min<uint32_t>((top - esp) / 4, 1 + kHostCallWords);
    std::memcpy(words, reinterpret_cast<const void*>(static_cast<uintptr_t>(esp)), room * 4);
    uint64_t result = 0;
    if (debugger != nullptr) debugger->HostCall(true, address, esp);
    try {
      result = SimCallCdecl(address, words + 1, kHostCallWords);
    } catch (const std::exception& e) {
      // Nothing may unwind through the emulator's frames.
      Fault(std::string("a host function called from ") + Hex(words[0]) + " failed: " + e.what());
    }
    if (debugger != nullptr) debugger->HostCall(false, address, esp);
    if (!fault.empty()) return false;
    SetReg(UC_X86_REG_EAX, static_cast<uint32_t>(result));
    SetReg(UC_X86_REG_EDX, static_cast<uint32_t>(result >> 32));
    SetReg(UC_X86_REG_ESP, esp + 4);
    SetReg(UC_X86_REG_EIP, words[0]);
    hostCallDone = true;
    return false;
  }

  // Runs from `pc` until the trap of this level, restarting after each call
  // into the host.
  void Run(uint32_t pc, uint32_t trap) {
    for (;;) {
      hostCallDone = false;
      storeDone = false;
      if (coverage) coverage->Resume();
      const uc_err err = Unicorn().emu_start(uc, pc, trap, 0, 0);
      if (!fault.empty()) return;
      if (hostCallDone || storeDone) {
        pc = Reg(UC_X86_REG_EIP);
        if (pc == trap) return;
        continue;
      }
      if (err == UC_ERR_OK || (err == UC_ERR_FETCH_UNMAPPED && Reg(UC_X86_REG_EIP) == trap)) return;
      Fault("the emulated processor stopped at " + Hex(Reg(UC_X86_REG_EIP)) + ": " + UcError(err));
      return;
    }
  }
};

namespace {

// The hooks are the processor's; they reach the engine that borrows it.
ImageEngine::State* Borrower(void* processor) {
  return static_cast<ImageEngine::State*>(static_cast<Processor*>(processor)->borrower);
}

SIM_UNCHECKED void HookCode(uc_engine*, uint64_t address, uint32_t, void* user) {
  Borrower(user)->OnCode(static_cast<uint32_t>(address));
}

// Every instruction of the images while a debugger is attached; the
// primitives' own hook tells the debugger of those (before it carries
// them out).
void HookDebugCode(uc_engine*, uint64_t address, uint32_t, void* user) {
  ImageEngine::State* s = Borrower(user);
  const auto at = static_cast<uint32_t>(address);
  if (!SpellsPrimitive(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(at)), 3)) {
    s->debugger->BeforeInstruction(at);
  }
}

void HookDebugAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  Borrower(user)->debugger->MemoryAccess(type == UC_MEM_WRITE, static_cast<uint32_t>(address),
                                          static_cast<uint32_t>(size));
}

void HookBlock(uc_engine*, uint64_t address, uint32_t, void* user) {
  Borrower(user)->OnFrameEdge(static_cast<uint32_t>(address));
}

// Every block of the images' code as it runs, while coverage is recorded
// (code_coverage.h). The same hook finds the task handlers' entries and
// returns (unless every instruction is hooked, which finds them): the
// emulator walks its whole list of block hooks at every block, so one
// hook over the code costs less than it and one per handler and return.
SIM_UNCHECKED void HookCoverageBlock(uc_engine*, uint64_t address, uint32_t size, void* user) {
  ImageEngine::State* s = Borrower(user);
  if (!s->measure) s->OnFrameEdge(static_cast<uint32_t>(address));
  if (coverage::CoverageRecorder* recorder = s->coverage.get()) recorder->OnBlock(static_cast<uint32_t>(address), size);
}

void HookStackWrite(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* user) {
  Borrower(user)->OnStackWrite(static_cast<uint32_t>(address));
}

// A store about to go into an image's pages. It does nothing itself: with
// a store hook on a range, the emulator keeps EIP exact for the stores
// there, which the write-protection hook needs to step past the store.
void HookImageWrite(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void*) {}

bool HookWriteProtected(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user) {
  return Borrower(user)->OnImageStore(static_cast<uint32_t>(address), size, value);
}

bool HookUnmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  ImageEngine::State* s = Borrower(user);
  if (type == UC_MEM_FETCH_UNMAPPED) return s->OnFetchUnmapped(static_cast<uint32_t>(address));
  s->Fault(std::string(type == UC_MEM_WRITE_UNMAPPED ? "a store to " : "a load from ") +
           Hex(static_cast<uint32_t>(address)) + " (" + std::to_string(size) +
           " bytes), where nothing is mapped, at " + Hex(s->Reg(UC_X86_REG_EIP)));
  return false;
}

SIM_UNCHECKED uint32_t HookIn(uc_engine*, uint32_t port, int size, void* user) {
  ImageEngine::State* s = Borrower(user);
  const uint32_t value = s->machine->PortIn(static_cast<uint16_t>(port), static_cast<unsigned>(size) * 8);
  s->AfterPrimitive();
  return value;
}

SIM_UNCHECKED void HookOut(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
  ImageEngine::State* s = Borrower(user);
  s->machine->PortOut(static_cast<uint16_t>(port), static_cast<unsigned>(size) * 8, value);
  s->AfterPrimitive();
}

SIM_UNCHECKED uint64_t MmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  const auto* r = static_cast<const Processor::Region*>(user);
  ImageEngine::State* s = Borrower(r->processor);
  const uint32_t value = s->machine->MemRead(r->base + static_cast<uint32_t>(offset), size * 8);
  s->AfterPrimitive();
  return value;
}

void MmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  const auto* r = static_cast<const Processor::Region*>(user);
  ImageEngine::State* s = Borrower(r->processor);
  s->machine->MemWrite(r->base + static_cast<uint32_t>(offset), size * 8, static_cast<uint32_t>(value));
  s->AfterPrimitive();
}

}  // namespace

namespace {

// Device windows, page by page merged into disjoint ranges.
std::vector<std::pair<uint32_t, uint32_t>> DeviceWindows(const Machine& machine) {
  std::vector<std::pair<uint32_t, uint32_t>> windows;
  for (const Machine::Window& w : machine.MmioWindows()) {
    windows.emplace_back(PageDown(w.base), PageUp(w.base + (w.size - 1)) == 0 ? 0 : PageUp(w.base + w.size - 1));
  }
  std::sort(windows.begin(), windows.end());
  std::vector<std::pair<uint32_t, uint32_t>> merged;
  for (auto [b, e] : windows) {
    if (!merged.empty() && b <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, e);
    } else {
      merged.emplace_back(b, e);
    }
  }
  return merged;
}

// A processor for the images loaded at `key.slot`'s processor area: the
// memory mapped and every hook in place, and its registers as the PEI
// Foundation leaves them, saved as the start of every boot on it.
std::unique_ptr<Processor> SetUpProcessor(ProcessorKey key, const Ram& ram, const std::unique_ptr<LoadedImage> (&images)[2],
                                          const std::vector<uint32_t>& taskHandlers) {
  auto processor = std::make_unique<Processor>(std::move(key));
  Processor& p = *processor;
  const bool measure = p.key.measure;
  Check(Unicorn().open(UC_ARCH_X86, UC_MODE_32, &p.uc), "uc_open");
  if (!p.decoder.Ready()) throw ImageEngineError("image engine: cs_open failed");
  uc_engine* uc = p.uc;
  const uint32_t dataTop = ram.ProcessorArea();
  Check(Unicorn().mem_map_ptr(uc, ram.Base(), dataTop - ram.Base(), UC_PROT_READ | UC_PROT_WRITE,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(ram.Base()))),
        "mapping the RAM");
  const uint32_t imagesEnd = dataTop + static_cast<uint32_t>(p.key.images.size());
  Check(Unicorn().mem_map_ptr(uc, dataTop, imagesEnd - dataTop, UC_PROT_READ | UC_PROT_EXEC,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(dataTop))),
        "mapping the images");
  const uint32_t stackBottom = ram.StackTop() - kStackSize;
  Check(Unicorn().mem_map_ptr(uc, stackBottom, kStackSize, UC_PROT_READ | UC_PROT_WRITE,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(stackBottom))),
        "mapping the stack");
  for (const auto& [begin, end] : HostReadOnlyData()) {
    Check(Unicorn().mem_map_ptr(uc, begin, end - begin, UC_PROT_READ,
                                reinterpret_cast<void*>(static_cast<uintptr_t>(begin))),
          "mapping the program's read-only data at " + Hex(begin));
  }

  uc_hook hook;
  auto hookAt = [&](uint32_t begin, uint32_t last, const std::string& what) {
    Check(Unicorn().hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(HookCode), &p, begin, last), what);
  };
  for (const auto& image : images) {
    if (measure) {
      for (const auto& [begin, end] : image->code) hookAt(begin, end - 1, "hooking the code of " + image->name);
      continue;
    }
    // Each primitive gets a hook of its own: Unicorn then calls into the
    // engine only there, not at every instruction.
    const std::vector<uint32_t> primitives = PrimitiveSites(image->codeChunks, image->code);
    for (uint32_t a : primitives) hookAt(a, a, "hooking a primitive of " + image->name);
    // The busy-wait loops' sites, where a site is no primitive.
    for (WaitLoop& loop : FindWaitLoops(image->codeChunks, p.decoder)) {
      if (std::find(primitives.begin(), primitives.end(), loop.site) == primitives.end()) {
        hookAt(loop.site, loop.site, "hooking a busy-wait loop of " + image->name);
      }
      p.waits.push_back(std::move(loop));
    }
  }
  if (!measure && !p.key.coverage) {
    for (uint32_t handler : taskHandlers) {
      Check(Unicorn().hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(HookBlock), &p, handler, handler),
            "hooking a task handler");
    }
  }
  if (p.key.coverage) {
    for (const auto& image : images) {
      for (const auto& [begin, end] : image->code) {
        Check(Unicorn().hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(HookCoverageBlock), &p, begin,
                                 end - 1),
              "hooking the blocks of " + image->name + " for coverage");
      }
    }
  }
  Check(Unicorn().hook_add(uc, &hook, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(HookWriteProtected), &p, 1, 0),
        "hooking stores into the images");
  Check(Unicorn().hook_add(uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(HookImageWrite), &p, dataTop,
                           imagesEnd - 1),
        "keeping EIP exact for stores into the images");
  if (measure) {
    Check(Unicorn().hook_add(uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(HookStackWrite), &p, stackBottom,
                             ram.StackTop() - 1),
          "hooking the stack");
  }
  Check(Unicorn().hook_add(uc, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(HookUnmapped), &p, 1, 0),
        "hooking unmapped accesses");
  Check(Unicorn().hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(HookIn), &p, 1, 0, UC_X86_INS_IN),
        "hooking IN");
  Check(Unicorn().hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(HookOut), &p, 1, 0, UC_X86_INS_OUT),
        "hooking OUT");
  Check(Unicorn().context_alloc(uc, &p.start), "saving the processor's first state");
  Check(Unicorn().context_save(uc, p.start), "saving the processor's first state");
  return processor;
}

// Maps the board's device windows as MMIO regions, in place of the last
// boot's where they differ.
void MapDeviceWindows(Processor& p, const Machine& machine) {
  std::vector<std::pair<uint32_t, uint32_t>> windows = DeviceWindows(machine);
  if (windows == p.windows) return;
  for (const auto& [b, e] : p.windows) {
    Check(Unicorn().mem_unmap(p.uc, b, e - b), "unmapping the last board's device window at " + Hex(b));
  }
  p.windows.clear();
  p.regions.clear();
  for (auto [b, e] : windows) {
    auto region = std::make_unique<Processor::Region>(Processor::Region{&p, b});
    Check(Unicorn().mmio_map(p.uc, b, e - b, MmioRead, region.get(), MmioWrite, region.get()),
          "mapping the device window at " + Hex(b));
    p.regions.push_back(std::move(region));
    p.windows.emplace_back(b, e);
  }
}

}  // namespace

ImageEngine::ImageEngine(Machine& machine, const std::filesystem::path& imageDir, ModuleData data, bool measure)
    : machine_(machine), data_(data), state_(std::make_unique<State>()) {
  State& s = *state_;
  s.measure = measure;
  s.engine = this;
  s.machine = &machine;
  s.hostCode = HostCode();

  // Load both images into the processor area, each on pages of its own,
  // below the emulated stack.
  Ram& ram = machine.ram();
  uint32_t place = ram.ProcessorArea();
  const char* names[2] = {"RscRouterPei", "DKelInitPei"};
  for (int i = 0; i < 2; ++i) {
    images_[i] = LoadImage(imageDir, names[i], place, ram.StackTop() - kStackSize);
    place = PageUp(place + images_[i]->size);
  }

  taskRows_ = TaskRowsOf(*images_[1]);
  s.handlerBase = images_[1]->base;
  s.handlerCount = images_[1]->size;
  s.handlerEntry = std::make_unique<uint8_t[]>(s.handlerCount);
  for (const ImageTaskRow& row : taskRows_) {
    taskHandlers_.push_back(row.handler);
    if (images_[1]->Contains(row.handler)) s.handlerEntry[row.handler - s.handlerBase] = 1;
  }

  // The processor of this RAM slot, if it was set up for these very images.
  ProcessorKey key;
  key.slot = ram.Base();
  key.measure = measure;
  key.coverage = coverage::Recording();
  const auto* area = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(ram.ProcessorArea()));
  key.images.assign(area, area + (place - ram.ProcessorArea()));
  for (const auto& image : images_) key.codeChunks.insert(key.codeChunks.end(), image->codeChunks.begin(), image->codeChunks.end());
  processor_ = ProcessorPool::OfProcess().Lend(key);
  if (processor_) {
    Check(Unicorn().context_restore(processor_->uc, processor_->start), "resetting the processor");
  } else {
    processor_ = SetUpProcessor(std::move(key), ram, images_, taskHandlers_);
  }
  processor_->borrower = &s;
  s.processor = processor_.get();
  s.uc = processor_->uc;
  MapDeviceWindows(*processor_, machine);
  if (processor_->key.coverage) {
    const LoadedImage* loaded[2] = {images_[0].get(), images_[1].get()};
    s.coverage = std::make_unique<coverage::CoverageRecorder>(loaded);
  }

  // The processor as the PEI Foundation leaves it: flat 32-bit protected
  // mode, interrupts as the machine has them, the IDT where the machine has
  // it (SIDT is intercepted, but the register should agree).
  s.SyncInterruptFlag();
  uc_x86_mmr idtr{};
  idtr.base = machine.IdtAddress();
  idtr.limit = kIdtLimit;
  Check(Unicorn().reg_write(s.uc, UC_X86_REG_IDTR, &idtr), "setting the IDT register");
  s.traceEntries = machine.trace().Entries().size();
  const Processor* processor = processor_.get();
  s.waitMemory.deviceWindow = [processor](uint32_t address, uint32_t bytes) {
    return std::any_of(processor->windows.begin(), processor->windows.end(), [&](const auto& w) {
      return address >= w.first && address - w.first <= w.second - w.first - bytes;
    });
  };
  const uint32_t ramBase = ram.Base(), ramEnd = ram.ProcessorArea(), stackBottom = ram.StackTop() - kStackSize,
                 stackTop = ram.StackTop();
  s.waitMemory.plainWritable = [=](uint32_t address, uint32_t bytes) {
    return (address >= ramBase && address - ramBase <= ramEnd - ramBase - bytes) ||
           (address >= stackBottom && address - stackBottom <= stackTop - stackBottom - bytes);
  };
  machine.SetRunner(this);
}

void ImageEngine::State::WatchReturn(uint32_t address) {
  std::vector<uint32_t>& hooked = processor->hookedReturns;
  // Every instruction, or with coverage every block, is hooked already.
  if (measure || processor->key.coverage || std::find(hooked.begin(), hooked.end(), address) != hooked.end()) return;
  hooked.push_back(address);
  uc_hook hook;
  if (Unicorn().hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(HookBlock), processor, address, address) != UC_ERR_OK ||
      Unicorn().ctl(uc, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), uint64_t{address}, uint64_t{address} + 1) != UC_ERR_OK) {
    Fault("cannot watch the return of a task handler at " + Hex(address));
  }
}

ImageEngine::~ImageEngine() {
  if (machine_.runner() == this) machine_.SetRunner(nullptr);
  // A processor that stopped on a fault, or inside a call, may hold what
  // the next boot must not see: it goes with this engine.
  if (processor_ && state_->fault.empty() && state_->depth == 0 && state_->debugger == nullptr) ProcessorPool::OfProcess().Keep(std::move(processor_));
}

EFI_PEIM_ENTRY_POINT2 ImageEngine::RouterEntry() const {
  return reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(static_cast<uintptr_t>(images_[0]->entry));
}

EFI_PEIM_ENTRY_POINT2 ImageEngine::ModuleEntry() const {
  return reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(static_cast<uintptr_t>(images_[1]->entry));
}

bool ImageEngine::Runs(uint32_t address) const {
  for (const auto& image : images_) {
    for (const auto& [begin, end] : image->code) {
      if (address >= begin && address < end) return true;
    }
  }
  return false;
}

std::string ImageEngine::NameOf(uint32_t address) const {
  for (const auto& image : images_) {
    if (image->Contains(address)) return image->NameAt(address);
  }
  return {};
}

uint64_t ImageEngine::Call(uint32_t function, std::span<const uint32_t> args) {
  State& s = *state_;
  // Inside a call into the host nothing may be thrown: the exception would
  // have to unwind through the emulator. A fault stops every level instead,
  // and the outermost call reports it.
  if (s.depth >= kMaxDepth) s.Fault("calls between the host and the images nest deeper than " + std::to_string(kMaxDepth));
  if (!s.fault.empty()) {
    if (s.depth > 0) return 0;
    throw ImageEngineError("image engine: " + s.fault);
  }
  uc_context* saved = nullptr;
  uint32_t esp;
  if (s.depth == 0) {
    esp = machine_.ram().StackTop() - 16;
  } else {
    Check(Unicorn().context_alloc(s.uc, &saved), "saving the processor state");
    Unicorn().context_save(s.uc, saved);
    // Below the interrupted code's stack, with room for what it may have
    // just pushed.
    esp = (s.Reg(UC_X86_REG_ESP) - 64) & ~15u;
  }
  const uint32_t trap = kTrapBase + s.depth * 16;
  esp -= static_cast<uint32_t>(args.size() * 4);
  esp &= ~15u;
  std::vector<uint32_t> frame;
  frame.push_back(trap);
  frame.insert(frame.end(), args.begin(), args.end());
  esp -= 4;
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(esp)), frame.data(), frame.size() * 4);
  s.SetReg(UC_X86_REG_ESP, esp);
  s.SetReg(UC_X86_REG_EBP, 0);
  s.SyncInterruptFlag();

  const int image = s.ImageOf(function);
  s.calls.push_back(State::Call{image, esp + 4, esp});
  Frame(true, function);
  if (s.debugger != nullptr) s.debugger->CallFromHost(true, function, esp);
  ++s.depth;
  s.Run(function, trap);
  --s.depth;
  if (s.debugger != nullptr) s.debugger->CallFromHost(false, function, esp);
  const State::Call call = s.calls.back();
  s.calls.pop_back();
  if (call.image >= 0) {
    figures_.stackBytes[call.image] = std::max(figures_.stackBytes[call.image], call.startEsp - call.lowest);
  }
  const uint64_t result = (static_cast<uint64_t>(s.Reg(UC_X86_REG_EDX)) << 32) | s.Reg(UC_X86_REG_EAX);
  if (s.fault.empty()) Frame(false, function, static_cast<uint32_t>(result));
  if (saved != nullptr) {
    Unicorn().context_restore(s.uc, saved);
    Unicorn().context_free(saved);
  }
  if (!s.fault.empty()) {
    if (s.depth > 0) {
      Unicorn().emu_stop(s.uc);
      return result;
    }
    throw ImageEngineError("image engine: " + s.fault);
  }
  return result;
}

}  // namespace sim

namespace sim {

void ImageEngine::AttachDebugger(EngineDebugger& debugger) {
  State& s = *state_;
  if (s.debugger != nullptr) throw ImageEngineError("image engine: a debugger is attached already");
  s.debugger = &debugger;
  uc_hook hook;
  if (!s.measure) {
    // With `measure` every instruction is hooked already.
    for (const auto& image : images_) {
      for (const auto& [begin, end] : image->code) {
        Check(Unicorn().hook_add(s.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(HookDebugCode), processor_.get(),
                                 begin, end - 1),
              "hooking the code of " + image->name + " for the debugger");
      }
    }
  }
  Check(Unicorn().hook_add(s.uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(HookDebugAccess),
                           processor_.get(), 1, 0),
        "hooking the images' memory accesses for the debugger");
  // Code translated by an earlier boot on this processor lacks the hooks.
  Check(Unicorn().ctl(s.uc, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0)), "dropping the translated code");
}

uint32_t ImageEngine::ReadRegister(int reg) const { return state_->Reg(reg); }

void ImageEngine::WriteRegister(int reg, uint32_t value) { state_->SetReg(reg, value); }

std::vector<std::pair<uint32_t, uint32_t>> ImageEngine::PlainMemory() const {
  const Ram& ram = machine_.ram();
  std::vector<std::pair<uint32_t, uint32_t>> ranges = {
      {ram.Base(), ram.ProcessorArea()},
      {ram.ProcessorArea(), PageUp(images_[1]->base + images_[1]->size)},
      {ram.StackTop() - kStackSize, ram.StackTop()},
  };
  for (const auto& range : HostReadOnlyData()) ranges.push_back(range);
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

void ImageEngine::Abort(const std::string& why) { state_->Fault(why); }

void ImageEngine::RunWaitsOnHost(bool on) { state_->hostWaits = on; }

uint64_t ImageEngine::HostWaitPasses() const { return state_->hostPasses; }

}  // namespace sim
