#include "sim/image/image_engine.h"

#include <capstone/capstone.h>
#include <link.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "pe_image.h"
#include "pe_rebase.h"
#include "rom_error.h"

#include "controller_init/tasks.h"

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

std::string UcError(uc_err err) { return uc_strerror(err); }

void Check(uc_err err, const std::string& what) {
  if (err != UC_ERR_OK) throw ImageEngineError("image engine: " + what + ": " + UcError(err));
}

// A name from the link map: "_DKelOnTrigger" is a C name, "?Name@@..." a
// decorated C++ name.
std::string Undecorate(const std::string& symbol) {
  if (!symbol.empty() && symbol[0] == '_') return symbol.substr(1);
  if (!symbol.empty() && symbol[0] == '?') return symbol.substr(1, symbol.find('@') - 1);
  return symbol;
}

// The "Publics by Value" lines of a link map: section:offset, name,
// Rva+Base, object. The images are linked at base 0, so Rva+Base is the RVA.
std::vector<std::pair<uint32_t, std::string>> ReadLinkMap(const std::filesystem::path& path, uint32_t base) {
  std::ifstream in(path);
  if (!in) throw ImageEngineError("image engine: cannot read the link map " + path.string());
  std::vector<std::pair<uint32_t, std::string>> symbols;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string place, name, rva;
    if (!(fields >> place >> name >> rva)) continue;
    if (place.size() != 13 || place[4] != ':' || rva.size() != 16) continue;
    symbols.emplace_back(base + static_cast<uint32_t>(std::stoull(rva, nullptr, 16)), Undecorate(name));
  }
  std::sort(symbols.begin(), symbols.end());
  return symbols;
}

// The code chunks of an image, from the lld map: the input sections named
// (.text). Constant data is merged into the same output section, so the
// section alone does not tell code from constants. Empty when the map is
// missing.
std::vector<std::pair<uint32_t, uint32_t>> ReadCodeChunks(const std::filesystem::path& path, uint32_t base) {
  std::ifstream in(path);
  std::vector<std::pair<uint32_t, uint32_t>> chunks;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 18 || line.find(":(.text") == std::string::npos) continue;
    const uint32_t address = static_cast<uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16));
    const uint32_t size = static_cast<uint32_t>(std::stoul(line.substr(9, 8), nullptr, 16));
    if (size != 0) chunks.emplace_back(base + address, base + address + size);
  }
  return chunks;
}

// Whether the bytes at p spell one of the primitives the engine carries
// out (RDTSC, SIDT m, PAUSE, CLI, STI, PUSHFW); `room` bytes are readable.
bool SpellsPrimitive(const uint8_t* p, uint32_t room) {
  const uint8_t next = room > 1 ? p[1] : 0, third = room > 2 ? p[2] : 0;
  return (p[0] == 0x0F && (next == 0x31 || (next == 0x01 && ((third >> 3) & 7) == 1))) ||
         (p[0] == 0xF3 && next == 0x90) || p[0] == 0xFA || p[0] == 0xFB || (p[0] == 0x66 && next == 0x9C);
}

// Where primitives start in the code chunks: the chunks are decoded from
// their start (they hold code only), so instruction boundaries are exact.
// Without chunks, every place whose bytes spell a primitive: a code hook
// fires only where an instruction starts, so a match inside another
// instruction or in constants costs a hook but never fires.
std::vector<uint32_t> PrimitiveAddresses(const std::vector<std::pair<uint32_t, uint32_t>>& chunks,
                                         const std::vector<std::pair<uint32_t, uint32_t>>& code) {
  std::vector<uint32_t> found;
  csh handle;
  if (!chunks.empty() && cs_open(CS_ARCH_X86, CS_MODE_32, &handle) == CS_ERR_OK) {
    for (const auto& [begin, end] : chunks) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(begin));
      cs_insn* insn = nullptr;
      const size_t n = cs_disasm(handle, bytes, end - begin, begin, 0, &insn);
      uint32_t decoded = begin;
      for (size_t i = 0; i < n; ++i) {
        const uint32_t at = static_cast<uint32_t>(insn[i].address);
        if (SpellsPrimitive(insn[i].bytes, insn[i].size)) found.push_back(at);
        decoded = at + insn[i].size;
      }
      if (n > 0) cs_free(insn, n);
      // Bytes the decoder does not know end its sweep: the rest of the
      // chunk is scanned byte by byte.
      for (uint32_t a = decoded; a < end; ++a) {
        if (SpellsPrimitive(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(a)), end - a)) found.push_back(a);
      }
    }
    cs_close(&handle);
    return found;
  }
  for (const auto& [begin, end] : code) {
    for (uint32_t a = begin; a < end; ++a) {
      if (SpellsPrimitive(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(a)), end - a)) found.push_back(a);
    }
  }
  return found;
}

