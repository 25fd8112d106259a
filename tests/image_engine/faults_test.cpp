// Image code that the processor cannot go on from: a jump where there is
// no code, a load or store where nothing is mapped, an undefined
// instruction, a stack that overflows. The call from the host ends with an
// ImageEngineError that names the address, also when the fault happens in
// a call nested inside a call into the host; the test process lives on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pi/uefi_types.h"
#include "sim/code_runner.h"
#include "tests/image_engine/engine_rig.h"

namespace image_engine_test {
namespace {

using ::testing::HasSubstr;

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Nothing is mapped at these addresses, and no host code lies there.
constexpr uint32_t kNowhere = 0x00001000;
constexpr uint32_t kUnmappedLoad = 0x00002000;
constexpr uint32_t kUnmappedStore = 0x00003000;

struct FaultCase {
  const char* name;
  std::function<std::vector<Piece>(Rig&)> code;
  // The address the message must name, once the images are loaded.
  std::function<uint32_t(Rig&, uint32_t function)> address;
  // Where the faulting instruction lies in the function, for a message
  // that names it too.
  std::optional<uint32_t> at;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const FaultCase kFaultCases[] = {
    {"jump_to_neither_image_nor_host_code",
     [](Rig&) -> std::vector<Piece> {
       return {0xB8, Imm32(kNowhere),  // mov eax, nowhere
               0xFF, 0xE0};            // jmp eax
     },
     [](Rig&, uint32_t) { return kNowhere; }, std::nullopt},
    {"jump_into_ram_data",
     [](Rig& r) -> std::vector<Piece> {
       return {0xB8, Imm32(r.ScratchAddress(0)),  // mov eax, scratch
               0xFF, 0xE0};                       // jmp eax
     },
     [](Rig& r, uint32_t) { return r.ScratchAddress(0); }, std::nullopt},
    {"load_from_unmapped_memory",
     [](Rig&) -> std::vector<Piece> {
       return {0xA1, Imm32(kUnmappedLoad),  // mov eax, [unmapped]
               0xC3};
     },
     [](Rig&, uint32_t) { return kUnmappedLoad; }, 0},
    {"store_to_unmapped_memory",
     [](Rig&) -> std::vector<Piece> {
       return {0xA3, Imm32(kUnmappedStore),  // mov [unmapped], eax
               0xC3};
     },
     [](Rig&, uint32_t) { return kUnmappedStore; }, 0},
    {"undefined_instruction",
     [](Rig&) -> std::vector<Piece> {
       return {0x0F, 0x0B};  // ud2
     },
     [](Rig& r, uint32_t function) { return r.Address(function); }, 0},
    {"stack_overflow_by_recursion",
     [](Rig& r) -> std::vector<Piece> {
       // Each level notes its ESP; the call that overflows pushes its
       // return address right below the last one noted.
       return {Label("self"),
               0x89, 0x25, Imm32(r.ScratchAddress(0)),  // mov [s0], esp
               Call32("self")};
     },
     [](Rig& r, uint32_t) { return r.Scratch(0) - 4; }, 6},
};

class ImageEngineFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  Rig rig;
};

TEST_P(ImageEngineFaults, CallEndsWithAnErrorNamingTheAddress) {
  const FaultCase& c = GetParam();
  const uint32_t function = rig.module.Function("Faulty", c.code(rig));
  rig.Load();
  try {
    rig.Call(function);
    ADD_FAILURE() << "the call returned";
  } catch (const sim::ImageEngineError& e) {
    EXPECT_THAT(e.what(), HasSubstr(Hex(c.address(rig, function))));
    if (c.at) {
      EXPECT_THAT(e.what(), HasSubstr(Hex(rig.Address(function) + *c.at))) << "the instruction";
    }
  }
  EXPECT_THAT(rig.engine->Findings(), ::testing::IsEmpty()) << "nothing landed in the images";
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageEngineFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A fault in image code that the host called from inside a call into the
// host: the outermost call from the host ends with the error.
uint32_t gFaulty = 0;

uint32_t EFIAPI HostCallsFaulty() {
  auto* faulty = reinterpret_cast<uint32_t(EFIAPI*)()>(static_cast<uintptr_t>(gFaulty));
  return sim::CallModule(sim::Machine::Current(), faulty);
}

TEST(ImageEngineNestedFault, OutermostCallEndsWithTheInnerError) {
  Rig rig;
  const uint32_t outer = rig.module.Function("Outer", {
                                                          0x6A, 0x00, 0x6A, 0x00, 0x6A, 0x00,  // push 0 three times
                                                          0xB8, Host(HostCallsFaulty),  // mov eax, HostCallsFaulty
                                                          0xFF, 0xD0,                   // call eax
                                                          0x83, 0xC4, 0x0C,             // add esp, 12
                                                          0xC3,
                                                      });
  const uint32_t faulty = rig.module.Function("Faulty", {
                                                            0xA1, Imm32(kUnmappedLoad),  // mov eax, [unmapped]
                                                            0xC3,
                                                        });
  rig.Load();
  gFaulty = rig.Address(faulty);
  EXPECT_THROW(
      {
        try {
          rig.Call(outer, {0});
        } catch (const sim::ImageEngineError& e) {
          EXPECT_THAT(e.what(), HasSubstr(Hex(kUnmappedLoad)));
          throw;
        }
      },
      sim::ImageEngineError);
}

// image -> host -> image -> host ... without end: the engine's limit on
// nesting must end it with an error for the outermost caller.
uint32_t gRecurse = 0;

uint32_t EFIAPI HostRecurses(uint32_t depth) {
  auto* recurse = reinterpret_cast<uint32_t(EFIAPI*)(uint32_t)>(static_cast<uintptr_t>(gRecurse));
  return sim::CallModule(sim::Machine::Current(), recurse, depth + 1);
}

// The limit on nesting is an ImageEngineError thrown by ImageEngine::Call,
// which here runs inside a host function called from the engine's fetch
// hook, inside the emulation loop. An exception cannot unwind through the
// emulator's frames; the engine carries it out of the loop and throws it
// again at the outermost call.
TEST(ImageEngineNestedFault, EndlessNestingEndsWithAnError) {
  Rig rig;
  const uint32_t recurse = rig.module.Function("Recurse", {
                                                              0xFF, 0x74, 0x24, 0x04,  // push dword [esp+4]
                                                              0xB8, Host(HostRecurses),  // mov eax, HostRecurses
                                                              0xFF, 0xD0,              // call eax
                                                              0x83, 0xC4, 0x04,        // add esp, 4
                                                              0xC3,
                                                          });
  rig.Load();
  gRecurse = rig.Address(recurse);
  EXPECT_THROW(rig.Call(recurse, {0}), sim::ImageEngineError);
}

// image -> host -> image -> ... to a given number of calls from the host
// into the image, each level one deeper; the innermost returns its depth
// through every level.
uint32_t gNest = 0;
uint32_t gLevels = 0;

uint32_t EFIAPI HostNestsDeeper(uint32_t depth) {
  if (depth + 1 >= gLevels) return depth;
  auto* nest = reinterpret_cast<uint32_t(EFIAPI*)(uint32_t)>(static_cast<uintptr_t>(gNest));
  return sim::CallModule(sim::Machine::Current(), nest, depth + 1);
}

struct NestingCase {
  uint32_t levels;
  bool mayRefuse;  // an ImageEngineError instead of the result is right too
};

void PrintTo(const NestingCase& c, std::ostream* os) { *os << c.levels << " levels"; }

class ImageEngineDeepNesting : public ::testing::TestWithParam<NestingCase> {};

TEST_P(ImageEngineDeepNesting, EndsWithTheResultThroughEveryLevel) {
  const NestingCase& c = GetParam();
  Rig rig;
  const uint32_t nest = rig.module.Function("Nest", {
                                                        0xFF, 0x74, 0x24, 0x04,       // push dword [esp+4]
                                                        0xB8, Host(HostNestsDeeper),  // mov eax, HostNestsDeeper
                                                        0xFF, 0xD0,                   // call eax
                                                        0x83, 0xC4, 0x04,             // add esp, 4
                                                        0xC3,
                                                    });
  rig.Load();
  gNest = rig.Address(nest);
  gLevels = c.levels;
  try {
    EXPECT_EQ(static_cast<uint32_t>(rig.Call(nest, {0})), c.levels - 1);
  } catch (const sim::ImageEngineError& e) {
    if (!c.mayRefuse) throw;
    EXPECT_THAT(e.what(), HasSubstr("nest"));
  }
}

std::string LevelsName(const ::testing::TestParamInfo<NestingCase>& info) {
  return std::to_string(info.param.levels);
}

INSTANTIATE_TEST_SUITE_P(Levels, ImageEngineDeepNesting,
                         // Boots nest a few levels; deeper than 16 the engine may refuse. The
                         // emulator runs at most 64 nested emulations, so past that a level
                         // must be refused with an error, never left to crash the process.
                         ::testing::Values(NestingCase{2, false}, NestingCase{16, false}, NestingCase{32, true},
                                           NestingCase{63, true}, NestingCase{64, true}),
                         LevelsName);

}  // namespace
}  // namespace image_engine_test
