// The bounded string helpers of the conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "status_router/bounded_string.h"

namespace {

// Exercises the bounded string helpers that the conversion uses: a length count with a cap, an
// overlap check against a 156-byte destination area, and a copy that keeps at most 155 characters
// plus a NUL. The count and the overlap check run over tables of inputs and expected results. The
// copy runs inside a 512-byte area filled with a marker byte, so a write beyond the expected range
// shows up as a changed marker.
struct LengthCase {
  const char* string;
  UINT32 max;
  UINT32 length;
};

TEST(StrLenBoundedTest, CountsToTheNulButAtMostMax) {
  const LengthCase cases[] = {
      {"abc", 5, 3}, {"abcdef", 5, 5}, {"", 5, 0}, {"ab", 1, 1}, {"abc", 0, 0}, {"", 0, 0}, {nullptr, 5, 0},
      {"abcde", 5, 5},
  };
  for (const LengthCase& c : cases) {
    EXPECT_EQ(StrLenBounded(c.string, c.max), c.length) << (c.string ? c.string : "(null)") << ", " << c.max;
  }
}

struct OverlapCase {
  const char* name;
  uintptr_t destination;
  uintptr_t source;
  UINT32 length;
  bool overlap;
};

TEST(RangesOverlapTest, SourceRangeAgainstTheDestinationArea) {
  // The ends are exclusive: 0x0F00 + 0x100 is 0x1000, which shares no byte with the destination,
  // while one byte more does. In the last rows a 32-bit sum could wrap: 0x10 + 0xFFFFFFF0 becomes
  // 0, yet the range covers the destination; 0x10 + 0xFFFFFEF0 stops exactly at 0xFFFFFF00.
  const OverlapCase cases[] = {
      {"same_start", 0x1000, 0x1000, 1, true},
      {"below_ends_at_destination", 0x1000, 0x0F00, 0x100, false},
      {"below_runs_into_destination", 0x1000, 0x0F00, 0x101, true},
      {"above_inside_the_156_bytes", 0x1000, 0x1000 + 155, 1, true},
      {"above_just_past_them", 0x1000, 0x1000 + 156, 1, false},
      {"below_empty_range", 0x1000, 0x0FFF, 0, false},
      // Near the top of the address space no end may wrap.
      {"above_near_the_top", 0xFFFFFFC0, 0xFFFFFFF0, 1, true},
      {"below_far_from_the_top", 0xFFFFFF00, 0x00000010, 0xFFFFFFF0, true},
      {"below_long_range_short_of_it", 0xFFFFFF00, 0x00000010, 0xFFFFFEF0, false},
  };
  for (const OverlapCase& c : cases) {
    EXPECT_EQ(RangesOverlap(reinterpret_cast<const void*>(c.destination), reinterpret_cast<const void*>(c.source),
                            c.length) != 0,
              c.overlap)
        << c.name;
  }
}

class StrCopyBoundedTest : public ::testing::Test {
 protected:
  static constexpr char kUntouched = '#';
  StrCopyBoundedTest() { std::memset(area, kUntouched, sizeof area); }
  char area[512];
};

TEST_F(StrCopyBoundedTest, CopiesUpTo155CharactersAndANul) {
  const std::string shortText = "status";
  EXPECT_EQ(StrCopyBounded(area, shortText.c_str()), EFI_SUCCESS);
  EXPECT_STREQ(area, "status");
  // The NUL takes index 6, so index 7 proves that the copy does not pad the rest of the
  // destination.
  EXPECT_EQ(area[7], kUntouched);

  const std::string longText(200, 'x');
  EXPECT_EQ(StrCopyBounded(area, longText.c_str()), EFI_SUCCESS);
  EXPECT_EQ(std::string(area), std::string(155, 'x'));
  // 155 characters fill indexes 0 to 154 and the NUL index 155, which makes 156 the first byte
  // outside the destination.
  EXPECT_EQ(area[156], kUntouched);
}

TEST_F(StrCopyBoundedTest, NullPointersAreRefused) {
  EXPECT_EQ(StrCopyBounded(nullptr, "a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCopyBounded(area, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(area[0], kUntouched);
}

TEST_F(StrCopyBoundedTest, OverlapIsRefusedWithNothingWritten) {
  // Offset 200 leaves room on both sides for sources that lie before the destination or start
  // right after its 156 bytes.
  char* destination = area + 200;
  struct Case {
    const char* name;
    char* source;
    size_t length;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"starts_inside_the_destination", destination + 100, 10, EFI_ACCESS_DENIED},
      {"starts_at_the_destination", destination, 10, EFI_ACCESS_DENIED},
      {"ends_past_the_destination_start", destination - 5, 10, EFI_ACCESS_DENIED},
      // Its NUL sits just before the destination: no shared byte.
      {"ends_right_before", destination - 11, 10, EFI_SUCCESS},
      {"starts_right_after", destination + 156, 10, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    std::memset(area, kUntouched, sizeof area);
    std::memset(c.source, 's', c.length);
    c.source[c.length] = '\0';
    // Taken after the source is in place, so the comparison below also catches a refused copy that
    // damaged the source.
    const std::string before(area, sizeof area);
    EXPECT_EQ(StrCopyBounded(destination, c.source), c.status) << c.name;
    if (c.status == EFI_ACCESS_DENIED) {
      EXPECT_EQ(std::string(area, sizeof area), before) << c.name;
    } else {
      EXPECT_EQ(std::string(destination), std::string(c.length, 's')) << c.name;
    }
  }
}

}  // namespace
