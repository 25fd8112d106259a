// The image engine: the shipped PE32 images of both modules, run on an
// emulated IA-32 processor (Unicorn) inside the simulator, against the same
// PEI Foundation model, machine model and devices as the native build.
//
// Only the module code changes hands:
// - Memory is the simulator's own at the same addresses: the machine's RAM
//   (IDT, services table, HOBs, pool, PPIs), the images (loaded and
//   relocated in the RAM's processor area), the emulated stack, and the
//   program's read-only data (names and GUIDs the harness passes). A
//   pointer means the same on both sides.
// - A call from an image to a host function (a PEI service, a PPI function
//   of the harness, a status-code callback of the host) faults on the fetch
//   at the host address; the engine takes the arguments from the emulated
//   stack, calls the host function, returns its result in EAX (EDX) and
//   goes on at the return address. Calls from the host into an image run
//   as a nested emulation that ends at a return trap of the engine's own;
//   calls nest both ways.
// - The hardware primitives reach the machine model: port I/O through the
//   IN/OUT hooks, device memory through MMIO regions over every window the
//   machine's devices claim, and RDTSC, PAUSE, CLI, STI, PUSHFW and SIDT by
//   intercepting them as they execute.
//
// The images' one writable datum (the chipset series cache byte) keeps its
// stores or drops them, as chosen: executing in place from flash, a store
// is lost. A write anywhere else in an image is a finding.
//
// Beside the engine (host calls, nesting, the store policy, frames and the
// task table): image_loading.h loads an image, link_map.h reads what its
// link maps name, primitive_scan.h finds the primitives before the images
// run, instruction_decoding.h decodes the operands and lengths of the
// instructions the engine carries out or steps past, wait_loops.h runs
// the images' busy-wait loops on the host, and emulator_libraries.h loads Unicorn and Capstone when the first engine
// starts, and processor_pool.h keeps the emulated processor of each RAM
// slot (its mappings, hooks and translated code) from one boot to the next.
// debug_target.h holds a boot between two of the images' instructions for
// gdb, through the debugger hooks below.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "pi/pei_services.h"
#include "sim/code_runner.h"
#include "sim/machine.h"

namespace sim {

struct Processor;

// What a debugger attached to the engine hears (debug_target.h). Every
// call comes on the thread that runs the boot, between two instructions
// of the images, and may wait there: nothing of the boot moves meanwhile.
class EngineDebugger {
 public:
  virtual ~EngineDebugger() = default;
  // Before the image instruction at `address` executes.
  virtual void BeforeInstruction(uint32_t address) = 0;
  // An image instruction is about to read or write memory (not the host's
  // own accesses: the PEI Foundation model runs as host code).
  virtual void MemoryAccess(bool write, uint32_t address, uint32_t size) = 0;
  // An image called the host function `function` (`esp`: where its return
  // address lies), and the call returned.
  virtual void HostCall(bool enter, uint32_t function, uint32_t esp) = 0;
  // The host called into an image at `function` (`esp`: where the return
  // address, the engine's trap, lies), and the call returned.
  virtual void CallFromHost(bool enter, uint32_t function, uint32_t esp) = 0;
};

// What becomes of stores to module data.
enum class ModuleData : uint8_t {
  Stick,  // they stay, as in RAM (the native build)
  Drop,  // they are lost, as in an image executing in place from flash
};
const char* ToString(ModuleData data);

// The engine cannot run: images missing or malformed, or the emulated
// processor stopped on a fault.
class ImageEngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An image in the folder cannot be the module it is named after: missing,
// malformed, against the image checker's rules, or not the module its link
// map describes. Found before the boot starts.
class ImageRefusedError : public ImageEngineError {
 public:
  using ImageEngineError::ImageEngineError;
};

// The folder the target build writes its images to.
std::filesystem::path DefaultImageDir();

// One loaded image: where it lies and what its link map names.
struct LoadedImage {
  std::string name;  // "DKelInitPei"
  uint32_t base = 0;
  uint32_t size = 0;  // bytes in memory
  uint32_t entry = 0;  // absolute
  uint32_t dataBegin = 0, dataEnd = 0;  // writable sections, absolute
  std::vector<std::pair<uint32_t, uint32_t>> code;  // executable sections [begin, end)
  std::vector<std::pair<uint32_t, uint32_t>> codeChunks;  // code only, from the lld map (constants share the section)
  std::vector<std::pair<uint32_t, std::string>> symbols;  // absolute address, name; sorted
  std::string fileHash;  // of NAME.efi's bytes (code_coverage.h), which tells images apart

