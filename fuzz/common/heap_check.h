// The heap a fuzz target keeps from one input to the next.
//
// A campaign runs millions of inputs in one process, so anything a target
// carries across inputs (a long-lived environment, a cache, a trace that is
// never cleared) must stay bounded, or the campaign ends out of memory
// hours in. Every target opens a HeapCheck first thing in
// LLVMFuzzerTestOneInput; when it closes, after everything else the input
// made is gone, the bytes still allocated beyond those at its start are
// added to what the target keeps. Once that passes kKeptLimit the run ends
// as a crash, so the fixed runs of scripts/fuzz-ci.sh catch a target whose
// memory grows, deterministically (the sizes allocated depend on the inputs
// alone, unlike the resident size the campaign's RSS watch reads). At exit
// the figure is printed for the log.
//
// Counted are live heap bytes (allocation hooks of the sanitizer runtime,
// fuzz_runtime.cpp): freed memory that the allocator holds back to catch
// uses after free (its quarantine) is not live, and libFuzzer's own
// allocations happen between inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

class HeapCheck {
 public:
  // A target may keep this much for good (a set-up made on the first
  // input, storage kept for reuse); growth without end passes it in time.
  static constexpr int64_t kKeptLimit = 1024 * 1024;

  explicit HeapCheck(const char* target);
  ~HeapCheck();
  HeapCheck(const HeapCheck&) = delete;
  HeapCheck& operator=(const HeapCheck&) = delete;

  // Bytes kept across every input so far.
  static int64_t Kept();

 private:
  const char* target_;
  int64_t atStart_;
};

}  // namespace fuzz
