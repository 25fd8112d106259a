// Linked into every fuzz target: the sanitizer settings they run with, and
// the heap check of heap_check.h.
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "fuzz/common/fuzz_input.h"
#include "fuzz/common/heap_check.h"

// Defaults that ASAN_OPTIONS can still override; each of the two makes a
// campaign's resident size creep up for hours whatever the target does:
// - AddressSanitizer holds freed memory back from reuse (its quarantine)
//   to catch uses after free; its default of 256 MiB, and the memory each
//   size class then keeps, reached 800 MB. One input frees at most a few
//   MiB, so 32 MiB still covers many inputs back.
// - It keeps every distinct stack of an allocation and of a free, for
//   ever. With the default 30 frames, callbacks nested in reports nested in
//   callbacks make new stacks without end (fuzz_registry: 195,000 after
//   60,000 inputs, growing by 0.35 KB an input); 8 frames still reach from
//   the allocation into the code that made it, and bound them (28,500 after
//   240,000 inputs, resident size flat). The stack of a faulting access is
//   whole as before.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32:malloc_context_size=8"; }

namespace fuzz {

namespace {

// Live heap bytes, counted by allocation hooks in 64 bits. The allocator's
// own figure (__sanitizer_get_current_allocated_bytes) is bytes allocated
// minus bytes freed in the word size: on this 32-bit host both wrap after
// 4 GiB, which a campaign passes in minutes, and around each wrap it reads
// 1 until the other catches up, a jump a check would take for growth.
std::atomic<int64_t> gLive{0};

void CountMalloc(const volatile void*, size_t size) {
  gLive.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
}
// Called before the block is freed, while its size can still be asked.
void CountFree(const volatile void* block) {
  gLive.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(block))),
                  std::memory_order_relaxed);
}

// Installed before main, so that every block the program frees was counted.
[[maybe_unused]] const int gHooks = __sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree);

int64_t gKept = 0;
int64_t gPeak = 0;
const char* gTarget = nullptr;

void PrintKept() {
  if (gTarget != nullptr) {
    std::fprintf(stderr, "%s: heap kept across inputs: %" PRId64 " bytes (at most %" PRId64 ")\n", gTarget, gKept,
                 gPeak);
  }
}
}  // namespace

HeapCheck::HeapCheck(const char* target) : target_(target), atStart_(gLive.load(std::memory_order_relaxed)) {
  if (gTarget == nullptr) {
    gTarget = target;
    std::atexit(PrintKept);
  }
}

HeapCheck::~HeapCheck() {
  gKept += gLive.load(std::memory_order_relaxed) - atStart_;
  if (gKept > gPeak) gPeak = gKept;
  if (gKept > kKeptLimit) {
    Broken(target_, Text("%" PRId64 " bytes of heap kept across inputs (more than %" PRId64
                         "): state carried from one input to the next grows",
                         gKept, kKeptLimit));
  }
}

int64_t HeapCheck::Kept() { return gKept; }

}  // namespace fuzz
