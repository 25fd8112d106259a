// The compiler runtime helpers of the target images, built here with the
// same code and calling convention: 64-bit division and remainder (the
// same instructions as in the images: they are assembly), and the
// memset/memcpy that structure copies call.
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "tests/common/param_names.h"
#include "tests/runtime/division_cases.h"

namespace {

using namespace runtime_test;

class UnsignedDivision : public testing::TestWithParam<UnsignedCase> {};

TEST_P(UnsignedDivision, QuotientAndRemainder) {
  const UnsignedCase& c = GetParam();
  EXPECT_EQ(RuntimeDivU64(c.dividend, c.divisor), c.quotient);
  EXPECT_EQ(RuntimeRemU64(c.dividend, c.divisor), c.remainder);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsignedDivision, testing::ValuesIn(kUnsignedCases), param_names::PrintedName());

class SignedDivision : public testing::TestWithParam<SignedCase> {};

TEST_P(SignedDivision, QuotientAndRemainder) {
  const SignedCase& c = GetParam();
  EXPECT_EQ(RuntimeDivS64(c.dividend, c.divisor), c.quotient);
  EXPECT_EQ(RuntimeRemS64(c.dividend, c.divisor), c.remainder);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedDivision, testing::ValuesIn(kSignedCases), param_names::PrintedName());

// Operands drawn from a fixed seed, against the host's own 64-bit division
// (the host compiler's support library, not these helpers). Only the first
// few mismatches are shown.
constexpr int kRandomDivisions = 1000000;
constexpr int kMismatchesShown = 5;

TEST(RandomDivision, UnsignedAgreesWithTheHost) {
  RandomOperands operands;
  int mismatches = 0;
  for (int i = 0; i < kRandomDivisions; ++i) {
    const uint64_t dividend = operands.Next();
    const uint64_t divisor = operands.Next();
    if (divisor == 0) continue;
    const uint64_t quotient = RuntimeDivU64(dividend, divisor);
    const uint64_t remainder = RuntimeRemU64(dividend, divisor);
    if (quotient != dividend / divisor || remainder != dividend % divisor) {
      if (++mismatches <= kMismatchesShown) {
        ADD_FAILURE() << std::hex << "0x" << dividend << " / 0x" << divisor << ": 0x" << quotient << " rest 0x"
                      << remainder << ", the host says 0x" << dividend / divisor << " rest 0x"
                      << dividend % divisor;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(RandomDivision, SignedAgreesWithTheHost) {
  RandomOperands operands;
  int mismatches = 0;
  for (int i = 0; i < kRandomDivisions; ++i) {
    const int64_t dividend = operands.NextSigned();
    const int64_t divisor = operands.NextSigned();
    // The host's division is undefined for these two.
    if (divisor == 0 || (dividend == kS64Min && divisor == -1)) continue;
    const int64_t quotient = RuntimeDivS64(dividend, divisor);
    const int64_t remainder = RuntimeRemS64(dividend, divisor);
    if (quotient != dividend / divisor || remainder != dividend % divisor) {
      if (++mismatches <= kMismatchesShown) {
        ADD_FAILURE() << dividend << " / " << divisor << ": " << quotient << " rest " << remainder
                      << ", the host says " << dividend / divisor << " rest " << dividend % divisor;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The compiler calls the helpers with four pushes and expects them to take
// the 16 bytes off the stack themselves. Calling them exactly so, from
// assembly, shows that they return with the stack pointer where it was
// before the pushes and the result in EDX:EAX. (A plain cdecl definition
// would link as well and leave the stack 16 bytes lower.)
struct RawCall {
  uint32_t stack_before;
  uint32_t stack_after;
  uint64_t result;
};

RawCall CallCalleeClean(const void* helper, uint64_t dividend, uint64_t divisor) {
  const std::array<uint32_t, 4> args = {static_cast<uint32_t>(dividend), static_cast<uint32_t>(dividend >> 32),
                                        static_cast<uint32_t>(divisor), static_cast<uint32_t>(divisor >> 32)};
  const uint32_t* arg_words = args.data();
  uint32_t low = reinterpret_cast<uintptr_t>(helper);
  uint32_t high = 0;
  uint32_t before = 0;
  uint32_t after = 0;
  __asm__ __volatile__(
      "movl %%esp, %%esi\n\t"
      "pushl 12(%%ecx)\n\t"
      "pushl 8(%%ecx)\n\t"
      "pushl 4(%%ecx)\n\t"
      "pushl (%%ecx)\n\t"
      "call *%%eax\n\t"
      "movl %%esp, %%edi\n\t"
      // Put the stack pointer back in any case, so that a helper that left
      // its arguments behind fails the expectation instead of the frame.
      "movl %%esi, %%esp\n\t"
      : "+a"(low), "=d"(high), "=S"(before), "=D"(after), "+c"(arg_words)
      :
      : "memory", "cc");
  return {before, after, (static_cast<uint64_t>(high) << 32) | low};
}

struct CalleeCleanCase {
  const char* what;
  const void* helper;
  uint64_t dividend;
  uint64_t divisor;
  uint64_t result;
};

const CalleeCleanCase kCalleeCleanCases[] = {
    {"__aulldiv", reinterpret_cast<const void*>(&RuntimeDivU64), 0xFEDCBA9876543210, 0x12345, 0xE0004FA01C4D},
    {"__aullrem", reinterpret_cast<const void*>(&RuntimeRemU64), 0xFEDCBA9876543210, 0x12345, 0x10A4F},
    {"__alldiv", reinterpret_cast<const void*>(&RuntimeDivS64), static_cast<uint64_t>(-7), 2,
     static_cast<uint64_t>(-3)},
    {"__allrem", reinterpret_cast<const void*>(&RuntimeRemS64), static_cast<uint64_t>(-7), 2,
     static_cast<uint64_t>(-1)},
};

TEST(CalleeClean, EachHelperPopsItsSixteenBytesOfArguments) {
  for (const CalleeCleanCase& c : kCalleeCleanCases) {
    SCOPED_TRACE(c.what);
    const RawCall call = CallCalleeClean(c.helper, c.dividend, c.divisor);
    EXPECT_EQ(call.stack_after, call.stack_before);
    EXPECT_EQ(call.result, c.result);
  }
}

// memset and memcpy touch exactly the bytes asked for and return the
// destination.
constexpr uint8_t kGuard = 0xA5;

struct FillCase {
  const char* what;
  size_t offset;
  int value;
  size_t length;
  uint8_t stored;
};

constexpr FillCase kFillCases[] = {
    {"zeroing", 2, 0, 9, 0x00},
    {"only the low byte of the value is stored", 1, 0x1FF, 5, 0xFF},
    {"a value of 0x100 stores zero", 0, 0x100, 3, 0x00},
    {"length zero writes nothing", 4, 0x11, 0, 0x11},
    {"whole buffer", 0, 0x3C, 16, 0x3C},
};

TEST(RuntimeMemSet, FillsExactlyTheRangeAndReturnsTheDestination) {
  for (const FillCase& c : kFillCases) {
    SCOPED_TRACE(c.what);
    std::array<uint8_t, 16> buffer;
    buffer.fill(kGuard);
    EXPECT_EQ(RuntimeMemSet(buffer.data() + c.offset, c.value, c.length), buffer.data() + c.offset);
    for (size_t index = 0; index < buffer.size(); ++index) {
      const bool inside = index >= c.offset && index < c.offset + c.length;
      EXPECT_EQ(buffer[index], inside ? c.stored : kGuard) << "byte " << index;
    }
  }
}

struct CopyCase {
  const char* what;
  size_t offset;
  size_t length;
};

constexpr CopyCase kCopyCases[] = {
    {"one byte", 3, 1},
    {"unaligned odd length", 1, 11},
    {"length zero writes nothing", 5, 0},
    {"whole buffer", 0, 16},
};

TEST(RuntimeMemCopy, CopiesExactlyTheRangeAndReturnsTheDestination) {
  std::array<uint8_t, 16> source;
  for (size_t index = 0; index < source.size(); ++index) {
    source[index] = static_cast<uint8_t>(0x10 + index);
  }
  for (const CopyCase& c : kCopyCases) {
    SCOPED_TRACE(c.what);
    std::array<uint8_t, 16> buffer;
    buffer.fill(kGuard);
    EXPECT_EQ(RuntimeMemCopy(buffer.data() + c.offset, source.data(), c.length), buffer.data() + c.offset);
    for (size_t index = 0; index < buffer.size(); ++index) {
      const bool inside = index >= c.offset && index < c.offset + c.length;
      EXPECT_EQ(buffer[index], inside ? source[index - c.offset] : kGuard) << "byte " << index;
    }
  }
}

}  // namespace