// The program's read-only data: names, GUIDs and strings the harness
// passes to module code lie there. Code and writable data stay unmapped.
std::vector<std::pair<uint32_t, uint32_t>> HostReadOnlyData() {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        // The first object is the program itself.
        auto* result = static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(out);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || (ph.p_flags & (PF_W | PF_X)) != 0) continue;
          const uint32_t begin = static_cast<uint32_t>(info->dlpi_addr + ph.p_vaddr);
          result->emplace_back(PageDown(begin), PageUp(begin + static_cast<uint32_t>(ph.p_memsz)));
        }
        return 1;
      },
      &ranges);
  return ranges;
}

std::pair<uint32_t, uint32_t> HostCode() {
  std::pair<uint32_t, uint32_t> range{0, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        auto* result = static_cast<std::pair<uint32_t, uint32_t>*>(out);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
          const uint32_t begin = static_cast<uint32_t>(info->dlpi_addr + ph.p_vaddr);
          *result = {begin, begin + static_cast<uint32_t>(ph.p_memsz)};
        }
        return 1;
      },
      &range);
  return range;
}

}  // namespace

const char* ToString(ModuleData data) { return data == ModuleData::Stick ? "stick" : "drop"; }

std::filesystem::path DefaultImageDir() { return PEI_DEFAULT_IMAGE_DIR; }

std::string LoadedImage::NameAt(uint32_t address) const {
  auto it = std::lower_bound(symbols.begin(), symbols.end(), std::make_pair(address, std::string()));
  return it != symbols.end() && it->first == address ? it->second : std::string();
}

uint32_t LoadedImage::AddressOf(std::string_view wanted) const {
  for (const auto& [address, name] : symbols) {
    if (name == wanted) return address;
  }
  return 0;
}

// ---- The emulation ------------------------------------------------------

struct ImageEngine::State {
  ImageEngine* engine = nullptr;
  Machine* machine = nullptr;
  uc_engine* uc = nullptr;
  std::pair<uint32_t, uint32_t> hostCode{0, 0};
  uint32_t depth = 0;  // nested emulations running
  bool hostCallDone = false;  // the last stop was a call into the host, now done
  std::string fault;  // set when the emulated processor met something it cannot go on from
  // The decoder that measures a store instruction into an image, so that
  // the engine can carry it out (or not) and go on after it.
  csh decoder = 0;
  bool storeDone = false;  // the last stop was a store into an image, now handled
  // Frames of task handlers: where each returns to, and ESP after the return.
  struct Frame {
    uint32_t function, returnTo, esp;
  };
  std::vector<Frame> frames;
  // Stack use of the top-level call running in each image.
  struct Call {
    int image;
    uint32_t startEsp;
    uint32_t lowest;
  };
  std::vector<Call> calls;
  bool measure = false;  // every instruction and stack store watched
  std::vector<uint32_t> hookedReturns;  // return addresses watched for task handlers' exits
  // Device windows as MMIO regions: the window's base for each.
  struct MmioRegion {
    State* state;
    uint32_t base;
  };
  std::vector<std::unique_ptr<MmioRegion>> regions;
  size_t traceEntries = 0;  // trace size at the last primitive
  uint64_t instructionsAtPrimitive = 0;

