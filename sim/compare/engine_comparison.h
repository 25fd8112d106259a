// One board booted on both engines, compared: the native build of the
// module sources against the shipped images on the emulated processor.
// The two must agree on everything the platform can observe:
// - the machine traces, entry by entry, in every field (kind, width,
//   address, value, count, pauses, first and last time, claimed);
// - the service call logs, call by call: service, name, result, whether
//   the result was injected, virtual time, the decoded details (GUIDs,
//   variable names, sizes) and the arguments;
// - the HOB list at the end, byte for byte;
// - the record (DKelConfigPpi), its place and its bytes; the entry status;
// - and the image engine found nothing to report (no store into an image
//   outside its module data).
//
// Pointers differ between the engines by nature: the images' constants and
// stack frames lie elsewhere than the native build's. A pointer is compared
// by the region it points into: the machine RAM's data area (the same
// address on both engines: a machine made after another one is gone takes
// the same slot), the stack (the host's on the native engine, the emulated
// one in the RAM's processor area on the image engine), and constants
// (the program's on the native engine; an image's, or the program's for
// those the harness passes, on the image engine). A pointer field inside
// the HOB list that points to constants is also compared by the 16 bytes
// it points to (a GUID: the only constants the modules publish through a
// HOB). Everything else, small numbers and the fill pattern included, is
// compared by value.
//
// The runs are captured one after the other (Capture keeps what the
// comparison needs once the boot is gone), so that the second machine
// takes the first one's RAM slot.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/boot/boot.h"

namespace engines {

// What the comparison needs of one finished boot.
struct EngineRun {
  sim::Engine engine = sim::Engine::Native;
  std::vector<sim::Access> trace;
  std::vector<sim::ServiceCall> calls;
  uint32_t hobStart = 0;
  std::vector<uint8_t> hobs;  // from the handoff HOB to the end of the end-of-list HOB
  uint32_t recordAddress = 0;  // 0: not published
  std::array<uint8_t, 100> record{};
  EFI_STATUS entryStatus = EFI_SUCCESS;
  std::vector<std::string> findings;  // the image engine's
  std::string engineError;  // the image engine stopped on a fault
  // Regions of the run's memory.
  uint32_t ramBase = 0, ramDataEnd = 0;
  uint32_t stackBegin = 0, stackEnd = 0;  // the image engine's stack
  std::vector<std::pair<uint32_t, uint32_t>> images;  // [begin, end) of each image
  // The 16 bytes behind each word of the HOB list that points to constants.
  std::map<uint32_t, std::array<uint8_t, 16>> pointed;
};

// Where a 32-bit value points in a run.
enum class Region : uint8_t {
  Value,  // nowhere the comparison knows: compared by value
  RamData,  // the machine RAM's data area
  Stack,
  Program,  // the host program's own code and constants
  Image,  // inside one of the images
};
const char* ToString(Region region);
Region RegionOf(const EngineRun& run, uint32_t value);

// Keeps what the comparison needs of a boot that has run.
EngineRun Capture(sim::Boot& boot);

// Boots the scenario on the engine: constructs the boot, lets `prepare`
// add faults or HOBs, runs it and captures it. The boot is gone when this
// returns, so the next one takes the same RAM slot. An image engine that
// stops on a fault is kept in engineError.
template <class Prepare>
EngineRun BootAndCapture(sim::BootScenario scenario, sim::Engine engine, Prepare prepare) {
  scenario.engine = engine;
  sim::Boot boot(std::move(scenario));
  prepare(boot);
  std::string error;
  try {
    boot.Run();
  } catch (const sim::ImageEngineError& e) {
    error = e.what();
  }
  EngineRun run = Capture(boot);
  run.engineError = error;
  return run;
}

// The first difference between the native run and the image run, shown
// with two neighbours on each side; "" when the runs agree.
std::string CompareEngines(const EngineRun& native, const EngineRun& image);

}  // namespace engines
