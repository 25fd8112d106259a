// Cases for the 64-bit division helpers, shared by the tests of the
// simulator build's copy (runtime_test) and of the copy linked into
// DKelInitPei.efi (image_division_test): edge values written out, and
// operands drawn from a fixed seed for a comparison with the host's own
// 64-bit division.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <random>

namespace runtime_test {

inline constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
inline constexpr int64_t kS64Max = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kS64Min = std::numeric_limits<int64_t>::min();

template <typename Integer>
struct DivisionCase {
  const char* what;
  Integer dividend;
  Integer divisor;
  Integer quotient;
  Integer remainder;
  friend void PrintTo(const DivisionCase& c, std::ostream* os) { *os << c.what; }
};
using UnsignedCase = DivisionCase<uint64_t>;
using SignedCase = DivisionCase<int64_t>;

inline constexpr UnsignedCase kUnsignedCases[] = {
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
    // A divisor with its top bit set: the partial remainder, shifted, passes
    // 2^64 and must still be reduced.
    {"largest by the top bit plus one", kU64Max, 0x8000000000000001, 1, 0x7FFFFFFFFFFFFFFE},
    {"largest by one less than itself", kU64Max, 0xFFFFFFFFFFFFFFFE, 1, 1},
    {"one less than the largest by the largest", 0xFFFFFFFFFFFFFFFE, kU64Max, 0, 0xFFFFFFFFFFFFFFFE},
    // Equal high words: the low words decide.
    {"same high word, low word above", 0x0000000500000004, 0x0000000500000003, 1, 1},
    {"same high word, low word below", 0x0000000500000003, 0x0000000500000004, 0, 0x0000000500000003},
    {"64-bit by 64-bit", 0x123456789ABCDEF0, 0x0FEDCBA987654321, 1, 0x02468ACF13579BCF},
    {"64-bit by 17 bits", 0xFEDCBA9876543210, 0x12345, 0xE0004FA01C4D, 0x10A4F},
    {"tick product by a million", 12500000000999999, 1000000, 12500000000, 999999},
    // The largest stall: the fallback rate (10^10 ticks per second) times
    // 65,535 ms, by a million.
    {"longest stall at the fallback rate", 655350000000000000, 1000000, 655350000000, 0},
    {"by zero: all ones, dividend left", 42, 0, kU64Max, 42},
    {"largest by zero", kU64Max, 0, kU64Max, kU64Max},
};

inline constexpr SignedCase kSignedCases[] = {
    {"both positive", 7, 2, 3, 1},
    {"negative dividend: truncates toward zero", -7, 2, -3, -1},
    {"negative divisor: remainder keeps the dividend's sign", 7, -2, -3, 1},
    {"both negative", -7, -2, 3, -1},
    {"zero by a negative", 0, -5, 0, 0},
    {"minus one by 2^32", -1, 0x100000000, 0, -1},
    {"minus one by one", -1, 1, -1, 0},
    {"negative 57 bits by a million", -0x123456789ABCDEF, 1000000, -81985529216, -486895},
    {"smallest by one", kS64Min, 1, kS64Min, 0},
    {"smallest by two", kS64Min, 2, kS64Min / 2, 0},
    {"smallest by the largest", kS64Min, kS64Max, -1, -1},
    {"largest by the smallest", kS64Max, kS64Min, 0, kS64Max},
    {"smallest by itself", kS64Min, kS64Min, 1, 0},
    {"smallest by minus one wraps", kS64Min, -1, kS64Min, 0},
    // By zero, the magnitudes divide as unsigned ones do (an all-ones
    // quotient, the dividend left), signed as for a non-negative divisor.
    {"by zero: quotient all ones, dividend left", 42, 0, -1, 42},
    {"negative by zero: quotient one, dividend left", -42, 0, 1, -42},
};

// Operands of every width: a random 64-bit value shifted right by a random
// count, so that small and large dividends, divisors and quotients all come
// up. The engine is fully specified by the standard, so the draws are the
// same on every host.
class RandomOperands {
 public:
  static constexpr uint64_t kSeed = 0x5EED0064D1F1DE;

  uint64_t Next() {
    const uint64_t bits = engine_();
    return bits >> (engine_() % 64);
  }
  int64_t NextSigned() {
    const uint64_t magnitude = Next();
    return static_cast<int64_t>((engine_() & 1) != 0 ? 0 - magnitude : magnitude);
  }

 private:
  std::mt19937_64 engine_{kSeed};
};

}  // namespace runtime_test
