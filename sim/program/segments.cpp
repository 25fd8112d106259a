/*
 * Records the program's load bias and loadable segments on the first query and answers every later
 * one from that record.
 */
#include "sim/program/segments.h"

#include <link.h>

#include <vector>

namespace sim::program {

namespace {

struct Layout {
  uintptr_t bias = 0;
  std::vector<Segment> segments;
};

// The static is initialised once, even with several threads asking, and not changed afterwards, so
// the spans and pointers handed out stay valid.
const Layout& ThisProgram() {
  static const Layout layout = [] {
    Layout out;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
          auto* result = static_cast<Layout*>(data);
          result->bias = info->dlpi_addr;
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr)& ph = info->dlpi_phdr[i];
            if (ph.p_type != PT_LOAD) continue;
            // ph.p_vaddr is the address in the file; adding the load bias gives the address in
            // memory.
            const auto begin = static_cast<uint32_t>(info->dlpi_addr + ph.p_vaddr);
            result->segments.push_back(Segment{begin, begin + static_cast<uint32_t>(ph.p_memsz),
                                               (ph.p_flags & PF_W) != 0, (ph.p_flags & PF_X) != 0});
          }
          // A nonzero return ends the walk, so no library's segments or bias can overwrite these.
          return 1;  // the first object is the program; its libraries follow
        },
        &out);
    return out;
  }();
  return layout;
}

}  // namespace

std::span<const Segment> Segments() { return ThisProgram().segments; }

const Segment* SegmentOf(uint32_t address) {
  for (const Segment& s : ThisProgram().segments) {
    if (s.Contains(address)) return &s;
  }
  return nullptr;
}

uintptr_t LoadBias() { return ThisProgram().bias; }

}  // namespace sim::program
