#include "fuzz/differential/differential_boot.h"

#include <optional>
#include <stdexcept>

#include "fuzz/common/fuzz_input.h"
#include "fuzz/whole_boot/board_input.h"
#include "tests/reliability/boot_invariants.h"
#include "sim/compare/engine_comparison.h"

namespace fuzz {

sim::ModuleData ModuleDataOf(std::span<const uint8_t> input) {
  return !input.empty() && (input[0] & 1) != 0 ? sim::ModuleData::Drop : sim::ModuleData::Stick;
}

namespace {

struct Ran {
  engines::EngineRun run;
  std::vector<std::string> problems;
};

// One boot of the board on the engine, with the checker attached; nullopt
// when the board cannot be built. The boot is gone when this returns, so
// that the next one takes the same RAM slot.
std::optional<Ran> BootOn(const WholeBootInput& board, sim::Engine engine) {
  sim::BootScenario scenario = board.scenario;
  scenario.engine = engine;
  std::optional<reliability::CheckedBoot> checked;
  try {
    checked.emplace(std::move(scenario));
  } catch (const sim::ImageEngineError&) {
    throw;  // images missing or malformed: nothing to do with the board
  } catch (const std::exception&) {
    return std::nullopt;
  }
  AddFaults(checked->boot(), board.faults);
  std::string error;
  try {
    checked->Run();
  } catch (const sim::ImageEngineError& e) {
    error = e.what();
  }
  Ran ran{engines::Capture(checked->boot()), checked->Problems()};
  ran.run.engineError = error;
  return ran;
}

}  // namespace

DifferentialOutcome BootOnBothEngines(std::span<const uint8_t> input, const std::filesystem::path& imageDir) {
  const sim::ModuleData data = ModuleDataOf(input);
  WholeBootInput board = DecodeWholeBoot(input.empty() ? input : input.subspan(1));
  board.scenario.moduleData = data;
  board.scenario.imageDir = imageDir;

  DifferentialOutcome outcome;
  outcome.board = Text("boot mode 0x%X, module data %s, faults:%s", board.scenario.bootMode, sim::ToString(data),
                       board.faultText.empty() ? " none" : board.faultText.c_str());
  const std::optional<Ran> native = BootOn(board, sim::Engine::Native);
  const std::optional<Ran> image = BootOn(board, sim::Engine::Image);
  outcome.built = native.has_value();
  if (native.has_value() != image.has_value()) {
    outcome.built = true;
    outcome.difference = std::string("the board can be built only on the ") + (native ? "native" : "image") + " engine";
    return outcome;
  }
  if (!native) return outcome;
  outcome.difference = engines::CompareEngines(native->run, image->run);
  outcome.problems = image->problems;
  return outcome;
}

}  // namespace fuzz
