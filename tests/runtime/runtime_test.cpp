// The compiler runtime helpers of the target images, built here with the
// same code and calling convention: 64-bit division and remainder, and the
// memset/memcpy that structure copies call.
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// Test names from each row's description.
template <typename Case>
std::string RowName(const testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* c = info.param.what; *c != 0; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
}

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr int64_t kS64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kS64Min = std::numeric_limits<int64_t>::min();

template <typename Integer>
struct DivisionCase {
  const char* what;
  Integer dividend;
  Integer divisor;
  Integer quotient;
  Integer remainder;
};
using UnsignedCase = DivisionCase<uint64_t>;
using SignedCase = DivisionCase<int64_t>;

constexpr UnsignedCase kUnsignedCases[] = {
    {"zero dividend", 0, 1, 0, 0},
    {"zero by the largest divisor", 0, kU64Max, 0, 0},
    {"equal values", 7, 7, 1, 0},
    {"divisor above dividend", 5, 7, 0, 5},
    {"both in 32 bits", 0xFFFFFFFF, 0x10, 0x0FFFFFFF, 0xF},
    {"largest by one", kU64Max, 1, kU64Max, 0},
    {"largest by itself", kU64Max, kU64Max, 1, 0},
    {"largest by two", kU64Max, 2, 0x7FFFFFFFFFFFFFFF, 1},
    {"largest by 2^32 - 1", kU64Max, 0xFFFFFFFF, 0x100000001, 0},
    {"largest by 2^32", kU64Max, 0x100000000, 0xFFFFFFFF, 0xFFFFFFFF},
    {"2^32 by three", 0x100000000, 3, 0x55555555, 1},
    {"64-bit divisor just above dividend", 0x100000000, 0x100000001, 0, 0x100000000},
    {"top bit set on both", 0x8000000000000000, 0x8000000000000001, 0, 0x8000000000000000},
    {"largest by the top bit", kU64Max, 0x8000000000000000, 1, 0x7FFFFFFFFFFFFFFF},
    {"64-bit by 64-bit", 0x123456789ABCDEF0, 0x0FEDCBA987654321, 1, 0x02468ACF13579BCF},
    {"64-bit by 17 bits", 0xFEDCBA9876543210, 0x12345, 0xE0004FA01C4D, 0x10A4F},
    {"tick product by a million", 12500000000999999, 1000000, 12500000000, 999999},
    {"by zero: all ones, dividend left", 42, 0, kU64Max, 42},
};

class UnsignedDivision : public testing::TestWithParam<UnsignedCase> {};

TEST_P(UnsignedDivision, QuotientAndRemainder) {
  const UnsignedCase& c = GetParam();
  EXPECT_EQ(RuntimeDivU64(c.dividend, c.divisor), c.quotient);
  EXPECT_EQ(RuntimeRemU64(c.dividend, c.divisor), c.remainder);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsignedDivision, testing::ValuesIn(kUnsignedCases), RowName<UnsignedCase>);

constexpr SignedCase kSignedCases[] = {
    {"both positive", 7, 2, 3, 1},
    {"negative dividend: truncates toward zero", -7, 2, -3, -1},
    {"negative divisor: remainder keeps the dividend's sign", 7, -2, -3, 1},
    {"both negative", -7, -2, 3, -1},
    {"zero by a negative", 0, -5, 0, 0},
    {"minus one by 2^32", -1, 0x100000000, 0, -1},
    {"negative 57 bits by a million", -0x123456789ABCDEF, 1000000, -81985529216, -486895},
    {"smallest by one", kS64Min, 1, kS64Min, 0},
    {"smallest by the largest", kS64Min, kS64Max, -1, -1},
    {"largest by the smallest", kS64Max, kS64Min, 0, kS64Max},
    {"smallest by minus one wraps", kS64Min, -1, kS64Min, 0},
};

class SignedDivision : public testing::TestWithParam<SignedCase> {};

TEST_P(SignedDivision, QuotientAndRemainder) {
  const SignedCase& c = GetParam();
  EXPECT_EQ(RuntimeDivS64(c.dividend, c.divisor), c.quotient);
  EXPECT_EQ(RuntimeRemS64(c.dividend, c.divisor), c.remainder);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedDivision, testing::ValuesIn(kSignedCases), RowName<SignedCase>);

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
