// The segments the loader placed this test program in: code where its
// functions are, read-only data where its constants are, writable data
// where its variables are, and nothing at an address the program does not
// occupy.
#include "sim/program/segments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

extern "C" __attribute__((noinline, used)) int ProgramTestCode(int x) { return x * 3 + 1; }

namespace {

const char kProgramTestConstant[] = "a constant of the test program";
int programTestVariable = 7;

uint32_t AddressOf(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

struct Place {
  const char* what;
  uint32_t address;
  bool found;
  bool writable;
  bool executable;
};

TEST(ProgramSegments, EachPlaceLiesInASegmentOfItsKind) {
  const Place places[] = {
      {"a function", AddressOf(reinterpret_cast<const void*>(&ProgramTestCode)), true, false, true},
      {"a constant", AddressOf(kProgramTestConstant), true, false, false},
      {"a variable", AddressOf(&programTestVariable), true, true, false},
      {"address 0", 0, false, false, false},
      {"the top page", 0xFFFFF000, false, false, false},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    const sim::program::Segment* segment = sim::program::SegmentOf(place.address);
    ASSERT_EQ(segment != nullptr, place.found);
    if (segment == nullptr) continue;
    EXPECT_LE(segment->begin, place.address);
    EXPECT_GT(segment->end, place.address);
    EXPECT_EQ(segment->writable, place.writable);
    EXPECT_EQ(segment->executable, place.executable);
  }
}

TEST(ProgramSegments, DoNotOverlapAndFollowTheProgramHeaders) {
  const auto segments = sim::program::Segments();
  ASSERT_FALSE(segments.empty());
  for (size_t i = 0; i < segments.size(); ++i) {
    EXPECT_LT(segments[i].begin, segments[i].end) << "segment " << i;
    if (i > 0) {
      EXPECT_LE(segments[i - 1].end, segments[i].begin) << "segment " << i;
    }
  }
}

}  // namespace