  uint32_t Reg(int reg) const {
    uint32_t value = 0;
    uc_reg_read(uc, reg, &value);
    return value;
  }
  void SetReg(int reg, uint32_t value) { uc_reg_write(uc, reg, &value); }

  void Fault(std::string what) {
    if (fault.empty()) fault = std::move(what);
    uc_emu_stop(uc);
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
  void AfterPrimitive() {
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

  // Effective address of a 32-bit ModRM memory operand at `p` (the ModRM
  // byte), and the operand bytes it took; false for a register operand.
  bool EffectiveAddress(const uint8_t* p, uint32_t* address, uint32_t* length) const {
    static constexpr int kRegs[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                     UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
    const uint8_t modrm = p[0];
    const uint8_t mod = modrm >> 6, rm = modrm & 7;
    if (mod == 3) return false;
    uint32_t n = 1, ea = 0;
    if (rm == 4) {
      const uint8_t sib = p[n++];
      const uint8_t scale = sib >> 6, index = (sib >> 3) & 7, base = sib & 7;
      if (index != 4) ea += Reg(kRegs[index]) << scale;
      if (base == 5 && mod == 0) {
        uint32_t disp;
        std::memcpy(&disp, p + n, 4);
        ea += disp;
        n += 4;
      } else {
        ea += Reg(kRegs[base]);
      }
    } else if (rm == 5 && mod == 0) {
      std::memcpy(&ea, p + n, 4);
      n += 4;
    } else {
      ea += Reg(kRegs[rm]);
    }
    if (mod == 1) {
      ea += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[n])));
      n += 1;
    } else if (mod == 2) {
      uint32_t disp;
      std::memcpy(&disp, p + n, 4);
      ea += disp;
      n += 4;
    }
    *address = ea;
    *length = n;
    return true;
  }

  // The processor primitives, carried out through the machine model. Returns
  // the instruction's length when `p` starts one, else 0.
  uint32_t Primitive(uint32_t address, const uint8_t* p) {
    switch (p[0]) {
      case 0x0F:
        if (p[1] == 0x31) {  // RDTSC
          const uint64_t tsc = machine->TscRead();
          SetReg(UC_X86_REG_EAX, static_cast<uint32_t>(tsc));
          SetReg(UC_X86_REG_EDX, static_cast<uint32_t>(tsc >> 32));
          return 2;
        }
        if (p[1] == 0x01 && ((p[2] >> 3) & 7) == 1) {  // SIDT m
          uint32_t ea = 0, length = 0;
          if (!EffectiveAddress(p + 2, &ea, &length)) return 0;
          const uint32_t base = machine->IdtBase();
          const uint16_t limit = kIdtLimit;
          uint8_t image[6];
          std::memcpy(image, &limit, 2);
          std::memcpy(image + 2, &base, 4);
          if (uc_mem_write(uc, ea, image, sizeof image) != UC_ERR_OK) {
            Fault("SIDT at " + Hex(address) + " stores to " + Hex(ea) + ", where no memory is mapped");
          }
          return 2 + length;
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
          if (uc_mem_write(uc, esp, &flags, 2) != UC_ERR_OK) Fault("PUSHFW at " + Hex(address) + ": stack unmapped");
          SetReg(UC_X86_REG_ESP, esp);
          return 2;
        }
        return 0;
      default:
        return 0;
    }
  }

