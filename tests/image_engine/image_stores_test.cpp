// Stores from image code into an image. Code and constants are flash: a
// store there is a finding and does not take. Module data keeps its stores
// (Stick, as in RAM) or loses them (Drop, as in flash), with a note either
// way. The instruction right after the store, and the host after the call,
// see what the hardware would hold. Stores into RAM are nobody's business.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/image_engine/engine_rig.h"

namespace sim {
// Printed by name in the cases' parameters, found by argument-dependent lookup.
inline void PrintTo(ModuleData data, std::ostream* os) { *os << ToString(data); }
}  // namespace sim

namespace image_engine_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using sim::ModuleData;

enum class Region : uint8_t { Code, Constants, Data, Ram };

struct StoreCase {
  const char* name;
  Region region;
  unsigned width;  // bytes: 1 or 4
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

const StoreCase kStoreCases[] = {
    {"code_dword", Region::Code, 4},
    {"code_byte", Region::Code, 1},
    {"constants_dword", Region::Constants, 4},
    {"module_data_byte", Region::Data, 1},  // like the series cache byte
    {"module_data_dword", Region::Data, 4},
    {"ram_dword", Region::Ram, 4},
};

// What the image holds before the store, and what the store writes.
constexpr uint32_t kVictimImmediate = 0x0C0DE001;
constexpr uint32_t kConstant = 0x5EED0001;
constexpr uint32_t kModuleData = 0x11223344;
constexpr uint32_t kRamWord = 0x0DDBA11F;
constexpr uint32_t kStored = 0xA5A5A5A5;
constexpr uint32_t kConstantRva = kRdataRva + 0x10;
constexpr uint32_t kModuleDataRva = kDataRva + 0x04;

uint32_t Mask(unsigned width) { return width == 4 ? 0xFFFFFFFF : 0xFF; }

using Param = std::tuple<StoreCase, ModuleData, bool /*measure*/>;

class ImageEngineStores : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    const auto& [c, data, measure] = GetParam();
    // A function that is never run by the store code: its immediate is the
    // code the store aims at.
    victim = rig.module.Function("Victim", {0xB8, Imm32(kVictimImmediate), 0xC3});  // mov eax, imm; ret
    rig.module.Put(kConstantRva, {Imm32(kConstant)});
    rig.module.Put(kModuleDataRva, {Imm32(kModuleData)});
    rig.Scratch(0) = kRamWord;
    uint32_t targetRva = 0;
    switch (c.region) {
      case Region::Code: targetRva = victim + 1, original = kVictimImmediate; break;
      case Region::Constants: targetRva = kConstantRva, original = kConstant; break;
      case Region::Data: targetRva = kModuleDataRva, original = kModuleData; break;
      case Region::Ram: original = kRamWord; break;
    }
    original &= Mask(c.width);
    const Piece target = c.region == Region::Ram ? Imm32(rig.ScratchAddress(0)) : At(targetRva);
    if (c.width == 4) {
      store = rig.module.Function("Store", {0xC7, 0x05, target, Imm32(kStored),  // mov dword [target], kStored
                                            0xA1, target,                         // mov eax, [target]
                                            0xC3});
    } else {
      store = rig.module.Function("Store", {0xC6, 0x05, target, 0xA5,       // mov byte [target], 0xA5
                                            0x0F, 0xB6, 0x05, target,       // movzx eax, byte [target]
                                            0xC3});
    }
    rig.Load({.data = data, .measure = measure});
    address = c.region == Region::Ram ? rig.ScratchAddress(0) : rig.Address(targetRva);
    rva = targetRva;
  }

  // The value the hardware holds after the store.
  uint32_t Expected() const {
    const auto& [c, data, measure] = GetParam();
    const bool takes = c.region == Region::Ram || (c.region == Region::Data && data == ModuleData::Stick);
    return takes ? kStored & Mask(c.width) : original;
  }
  uint32_t HeldNow() const {
    uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), 4);
    return value & Mask(std::get<0>(GetParam()).width);
  }
  std::string RvaText() const {
    char text[32];
    std::snprintf(text, sizeof text, "RVA 0x%X", rva);
    return text;
  }

  Rig rig;
  uint32_t victim = 0, store = 0;
  uint32_t original = 0, address = 0, rva = 0;
};

TEST_P(ImageEngineStores, ReportedAndHeldAsTheHardwareWouldAfterTheCall) {
  const auto& [c, data, measure] = GetParam();
  rig.Call(store);
  EXPECT_EQ(HeldNow(), Expected());
  switch (c.region) {
    case Region::Code:
    case Region::Constants:
      ASSERT_THAT(rig.engine->Findings(), ::testing::SizeIs(1));
      EXPECT_THAT(rig.engine->Findings()[0], HasSubstr("DKelInitPei"));
      EXPECT_THAT(rig.engine->Findings()[0], HasSubstr(RvaText()));
      EXPECT_THAT(rig.engine->Notes(), IsEmpty());
      break;
    case Region::Data:
      ASSERT_THAT(rig.engine->Notes(), ::testing::SizeIs(1));
      EXPECT_THAT(rig.engine->Notes()[0], HasSubstr("DKelInitPei"));
      EXPECT_THAT(rig.engine->Notes()[0], HasSubstr(RvaText()));
      EXPECT_THAT(rig.engine->Notes()[0], HasSubstr(data == ModuleData::Stick ? "kept" : "dropped"));
      EXPECT_THAT(rig.engine->Findings(), IsEmpty());
      break;
    case Region::Ram:
      EXPECT_THAT(rig.engine->Notes(), IsEmpty());
      EXPECT_THAT(rig.engine->Findings(), IsEmpty());
      break;
  }
  if (c.region == Region::Code) {
    EXPECT_EQ(static_cast<uint32_t>(rig.Call(victim)), kVictimImmediate) << "the code runs as shipped";
  }
}

TEST_P(ImageEngineStores, TheNextInstructionReadsWhatTheHardwareHolds) {
  EXPECT_EQ(static_cast<uint32_t>(rig.Call(store)), Expected());
}

std::string Name(const ::testing::TestParamInfo<Param>& info) {
  const auto& [c, data, measure] = info.param;
  return std::string(c.name) + "_" + sim::ToString(data) + (measure ? "_measured" : "");
}

// A store the hardware would not keep: into code or constants, or into
// module data that drops its stores.
bool Undone(const Param& p) {
  const auto& [c, data, measure] = p;
  return c.region == Region::Code || c.region == Region::Constants ||
         (c.region == Region::Data && data == ModuleData::Drop);
}

std::vector<Param> Params(bool measure, bool undone) {
  std::vector<Param> params;
  for (const StoreCase& c : kStoreCases) {
    for (ModuleData data : {ModuleData::Stick, ModuleData::Drop}) {
      const Param p{c, data, measure};
      if (measure || Undone(p) == undone) params.push_back(p);
    }
  }
  return params;
}

// Watching every instruction (measure), all rows.
INSTANTIATE_TEST_SUITE_P(Measured, ImageEngineStores, ::testing::ValuesIn(Params(true, false)), Name);
// Without measure, the stores that take.
INSTANTIATE_TEST_SUITE_P(Unmeasured, ImageEngineStores, ::testing::ValuesIn(Params(false, false)), Name);
// Without measure, a store into code, constants or dropping module data
// must not hold either: the next instruction, the host after the call and
// code that was stored into all see the bytes as they were.
INSTANTIATE_TEST_SUITE_P(UnmeasuredUndo, ImageEngineStores, ::testing::ValuesIn(Params(false, true)), Name);

}  // namespace
}  // namespace image_engine_test
