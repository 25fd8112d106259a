// Whole boots of both modules on a fuzzer-chosen board (board_input.h:
// the board, its input layout and the faults of PEI services). Every boot
// must pass the checks of tests/reliability/boot_invariants.h.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/common/fuzz_input.h"
#include "fuzz/common/heap_check.h"
#include "fuzz/whole_boot/board_input.h"
#include "tests/reliability/boot_invariants.h"

namespace {
constexpr const char* kTarget = "fuzz_whole_boot";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::HeapCheck heap(kTarget);
  fuzz::WholeBootInput input = fuzz::DecodeWholeBoot({data, size});
  std::optional<reliability::CheckedBoot> boot;
  try {
    boot.emplace(std::move(input.scenario));
  } catch (const std::exception&) {
    return 0;  // a board the model cannot build
  }
  fuzz::AddFaults(boot->boot(), input.faults);
  boot->Run();
  const std::vector<std::string> problems = boot->Problems();
  if (!problems.empty()) {
    std::string all;
    for (const std::string& problem : problems) all += "\n  " + problem;
    fuzz::Broken(kTarget, fuzz::Text("boot mode 0x%X, faults:%s", boot->boot().scenario().bootMode,
                                     input.faultText.empty() ? " none" : input.faultText.c_str()) + all);
  }
  return 0;
}