  void OnCode(uint32_t address) {
    if (measure) ++engine->figures_.instructions;
    if (!frames.empty() && frames.back().returnTo == address && Reg(UC_X86_REG_ESP) == frames.back().esp) {
      const uint32_t function = frames.back().function;
      frames.pop_back();
      engine->Frame(false, function, Reg(UC_X86_REG_EAX));
    }
    if (std::find(engine->taskHandlers_.begin(), engine->taskHandlers_.end(), address) !=
        engine->taskHandlers_.end()) {
      const uint32_t esp = Reg(UC_X86_REG_ESP);
      uint32_t returnTo = 0;
      std::memcpy(&returnTo, reinterpret_cast<const void*>(static_cast<uintptr_t>(esp)), 4);
      // Called straight from the host, the handler's frame is the call's,
      // already reported.
      if (returnTo - kTrapBase >= kMaxDepth * 16) {
        frames.push_back(Frame{address, returnTo, esp + 4});
        WatchReturn(returnTo);
        engine->Frame(true, address);
      }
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
    cs_insn* insn = nullptr;
    const size_t n = cs_disasm(decoder, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(pc)), 16, pc, 1, &insn);
    if (n != 1) {
      Fault("a store into " + li.name + " at " + Hex(pc) + " by an instruction the decoder does not know");
      return false;
    }
    SetReg(UC_X86_REG_EIP, pc + insn[0].size);
    cs_free(insn, n);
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
    try {
      result = SimCallCdecl(address, words + 1, kHostCallWords);
    } catch (const std::exception& e) {
      // Nothing may unwind through the emulator's frames.
      Fault(std::string("a host function called from ") + Hex(words[0]) + " failed: " + e.what());
      return false;
    }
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
      const uc_err err = uc_emu_start(uc, pc, trap, 0, 0);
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

void HookCode(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<ImageEngine::State*>(user)->OnCode(static_cast<uint32_t>(address));
}

void HookStackWrite(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* user) {
  static_cast<ImageEngine::State*>(user)->OnStackWrite(static_cast<uint32_t>(address));
}

// A store about to go into an image's pages. It does nothing itself: with
// a store hook on a range, the emulator keeps EIP exact for the stores
// there, which the write-protection hook needs to step past the store.
void HookImageWrite(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void*) {}

bool HookWriteProtected(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user) {
  return static_cast<ImageEngine::State*>(user)->OnImageStore(static_cast<uint32_t>(address), size, value);
}

bool HookUnmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  auto* s = static_cast<ImageEngine::State*>(user);
  if (type == UC_MEM_FETCH_UNMAPPED) return s->OnFetchUnmapped(static_cast<uint32_t>(address));
  s->Fault(std::string(type == UC_MEM_WRITE_UNMAPPED ? "a store to " : "a load from ") +
           Hex(static_cast<uint32_t>(address)) + " (" + std::to_string(size) +
           " bytes), where nothing is mapped, at " + Hex(s->Reg(UC_X86_REG_EIP)));
  return false;
}

uint32_t HookIn(uc_engine*, uint32_t port, int size, void* user) {
  auto* s = static_cast<ImageEngine::State*>(user);
  const uint32_t value = s->machine->PortIn(static_cast<uint16_t>(port), static_cast<unsigned>(size) * 8);
  s->AfterPrimitive();
  return value;
}

void HookOut(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
  auto* s = static_cast<ImageEngine::State*>(user);
  s->machine->PortOut(static_cast<uint16_t>(port), static_cast<unsigned>(size) * 8, value);
  s->AfterPrimitive();
}

using MmioRegion = ImageEngine::State::MmioRegion;

uint64_t MmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  auto* r = static_cast<MmioRegion*>(user);
  const uint32_t value = r->state->machine->MemRead(r->base + static_cast<uint32_t>(offset), size * 8);
  r->state->AfterPrimitive();
  return value;
}

void MmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto* r = static_cast<MmioRegion*>(user);
  r->state->machine->MemWrite(r->base + static_cast<uint32_t>(offset), size * 8, static_cast<uint32_t>(value));
  r->state->AfterPrimitive();
}

}  // namespace

