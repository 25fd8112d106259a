// GUID comparison and copy, and the walk to the next GUID HOB.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/guid.h"
#include "platform/hob.h"
#include "platform/pei_services.h"
#include "sim/platform.h"

namespace {

// Checks three helpers against one fixed GUID and a HOB list built in the simulated platform.
// Equality is probed by damaging one byte at a time, copying by moving the destination through
// four alignments between guard bytes, and the walk by starting it at different HOBs and at null.
constexpr EFI_GUID kA = {0x01234567, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};

TEST(Guid, EqualOnlyWhenAllSixteenBytesAre) {
  EFI_GUID b = kA;
  EXPECT_TRUE(GuidEquals(&kA, &b));
  for (size_t byte = 0; byte < 16; ++byte) {
    EFI_GUID c = kA;
    // Each pass flips the top bit of one byte in a fresh copy, so a comparison that skips any
    // field or byte of Data4 fails at that position.
    reinterpret_cast<uint8_t*>(&c)[byte] ^= 0x80;
    EXPECT_FALSE(GuidEquals(&kA, &c)) << "differs in byte " << byte;
  }
}

TEST(Guid, CopyWorksAtAnyAlignment) {
  alignas(4) uint8_t buffer[40] = {};
  for (size_t offset = 0; offset < 4; ++offset) {
    // The buffer is 4-aligned, so offsets 0 to 3 put the destination at addresses 1, 2, 3 and 0
    // modulo 4.
    auto* destination = reinterpret_cast<EFI_GUID*>(buffer + 1 + offset);
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(GuidCopy(destination, &kA), destination);
    EXPECT_EQ(std::memcmp(buffer + 1 + offset, &kA, 16), 0);
    EXPECT_EQ(buffer[offset], 0xEE) << "byte before the copy untouched";
    EXPECT_EQ(buffer[17 + offset], 0xEE) << "byte after the copy untouched";
    EXPECT_TRUE(GuidEquals(destination, &kA));
  }
}

TEST(HobWalk, FindsTheNextGuidHob) {
  sim::Platform p;
  uint8_t* allocation = p.core.AppendHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48);
  uint8_t* guidHob = p.core.AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, 32);
  uint8_t* start = p.core.HobListStart();  // the handoff HOB
  const auto hobs = p.core.Hobs();
  const auto* end = hobs.back();

  EXPECT_EQ(HobNextGuidType(start), guidHob) << "handoff and memory-allocation HOBs are passed over";
  EXPECT_EQ(HobNextGuidType(allocation), guidHob);
  EXPECT_EQ(HobNextGuidType(guidHob), guidHob) << "a GUID HOB is its own answer";
  EXPECT_EQ(HobNextGuidType(end), nullptr) << "end of list";
  EXPECT_EQ(HobNextGuidType(HobAfter(guidHob)), nullptr);
  EXPECT_EQ(HobNextGuidType(nullptr), nullptr) << "no list at all is an empty walk";
}

}  // namespace
