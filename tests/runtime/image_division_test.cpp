// The 64-bit division helper as DKelInitPei.efi ships it: __aulldiv, the
// one helper the module code calls (StallMicroseconds divides a 64-bit
// tick product by a million), run from the image's own bytes on the image
// engine's emulated processor, with the edge values and the fixed-seed
// draws that runtime_test gives the simulator build's copy. The image's
// bytes are also compared with that copy's, so that the simulator build's
// tests (the other helpers, the callee-clean return) cover what ships.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/runtime.h"
#include "sim/image/image_engine.h"
#include "sim/machine.h"
#include "tests/boot/engine_choice.h"
#include "tests/runtime/division_cases.h"

namespace runtime_test {
namespace {

class ImageDivision : public testing::Test {
 protected:
  void SetUp() override {
    boot::RequireEngine(sim::Engine::Image);
    if (IsSkipped() || HasFatalFailure()) return;
    engine_ = std::make_unique<sim::ImageEngine>(machine_, sim::DefaultImageDir(), sim::ModuleData::Stick);
    // The link map names it "__aulldiv"; the engine drops the leading
    // underscore of C names.
    helper_ = engine_->Module().AddressOf("_aulldiv");
    ASSERT_NE(helper_, 0u) << "DKelInitPei.efi has no __aulldiv";
  }

  // A call as the compiler makes it: dividend, then divisor, as 32-bit
  // words, low word first; the quotient comes back in EDX:EAX.
  uint64_t Divide(uint64_t dividend, uint64_t divisor) {
    const uint32_t args[] = {static_cast<uint32_t>(dividend), static_cast<uint32_t>(dividend >> 32),
                             static_cast<uint32_t>(divisor), static_cast<uint32_t>(divisor >> 32)};
    return engine_->Call(helper_, args);
  }

  sim::Machine machine_;
  std::unique_ptr<sim::ImageEngine> engine_;
  uint32_t helper_ = 0;
};

TEST_F(ImageDivision, EdgeValues) {
  for (const UnsignedCase& c : kUnsignedCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Divide(c.dividend, c.divisor), c.quotient);
  }
}

// Fewer draws than runtime_test makes: each one is a run of the emulator.
TEST_F(ImageDivision, AgreesWithTheHostOnRandomOperands) {
  constexpr int kDivisions = 100000;
  constexpr int kMismatchesShown = 5;
  RandomOperands operands;
  int mismatches = 0;
  for (int i = 0; i < kDivisions; ++i) {
    const uint64_t dividend = operands.Next();
    const uint64_t divisor = operands.Next();
    if (divisor == 0) continue;
    const uint64_t quotient = Divide(dividend, divisor);
    if (quotient != dividend / divisor && ++mismatches <= kMismatchesShown) {
      ADD_FAILURE() << std::hex << "0x" << dividend << " / 0x" << divisor << ": 0x" << quotient
                    << ", the host says 0x" << dividend / divisor;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The helper's code chunk in the image holds the very bytes of the
// simulator build's __aulldiv (the code has no relocations, so nothing in
// it depends on where it lies).
TEST_F(ImageDivision, ImageHoldsTheCodeTheSimulatorBuildTests) {
  uint32_t size = 0;
  for (const auto& [begin, end] : engine_->Module().codeChunks) {
    if (begin == helper_) size = end - begin;
  }
  ASSERT_NE(size, 0u) << "no code chunk starts at __aulldiv in DKelInitPei.lldmap";
  std::vector<uint8_t> shipped(size), tested(size);
  std::memcpy(shipped.data(), reinterpret_cast<const void*>(static_cast<uintptr_t>(helper_)), size);
  std::memcpy(tested.data(), reinterpret_cast<const void*>(&RuntimeDivU64), size);
  EXPECT_EQ(shipped, tested) << "the images' __aulldiv is not the code runtime_test runs";
}

}  // namespace
}  // namespace runtime_test
