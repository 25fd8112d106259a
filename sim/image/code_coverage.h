// Object-code coverage of the shipped images: which instructions of each
// image ran and, for every conditional jump, which directions it took.
//
// Recording. The engine hooks every translated block of the images' code
// (UC_HOOK_BLOCK) and hands each block's address and size to a
// CoverageRecorder as the block runs. The first time a block is seen its
// instructions are decoded once and cached: their starts, and whether the
// block ends in a conditional jump (Jcc rel8 or rel32, JECXZ, LOOP, LOOPE,
// LOOPNE) with its target and fall-through. Each run of the block marks its
// instructions reached; a conditional jump at its end is resolved by the
// address of the block that runs next (its target: taken; its
// fall-through: not taken).
//
// Where a block does not run to its end:
// - A primitive the engine carries out itself (RDTSC, SIDT, CLI, STI,
//   PUSHFW) moves EIP past the instruction from inside its hook, and the
//   emulator goes on in a new block at the next instruction. Such a block is
//   cut at the primitive: its run marks the instructions up to and
//   including the primitive, and the new block (with a hook run of its own)
//   marks the rest, so a pending jump is never resolved by a block that
//   starts in the middle of another.
// - A store into an image stops the emulation; the engine steps past it and
//   starts again there (Resume). The instructions after the store have been
//   marked already and do run, in the block started after it; what Resume
//   changes is only that no jump is pending across the restart.
// - A fault (a load from nowhere, a jump out of the code) ends the boot with
//   an error: the instructions of its block after the faulting one are
//   marked although they did not run. No boot of a genuine image ends so.
//
// What is kept. Per image, flags per byte offset (RVA) of the image: bit
// kReached at an instruction's first byte, kTaken and kNotTaken at a
// conditional jump's first byte. Two sets: the whole process's, which the
// store receives at exit, and the current boot's (since ClearBootCoverage),
// for a fuzz target. Images are told apart by their name and a hash of
// their file's bytes, so a test that boots a tampered image keeps its flags
// apart from the shipped image's. Recording is per process and
// single-threaded, like the engine; the recorded flags change nothing a
// boot does.
//
// The store. When the environment variable PEI_IMAGE_COVERAGE names a file,
// recording is on, and every process that booted an image merges its flags
// into that file when it exits normally (a crashed process loses its
// share): under an exclusive lock (flock on FILE.lock beside it), read,
// united, written to a temporary file and renamed over the file, so the
// parallel jobs of a test run add up. Flags only ever get set, so a process
// merged twice (a forked child that exits normally) changes nothing. The
// file is text, sorted, one line per flagged offset:
//
//   pei-image-coverage 1
//   image DKelInitPei fnv1a64:0123456789abcdef 6172
//   000001E8 r
//   000001F3 rt
//   000001F9 rtn
//   end
//
// (r reached, t taken, n not taken.) tools/image_coverage reads it against
// the images, their link maps and their debug twins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/image/instruction_decoding.h"