  bool Contains(uint32_t address) const { return address - base < size; }
  // The symbol at exactly this address, or "".
  std::string NameAt(uint32_t address) const;
  // The address of a symbol, or 0.
  uint32_t AddressOf(std::string_view name) const;
};

// A row of the module's task table that has a handler, as the loaded
// image holds it.
struct ImageTaskRow {
  int row = 0;  // 1-based, in table order
  uint32_t handler = 0;  // absolute
  std::string name;  // the row's name field
};

// Figures of the shipped code, measured as it runs (with `measure` only).
struct ImageFigures {
  uint64_t instructions = 0;  // executed in the images
  uint64_t spinInstructions = 0;  // of those, in passes of busy-wait loops
  uint32_t stackBytes[2] = {0, 0};  // deepest stack use per image (router, DKelInitPei)
};

class ImageEngine final : public CodeRunner {
 public:
  // Bytes of the emulated stack, right below the RAM's StackTop(); below it
  // nothing is mapped, so an overflow faults instead of writing elsewhere.
  static constexpr uint32_t kStackBytes = 0x40000;

  // Loads RscRouterPei.efi and DKelInitPei.efi (with their .map link maps)
  // from `imageDir` and makes itself the machine's runner. With `measure`,
  // every instruction and every stack store is watched, for the figures
  // (several times slower); otherwise only the instructions that matter
  // are: the primitives, the task handlers' entries and returns.
  ImageEngine(Machine& machine, const std::filesystem::path& imageDir, ModuleData data, bool measure = false);
  ~ImageEngine() override;
  ImageEngine(const ImageEngine&) = delete;
  ImageEngine& operator=(const ImageEngine&) = delete;

  EFI_PEIM_ENTRY_POINT2 RouterEntry() const;
  EFI_PEIM_ENTRY_POINT2 ModuleEntry() const;
  const LoadedImage& Router() const { return *images_[0]; }
  const LoadedImage& Module() const { return *images_[1]; }

  bool Runs(uint32_t address) const override;
  uint64_t Call(uint32_t function, std::span<const uint32_t> args) override;

  // A name for an address in an image ("DKelOnTrigger"), or "".
  std::string NameOf(uint32_t address) const;

  // Task handlers: the entries of the module's task table, as addresses in
  // the image. Their calls and returns are reported to the frame observer
  // like the calls from the host.
  const std::vector<uint32_t>& TaskHandlers() const { return taskHandlers_; }
  // The same rows with their numbers and names.
  const std::vector<ImageTaskRow>& TaskRows() const { return taskRows_; }
  using FrameObserver = std::function<void(bool enter, uint32_t function)>;
  void AddFrameObserver(FrameObserver observer) { frameObservers_.push_back(std::move(observer)); }
  // The same returns with what the function left in EAX (a task's status).
  using ReturnObserver = std::function<void(uint32_t function, uint32_t eax)>;
  void AddReturnObserver(ReturnObserver observer) { returnObservers_.push_back(std::move(observer)); }

  // Stores to the module data (notes) and anything else the images did
  // that the hardware would not allow (findings: a write into an image's
  // code or constants).
  const std::vector<std::string>& Notes() const { return notes_; }
  const std::vector<std::string>& Findings() const { return findings_; }
  const ImageFigures& Figures() const { return figures_; }
  uint64_t Instructions() const { return figures_.instructions; }

  // The images' busy-wait loops run on the host (wait_loops.h), unless
  // every instruction is watched (`measure`) or a debugger is attached;
  // off, the emulator runs every pass (for comparisons).
  void RunWaitsOnHost(bool on);
  // Passes of those loops the host ran so far, whole or the last begun.
  uint64_t HostWaitPasses() const;

  // A debugger, attached before the boot runs: from then on every image
  // instruction and every memory access of the images reaches it (hooks
  // of their own, slower). The processor then stays with this engine: its
  // extra hooks must not reach the next boot on the slot.
  void AttachDebugger(EngineDebugger& debugger);
  // For the debugger, while it holds the boot between two instructions:
  // the emulated processor's registers (Unicorn's numbering), ...
  uint32_t ReadRegister(int reg) const;
  void WriteRegister(int reg, uint32_t value);
  // ... what is mapped as plain memory ([begin, end): the RAM, the images,
  // the emulated stack, the program's read-only data; never a device
  // window), and a stop of the whole boot (as on a fault, with `why`).
  std::vector<std::pair<uint32_t, uint32_t>> PlainMemory() const;
  void Abort(const std::string& why);

  struct State;  // the emulation's state, shared with its hooks

 private:
  Machine& machine_;
  ModuleData data_;
  std::unique_ptr<LoadedImage> images_[2];
  std::vector<ImageTaskRow> taskRows_;
  std::vector<uint32_t> taskHandlers_;
  std::vector<FrameObserver> frameObservers_;
  std::vector<ReturnObserver> returnObservers_;
  void Frame(bool enter, uint32_t function, uint32_t eax = 0) {
    for (const FrameObserver& observer : frameObservers_) observer(enter, function);
    if (!enter) {
      for (const ReturnObserver& observer : returnObservers_) observer(function, eax);
    }
  }
  std::vector<std::string> notes_;
  std::vector<std::string> findings_;
  ImageFigures figures_;
  std::unique_ptr<State> state_;
  std::unique_ptr<Processor> processor_;  // borrowed from the process's pool for the boot
};

}  // namespace sim
