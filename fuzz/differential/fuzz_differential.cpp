// The shipped images against the module sources: each input's board is
// booted on the native engine and on the image engine, and the two runs
// must agree (differential_boot.h). On a difference the first differing
// entry is printed with two neighbours on each side, and the run aborts.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/common/fuzz_input.h"
#include "fuzz/common/heap_check.h"
#include "fuzz/differential/differential_boot.h"
#include "tests/boot/engine_choice.h"

namespace {
constexpr const char* kTarget = "fuzz_differential";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Without the images every input would fail the same way.
  if (const std::string missing = boot::MissingImages(sim::Engine::Image); !missing.empty()) {
    std::fprintf(stderr, "%s: %s\n", kTarget, missing.c_str());
    std::exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::HeapCheck heap(kTarget);
  const fuzz::DifferentialOutcome outcome = fuzz::BootOnBothEngines({data, size});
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
