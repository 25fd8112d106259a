// Zeroing and moving memory.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "platform/memory.h"
#include "tests/common/param_names.h"

namespace {

// Both tests start from this 24-byte buffer, call one routine on part of it and then check all 24
// bytes, so a write outside the range fails as surely as a missing one. Byte i holds i + 1: none
// starts at 0 and no two are equal, so a byte left uncleared or taken from the wrong offset shows.
std::array<uint8_t, 24> Numbered() {
  std::array<uint8_t, 24> bytes{};
  std::iota(bytes.begin(), bytes.end(), uint8_t{1});
  return bytes;
}

TEST(MemZero, ClearsExactlyLengthBytes) {
  for (size_t length : {0u, 1u, 3u, 4u, 7u, 8u, 13u}) {
    auto bytes = Numbered();
    EXPECT_EQ(MemZero(bytes.data() + 1, length), bytes.data() + 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
      // The range starts at offset 1 so that byte 0 guards its front. For length 13, bytes 1 to 13
      // must be 0 while byte 0 and bytes 14 to 23 keep their numbers.
      const bool cleared = i >= 1 && i < 1 + length;
      EXPECT_EQ(bytes[i], cleared ? 0 : i + 1) << "length " << length << " byte " << i;
    }
  }
}

struct MoveCase {
  const char* name;
  int destination;  // offsets into a 24-byte buffer
  int source;
  size_t length;
  friend void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }
};

class MemMoveTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MemMoveTest, DestinationHoldsTheSourceAsItWasBefore) {
  const MoveCase& c = GetParam();
  auto bytes = Numbered();
  // The expected values need this copy because an overlapping move overwrites its own source. With
  // destination 5, source 4 and length 8, a plain ascending byte copy would spread byte 4's value
  // 5 over bytes 5 to 12.
  const auto before = bytes;
  EXPECT_EQ(MemMove(bytes.data() + c.destination, bytes.data() + c.source, c.length), bytes.data() + c.destination);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const bool inDestination = static_cast<int>(i) >= c.destination && i < c.destination + c.length;
    const uint8_t expected = inDestination ? before[c.source + (i - c.destination)] : before[i];
    EXPECT_EQ(bytes[i], expected) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Overlaps, MemMoveTest,
    ::testing::Values(MoveCase{"destination_one_above", 5, 4, 8}, MoveCase{"destination_one_below", 3, 4, 8},
                      MoveCase{"destination_inside_tail", 8, 2, 11}, MoveCase{"disjoint_forward", 14, 0, 9},
                      MoveCase{"disjoint_backward", 0, 12, 10}, MoveCase{"same_place", 4, 4, 8},
                      MoveCase{"empty", 2, 9, 0}),
    param_names::PrintedName());

}  // namespace
