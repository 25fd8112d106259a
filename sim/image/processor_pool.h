// Emulated processors kept for the life of the process, one per RAM slot.
//
// Setting up an emulated processor costs more than a whole boot on it:
// Unicorn's instance, the mappings of the RAM, the images, the stack and
// the program's read-only data, one hook per primitive (found by decoding
// the images), and the code it translates as the images run. An engine
// borrows the processor of its machine's RAM slot for its boot and gives it
// back when it goes; the next engine on that slot finds the mappings, the
// hooks and the translated code in place and resets only what a boot
// changes (the processor's registers, the device windows of its board).
//
// A processor is lent again only for the very images it was set up for
// (their bytes as loaded, their code chunks) and the same way of running
// them (`measure`): hooks sit at the images' addresses and translated code
// holds their bytes, so other images, or one changed by a byte, get a
// processor of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/image/emulator_libraries.h"
#include "sim/image/instruction_decoding.h"
#include "sim/image/wait_loops.h"

namespace sim {

// What a processor was set up for.
struct ProcessorKey {
  uint32_t slot = 0;  // base of the machine's RAM slot
  bool measure = false;  // every instruction and stack store watched
  bool coverage = false;  // every block of the images' code recorded (code_coverage.h)
  std::vector<uint8_t> images;  // the processor area's bytes, from its start to the images' end
  std::vector<std::pair<uint32_t, uint32_t>> codeChunks;  // of both images, as their lld maps give them

  bool operator==(const ProcessorKey&) const = default;
};

struct Processor {
  explicit Processor(ProcessorKey key);
  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // A device window mapped as an MMIO region, for its callbacks.
  struct Region {
    Processor* processor;
    uint32_t base;
  };

  ProcessorKey key;
  uc_engine* uc = nullptr;
  // The decoder that measures instructions the engine steps past.
  InstructionDecoder decoder;
  // The registers as set up, before the first boot: each boot starts from
  // them.
  uc_context* start = nullptr;
  // Device windows mapped now, [begin, end) page aligned, and their regions.
  std::vector<std::pair<uint32_t, uint32_t>> windows;
  std::vector<std::unique_ptr<Region>> regions;
  // The images' busy-wait loops (wait_loops.h), found once.
  std::vector<WaitLoop> waits;
  // Return addresses of task handlers hooked so far (they stay hooked).
  std::vector<uint32_t> hookedReturns;
  // The engine state of the boot running on it, which the hooks reach;
  // null while it waits in the pool.
  void* borrower = nullptr;
};

class ProcessorPool {
 public:
  // The pool of this process.
  static ProcessorPool& OfProcess();

  // The waiting processor set up for `key`, or null when there is none.
  std::unique_ptr<Processor> Lend(const ProcessorKey& key);
  // Takes a processor back once its boot is over; it replaces one waiting
  // for the same slot.
  void Keep(std::unique_ptr<Processor> processor);

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Processor>> waiting_;
};

}  // namespace sim
