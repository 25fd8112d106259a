// Reading a fuzzer's input front to back, and reporting a broken invariant.
//
// Inputs are laid out field after field from the first byte, so that a
// seed can be written by hand and a mutation of one byte changes one
// field. An input that runs out reads as zeros from then on.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : bytes_(data, size) {}

  bool Empty() const { return at_ >= bytes_.size(); }
  size_t Left() const { return Empty() ? 0 : bytes_.size() - at_; }

  uint8_t U8() { return Empty() ? 0 : bytes_[at_++]; }
  uint16_t U16() {
    const uint16_t low = U8();
    return static_cast<uint16_t>(low | (U8() << 8));
  }
  uint32_t U32() {
    const uint32_t low = U16();
    return low | (uint32_t{U16()} << 16);
  }
  uint64_t U64() {
    const uint64_t low = U32();
    return low | (uint64_t{U32()} << 32);
  }
  bool Bit() { return (U8() & 1) != 0; }
  // A value in [0, bound); bound is at most 256.
  uint32_t Below(uint32_t bound) { return bound == 0 ? 0 : U8() % bound; }
  // Up to n bytes as they come (fewer when the input runs out).
  std::span<const uint8_t> Bytes(size_t n) {
    const size_t take = n < Left() ? n : Left();
    const std::span<const uint8_t> out = bytes_.subspan(at_, take);
    at_ += take;
    return out;
  }
  // Everything not read yet.
  std::span<const uint8_t> Rest() { return Bytes(Left()); }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

// Ends the run with a message: libFuzzer keeps the input as a crash.
[[noreturn]] inline void Broken(std::string_view target, const std::string& what) {
  std::fprintf(stderr, "\n%.*s: invariant broken: %s\n", static_cast<int>(target.size()), target.data(), what.c_str());
  std::abort();
}

// printf-style text (the toolchain's library has no std::format yet).
__attribute__((format(printf, 1, 2))) inline std::string Text(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

inline std::string Hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) out += Text("%02X", b);
  return out;
}

}  // namespace fuzz