ImageEngine::ImageEngine(Machine& machine, const std::filesystem::path& imageDir, ModuleData data, bool measure)
    : machine_(machine), data_(data), state_(std::make_unique<State>()) {
  State& s = *state_;
  s.measure = measure;
  s.engine = this;
  s.machine = &machine;
  s.hostCode = HostCode();

  // Load both images into the processor area, each on pages of its own.
  Ram& ram = machine.ram();
  uint32_t place = ram.ProcessorArea();
  const char* names[2] = {"RscRouterPei", "DKelInitPei"};
  for (int i = 0; i < 2; ++i) {
    const std::filesystem::path file = imageDir / (std::string(names[i]) + ".efi");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      throw ImageEngineError("image engine: " + file.string() +
                             " is missing; build the images first (scripts/build.sh, or cmake --preset target && "
                             "cmake --build --preset target)");
    }
    std::vector<uint8_t> bytes;
    rom_builder::RebasedImage rebased;
    pe_check::PeImage parsed;
    try {
      bytes = pe_check::ReadFileBytes(file);
      parsed = pe_check::ParsePeImage(bytes);
      rebased = rom_builder::RebasePe32(bytes, place, file.string());
    } catch (const std::exception& e) {
      throw ImageEngineError(std::string("image engine: ") + e.what());
    }
    auto image = std::make_unique<LoadedImage>();
    image->name = names[i];
    image->base = place;
    image->size = parsed.size_of_image;
    image->entry = place + parsed.entry_point;
    if (PageUp(place + image->size) > ram.StackTop() - kStackSize) {
      throw ImageEngineError("image engine: the images do not fit the processor area");
    }
    std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(place)), 0, image->size);
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(place)), rebased.bytes.data(),
                std::min<size_t>(rebased.bytes.size(), image->size));
    for (const pe_check::Section& section : parsed.sections) {
      const uint32_t begin = place + section.virtual_address, end = begin + section.virtual_size;
      if (section.executable()) image->code.emplace_back(begin, end);
      if (section.writable()) {
        image->dataBegin = image->dataBegin == 0 ? begin : std::min(image->dataBegin, begin);
        image->dataEnd = std::max(image->dataEnd, end);
      }
    }
    std::filesystem::path map = file;
    map.replace_extension(".map");
    image->symbols = ReadLinkMap(map, place);
    std::filesystem::path lldmap = file;
    lldmap.replace_extension(".lldmap");
    image->codeChunks = ReadCodeChunks(lldmap, place);
    images_[i] = std::move(image);
    place = PageUp(place + images_[i]->size);
  }

  // The task table: handler, mask, name per row, up to the row named
  // END_OF_TASK.
  if (const uint32_t table = images_[1]->AddressOf("DKelTaskTable"); table != 0) {
    for (uint32_t row = 0; row < 64; ++row) {
      uint32_t entry[3];
      std::memcpy(entry, reinterpret_cast<const void*>(static_cast<uintptr_t>(table + row * sizeof(DKelTask))), sizeof entry);
      if (entry[2] == 0 || !images_[1]->Contains(entry[2])) break;
      if (std::strcmp(reinterpret_cast<const char*>(static_cast<uintptr_t>(entry[2])), "END_OF_TASK") == 0) break;
      if (entry[0] != 0) taskHandlers_.push_back(entry[0]);
    }
  }

  Check(uc_open(UC_ARCH_X86, UC_MODE_32, &s.uc), "uc_open");
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &s.decoder) != CS_ERR_OK) throw ImageEngineError("image engine: cs_open failed");
  uc_engine* uc = s.uc;
  const uint32_t dataTop = ram.ProcessorArea();
  Check(uc_mem_map_ptr(uc, ram.Base(), dataTop - ram.Base(), UC_PROT_READ | UC_PROT_WRITE,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(ram.Base()))),
        "mapping the RAM");
  const uint32_t imagesEnd = place;
  Check(uc_mem_map_ptr(uc, dataTop, imagesEnd - dataTop, UC_PROT_READ | UC_PROT_EXEC,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(dataTop))),
        "mapping the images");
  const uint32_t stackBottom = ram.StackTop() - kStackSize;
  Check(uc_mem_map_ptr(uc, stackBottom, kStackSize, UC_PROT_READ | UC_PROT_WRITE,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(stackBottom))),
        "mapping the stack");
  for (const auto& [begin, end] : HostReadOnlyData()) {
    Check(uc_mem_map_ptr(uc, begin, end - begin, UC_PROT_READ, reinterpret_cast<void*>(static_cast<uintptr_t>(begin))),
          "mapping the program's read-only data at " + Hex(begin));
  }
  // Device windows, page by page merged into disjoint regions.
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
  for (auto [b, e] : merged) {
    auto region = std::make_unique<MmioRegion>(MmioRegion{&s, b});
    Check(uc_mmio_map(uc, b, e - b, MmioRead, region.get(), MmioWrite, region.get()),
          "mapping the device window at " + Hex(b));
    s.regions.push_back(std::move(region));
  }

  uc_hook hook;
  for (const auto& image : images_) {
    for (const auto& [begin, end] : image->code) {
      if (measure) {
        Check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(HookCode), &s, begin, end - 1),
              "hooking the code of " + image->name);
      }
    }
    if (measure) continue;
    // Each primitive gets a hook of its own: Unicorn then calls into the
    // engine only there, not at every instruction.
    for (uint32_t a : PrimitiveAddresses(image->codeChunks, image->code)) {
      Check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(HookCode), &s, a, a),
            "hooking a primitive of " + image->name);
    }
  }
  if (!measure) {
    for (uint32_t handler : taskHandlers_) {
      Check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(HookCode), &s, handler, handler),
            "hooking a task handler");
    }
  }
  Check(uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(HookWriteProtected), &s, 1, 0),
        "hooking stores into the images");
  Check(uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(HookImageWrite), &s, dataTop, imagesEnd - 1),
        "keeping EIP exact for stores into the images");
  if (measure) {
    Check(uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(HookStackWrite), &s, stackBottom,
                      ram.StackTop() - 1),
          "hooking the stack");
  }
  Check(uc_hook_add(uc, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(HookUnmapped), &s, 1, 0),
        "hooking unmapped accesses");
  Check(uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(HookIn), &s, 1, 0, UC_X86_INS_IN),
        "hooking IN");
  Check(uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(HookOut), &s, 1, 0, UC_X86_INS_OUT),
        "hooking OUT");

  // The processor as the PEI Foundation leaves it: flat 32-bit protected
  // mode, interrupts as the machine has them, the IDT where the machine has
  // it (SIDT is intercepted, but the register should agree).
  s.SyncInterruptFlag();
  uc_x86_mmr idtr{};
  idtr.base = machine.IdtAddress();
  idtr.limit = kIdtLimit;
  Check(uc_reg_write(uc, UC_X86_REG_IDTR, &idtr), "setting the IDT register");
  s.traceEntries = machine.trace().Entries().size();
  machine.SetRunner(this);
}