namespace sim {

struct LoadedImage;

namespace coverage {

// Flags of a byte offset.
inline constexpr uint8_t kReached = 1;  // an instruction starts here and ran
inline constexpr uint8_t kTaken = 2;  // the conditional jump here jumped
inline constexpr uint8_t kNotTaken = 4;  // ... and fell through

// The environment variable naming the store.
inline constexpr const char* kStoreVariable = "PEI_IMAGE_COVERAGE";

// The largest image the flags of a boot are kept for, in bytes: above both
// images' file budgets (tools/footprint/budgets.toml: 6,192 and 1,996
// bytes), with room to grow. An image larger than this is recorded for the
// store but left out of the boot's counters.
inline constexpr uint32_t kMaxImageBytes = 8192;
// The images a boot's counters have room for, by slot: 0 RscRouterPei,
// 1 DKelInitPei.
inline constexpr uint32_t kSlots = 2;
// Items of a boot: per slot, per byte offset, the three flags.
inline constexpr uint32_t kItems = kSlots * kMaxImageBytes * 3;
// The item of a flag (one of the three above) at an offset of a slot.
constexpr uint32_t Item(uint32_t slot, uint32_t offset, uint8_t flag) {
  return (slot * kMaxImageBytes + offset) * 3 + (flag == kReached ? 0 : flag == kTaken ? 1 : 2);
}

// The store cannot be read or written, or a file is not a store.
class CoverageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "fnv1a64:" and 16 hex digits: the hash images are told apart by.
std::string ImageHash(std::span<const uint8_t> bytes);

// A conditional jump: where it goes when taken, and when not.
struct ConditionalJump {
  uint32_t target = 0;
  uint32_t fallThrough = 0;
};
// The conditional jump that the instruction at `address` (its `length`
// bytes at `bytes`) is, or nullopt for any other instruction. Legacy
// prefixes before the opcode (branch hints, segment overrides) are skipped;
// one that changes the operand or address size makes it no jump this
// recorder knows, and the report refuses such code.
std::optional<ConditionalJump> DecodeConditionalJump(uint32_t address, const uint8_t* bytes, uint32_t length);

// Whether the instruction is one the engine carries out itself and steps
// past from its hook (RDTSC, SIDT, CLI, STI, PUSHFW; not PAUSE, which runs):
// the emulator then goes on in a new block after it.
bool CutsBlock(const uint8_t* bytes, uint32_t length);

// What a store holds of one image.
struct ImageFlags {
  std::string name;
  std::string hash;
  uint32_t size = 0;  // bytes of the image in memory
  std::vector<uint8_t> flags;  // by RVA, `size` of them
};
// Keyed by name, then hash.
using Store = std::map<std::pair<std::string, std::string>, ImageFlags>;

// United: every flag set in either.
void Merge(Store& into, const Store& from);
// The text form above; Parse throws CoverageError naming `what` (the
// file) and the line.
std::string Format(const Store& store);
Store Parse(const std::string& text, const std::string& what);
// A store file: empty when it does not exist; throws CoverageError.
Store ReadStore(const std::filesystem::path& path);
// Unites `store` into the file under the lock, as above; throws
// CoverageError.
void MergeIntoFile(const std::filesystem::path& path, const Store& store);

// Whether recording is on in this process: PEI_IMAGE_COVERAGE is set, or
// Record() was called. An engine started while it is off records nothing
// (and costs nothing).
bool Recording();
// Turns recording on in this process, with or without a store (a fuzz
// target's own counters).
void Record();

// What this process has recorded so far, all images.
Store Recorded();

// The current boot: flags set since the last ClearBoot() (or since the
// process started). A fuzz target clears before each input and reads after
// its boot:
//
//   static uint8_t counters[sim::coverage::kItems]
//       __attribute__((used, section("__libfuzzer_extra_counters")));
//   sim::coverage::Record();                       // once
//   sim::coverage::ClearBoot();                    // per input
//   ... the boot on the image engine ...
//   sim::coverage::BootCounters(counters);
//
// BootCounters sets counters[Item(slot, offset, flag)] to 1 for every flag
// of the boot in an image named RscRouterPei (slot 0) or DKelInitPei
// (slot 1) up to kMaxImageBytes, and leaves every other counter alone;
// it returns how many it set.
void ClearBoot();
uint32_t BootCounters(std::span<uint8_t, kItems> counters);

// The boot's flags of each image by name, as the blocks recorded them and
// as a hook on every instruction did (only in the engine's measuring mode;
// otherwise all zero): the check that the blocks' records are exact.
struct BootSet {
  std::string name;
  std::vector<uint8_t> fromBlocks, fromInstructions;  // by RVA
};
std::vector<BootSet> BootSets();

// The recording of one engine: its images' flags and decoded blocks,
// which live in the process and outlive it.
class CoverageRecorder {
 public:
  // `images` as loaded, each with the hash of its file.
  explicit CoverageRecorder(std::span<const LoadedImage* const> images);
  ~CoverageRecorder();
  CoverageRecorder(const CoverageRecorder&) = delete;
  CoverageRecorder& operator=(const CoverageRecorder&) = delete;

  // A block of an image's code about to run.
  void OnBlock(uint32_t address, uint32_t size);
  // An instruction the engine carried out on the host instead of the
  // emulator (a pass of a busy-wait loop, wait_loops.h): reached, and
  // with `direction` (kTaken, kNotTaken or 0) at a conditional jump.
  void Ran(uint32_t address, uint8_t direction);
  // The emulation starts again (after a call into the host, a store the
  // engine stepped past, or at the start of a call): nothing is pending.
  void Resume();

  // One instruction about to run, from a hook on every instruction (the
  // engine's measuring mode): kept apart in the boot's exact flags, which
  // the blocks' records are checked against (BootSets).
  void OnInstruction(uint32_t address);

  struct Image;
  struct Block;

 private:
  std::vector<Image*> images_;
  InstructionDecoder decoder_;
  // The conditional jump the last block ended in, until the next block
  // shows where it went (RVAs in pendingImage_).
  Image* pendingImage_ = nullptr;
  uint32_t pendingJump_ = 0, pendingTarget_ = 0, pendingFallThrough_ = 0;
  // OnInstruction's own pending jump.
  uint32_t stepJump_ = 0;
  std::optional<ConditionalJump> stepPending_;
  Image* stepImage_ = nullptr;
  Image* ImageOf(uint32_t address);
};

}  // namespace coverage
}  // namespace sim
