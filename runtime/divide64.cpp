// 64-bit division helpers called by compiler-generated code on IA-32.
//
// They are written with 32-bit divisions, 64-bit shifts, compares and
// subtractions only: a 64-bit '/' or '%' here would call these very
// helpers again.
//
// Division by zero: the results are an all-ones quotient and the dividend
// as remainder (what the shift-and-subtract loop yields); no fault is
// raised. The signed quotient of INT64_MIN by -1 wraps to INT64_MIN.
#include "runtime/runtime.h"

namespace {

struct Division {
  uint64_t Quotient;
  uint64_t Remainder;
};

Division DivideUnsigned(uint64_t Dividend, uint64_t Divisor) {
  if (Divisor == 0) {
    return {~0ULL, Dividend};
  }
  // Both values fit in 32 bits: one DIV instruction does it.
  if ((Dividend >> 32) == 0 && (Divisor >> 32) == 0) {
    const uint32_t Low = static_cast<uint32_t>(Dividend);
    const uint32_t By = static_cast<uint32_t>(Divisor);
    return {Low / By, Low % By};
  }
  if (Divisor > Dividend) {
    return {0, Dividend};
  }
  // Restoring long division: line the divisor's top bit up with the
  // dividend's, then take one quotient bit per step downwards.
  const int Shift = __builtin_clzll(Divisor) - __builtin_clzll(Dividend);
  uint64_t Shifted = Divisor << Shift;
  uint64_t Remainder = Dividend;
  uint64_t Quotient = 0;
  for (int Bit = Shift; Bit >= 0; --Bit) {
    Quotient <<= 1;
    if (Remainder >= Shifted) {
      Remainder -= Shifted;
      Quotient |= 1;
    }
    Shifted >>= 1;
  }
  return {Quotient, Remainder};
}

// Magnitude of a signed value, computed in unsigned arithmetic so that
// INT64_MIN has one too (2^63).
uint64_t Magnitude(int64_t Value) {
  const uint64_t Bits = static_cast<uint64_t>(Value);
  return Value < 0 ? 0 - Bits : Bits;
}

int64_t WithSign(uint64_t MagnitudeValue, bool Negative) {
  return static_cast<int64_t>(Negative ? 0 - MagnitudeValue : MagnitudeValue);
}

}  // namespace

extern "C" {

uint64_t __attribute__((stdcall)) RuntimeDivU64(uint64_t Dividend, uint64_t Divisor) {
  return DivideUnsigned(Dividend, Divisor).Quotient;
}

uint64_t __attribute__((stdcall)) RuntimeRemU64(uint64_t Dividend, uint64_t Divisor) {
  return DivideUnsigned(Dividend, Divisor).Remainder;
}

// The quotient truncates toward zero: negative when exactly one operand is.
int64_t __attribute__((stdcall)) RuntimeDivS64(int64_t Dividend, int64_t Divisor) {
  const Division Result = DivideUnsigned(Magnitude(Dividend), Magnitude(Divisor));
  return WithSign(Result.Quotient, (Dividend < 0) != (Divisor < 0));
}

// The remainder takes the dividend's sign.
int64_t __attribute__((stdcall)) RuntimeRemS64(int64_t Dividend, int64_t Divisor) {
  const Division Result = DivideUnsigned(Magnitude(Dividend), Magnitude(Divisor));
  return WithSign(Result.Remainder, Dividend < 0);
}

}  // extern "C"