void ImageEngine::State::WatchReturn(uint32_t address) {
  if (measure || std::find(hookedReturns.begin(), hookedReturns.end(), address) != hookedReturns.end()) return;
  hookedReturns.push_back(address);
  uc_hook hook;
  if (uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(HookCode), this, address, address) != UC_ERR_OK ||
      uc_ctl_remove_cache(uc, uint64_t{address}, uint64_t{address} + 1) != UC_ERR_OK) {
    Fault("cannot watch the return of a task handler at " + Hex(address));
  }
}

ImageEngine::~ImageEngine() {
  if (machine_.runner() == this) machine_.SetRunner(nullptr);
  if (state_->uc != nullptr) uc_close(state_->uc);
  if (state_->decoder != 0) cs_close(&state_->decoder);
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
    Check(uc_context_alloc(s.uc, &saved), "saving the processor state");
    uc_context_save(s.uc, saved);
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
  ++s.depth;
  s.Run(function, trap);
  --s.depth;
  const State::Call call = s.calls.back();
  s.calls.pop_back();
  if (call.image >= 0) {
    figures_.stackBytes[call.image] = std::max(figures_.stackBytes[call.image], call.startEsp - call.lowest);
  }
  const uint64_t result = (static_cast<uint64_t>(s.Reg(UC_X86_REG_EDX)) << 32) | s.Reg(UC_X86_REG_EAX);
  if (s.fault.empty()) Frame(false, function, static_cast<uint32_t>(result));
  if (saved != nullptr) {
    uc_context_restore(s.uc, saved);
    uc_context_free(saved);
  }
  if (!s.fault.empty()) {
    if (s.depth > 0) {
      uc_emu_stop(s.uc);
      return result;
    }
    throw ImageEngineError("image engine: " + s.fault);
  }
  return result;
}

}  // namespace sim
