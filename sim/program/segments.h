// The simulator program's own loaded segments, where the dynamic loader
// placed them: the program headers of the first object it reports, which
// is the program itself (its libraries are not included). Read once; they
// do not move while the program runs.
#pragma once

#include <cstdint>
#include <span>

namespace sim::program {

// One loadable segment, [begin, end) in memory (its size in memory, which
// may exceed the bytes in the file: zero-initialised data).
struct Segment {
  uint32_t begin = 0;
  uint32_t end = 0;
  bool writable = false;
  bool executable = false;

  bool Contains(uint32_t address) const { return address >= begin && address < end; }
};

// The loadable segments, in the order of the program headers.
std::span<const Segment> Segments();

// The segment that holds `address`, or nullptr.
const Segment* SegmentOf(uint32_t address);

// What the loader added to every address of the program's file: 0 for an
// executable linked at a fixed address, the load address of a
// position-independent one.
uintptr_t LoadBias();

}  // namespace sim::program
