// The shipped images against the module sources: each input's board is
// booted on the native engine and on the image engine, and the two runs
// must agree (differential_boot.h). On a difference the first differing
// entry is printed with two neighbours on each side, and the run aborts.
//
// Besides the host code's coverage, the shipped code's own guides the
// search: every instruction and every conditional jump direction of the
// images that the image engine's boot reached is a counter libFuzzer sees
// (its extra counters), so an input that reaches new shipped code is kept
// even when the module sources' native build shows nothing new.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/common/fuzz_input.h"
#include "fuzz/common/heap_check.h"
#include "fuzz/differential/differential_boot.h"
#include "sim/image/code_coverage.h"
#include "tests/boot/engine_choice.h"

namespace {
constexpr const char* kTarget = "fuzz_differential";

// libFuzzer clears these before each input and reads them after it; their
// number is fixed when the target is built, from the largest image the
// recorder keeps a boot's flags for.
__attribute__((used, section("__libfuzzer_extra_counters"))) uint8_t gImageCounters[sim::coverage::kItems];
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Without the images every input would fail the same way.
  if (const std::string missing = boot::MissingImages(sim::Engine::Image); !missing.empty()) {
    std::fprintf(stderr, "%s: %s\n", kTarget, missing.c_str());
    std::exit(1);
  }
  sim::coverage::Record();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::HeapCheck heap(kTarget);
  sim::coverage::ClearBoot();
  const fuzz::DifferentialOutcome outcome = fuzz::BootOnBothEngines({data, size});
  sim::coverage::BootCounters(gImageCounters);
  if (!outcome.difference.empty()) {
    std::fprintf(stderr, "\n%s: the engines disagree (%s):\n%s\n", kTarget, outcome.board.c_str(),
                 outcome.difference.c_str());
    std::abort();
  }
  if (!outcome.problems.empty()) {
    std::string all;
    for (const std::string& problem : outcome.problems) all += "\n  " + problem;
    fuzz::Broken(kTarget, outcome.board + all);
  }
  return 0;
}
