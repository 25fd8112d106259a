// Calls between the images and the host: a call from image code to a host
// function takes its cdecl arguments from the emulated stack and returns
// EAX (EDX:EAX) to the image, which goes on at its return address; the
// host calls back into an image from inside such a call, and each level
// finds its stack and callee-saved registers as it left them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "pi/uefi_types.h"
#include "sim/code_runner.h"
#include "tests/image_engine/engine_rig.h"

namespace image_engine_test {
namespace {

using Words = std::vector<uint32_t>;

// The arguments of every call into the host functions below, in order.
std::vector<Words> gHostCalls;

uint32_t EFIAPI HostDigits(uint32_t a, uint32_t b, uint32_t c) {
  gHostCalls.push_back({a, b, c});
  return a * 100 + b * 10 + c;
}

uint32_t EFIAPI HostEight(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6,
                          uint32_t a7) {
  gHostCalls.push_back({a0, a1, a2, a3, a4, a5, a6, a7});
  return 0x00008888;
}

uint32_t EFIAPI HostNoArguments() {
  gHostCalls.push_back({});
  return 0x0A0A0A0A;
}

uint64_t EFIAPI HostWide(uint32_t low, uint32_t high) {
  gHostCalls.push_back({low, high});
  return static_cast<uint64_t>(high) << 32 | low;
}

// Like a service that fills an output parameter: the pointer is into the
// emulated stack, which the host sees at the same address.
uint32_t EFIAPI HostStoreThrough(uint32_t* out, uint32_t value) {
  gHostCalls.push_back({value});
  *out = value;
  return 0;
}

struct HostCallCase {
  const char* name;
  // Builds the image function the host calls; returns its RVA.
  std::function<uint32_t(Rig&)> build;
  Words args;  // of the host's call into the image
  uint64_t result;  // EAX the image returns, or EDX:EAX for a wide row
  bool wide;
  std::vector<Words> hostCalls;
};

void PrintTo(const HostCallCase& c, std::ostream* os) { *os << c.name; }

class ImageEngineHostCalls : public ::testing::TestWithParam<HostCallCase> {
 protected:
  void SetUp() override { gHostCalls.clear(); }
  Rig rig;
};

TEST_P(ImageEngineHostCalls, ArgumentsFromTheStackResultInEaxEdx) {
  const HostCallCase& c = GetParam();
  const uint32_t function = c.build(rig);
  rig.Load();
  const uint64_t result = rig.Call(function, c.args);
  EXPECT_EQ(c.wide ? result : static_cast<uint32_t>(result), c.result);
  EXPECT_EQ(gHostCalls, c.hostCalls);
  EXPECT_THAT(rig.engine->Findings(), ::testing::IsEmpty());
}

const HostCallCase kHostCallCases[] = {
    {"three_arguments_in_cdecl_order",
     [](Rig& r) {
       return r.module.Function("Digits", {
                                              0x6A, 0x03,                 // push 3
                                              0x6A, 0x02,                 // push 2
                                              0x6A, 0x01,                 // push 1
                                              0xB8, Host(HostDigits),     // mov eax, HostDigits
                                              0xFF, 0xD0,                 // call eax
                                              0x83, 0xC4, 0x0C,           // add esp, 12
                                              0x05, Imm32(0x00010000),    // add eax, 0x10000
                                              0xC3,                       // ret
                                          });
     },
     {}, 0x00010000 + 123, false, {{1, 2, 3}}},
    {"eight_arguments",
     [](Rig& r) {
       return r.module.Function("Eight", {
                                             0x6A, 0x08, 0x6A, 0x07, 0x6A, 0x06, 0x6A, 0x05,  // push 8 .. 5
                                             0x6A, 0x04, 0x6A, 0x03, 0x6A, 0x02, 0x6A, 0x01,  // push 4 .. 1
                                             0xB8, Host(HostEight),  // mov eax, HostEight
                                             0xFF, 0xD0,             // call eax
                                             0x83, 0xC4, 0x20,       // add esp, 32
                                             0xC3,                   // ret
                                         });
     },
     {}, 0x00008888, false, {{1, 2, 3, 4, 5, 6, 7, 8}}},
    {"arguments_passed_on_from_the_host",
     [](Rig& r) {
       return r.module.Function("PassOn", {
                                              0xFF, 0x74, 0x24, 0x0C,  // push dword [esp+12]: c
                                              0xFF, 0x74, 0x24, 0x0C,  // push dword [esp+12]: b
                                              0xFF, 0x74, 0x24, 0x0C,  // push dword [esp+12]: a
                                              0xB8, Host(HostDigits),  // mov eax, HostDigits
                                              0xFF, 0xD0,              // call eax
                                              0x83, 0xC4, 0x0C,        // add esp, 12
                                              0xC3,                    // ret
                                          });
     },
     {7, 8, 9}, 789, false, {{7, 8, 9}}},
    {"wide_result_in_edx_eax",
     [](Rig& r) {
       return r.module.Function("Wide", {
                                            0xFF, 0x74, 0x24, 0x08,  // push dword [esp+8]: high
                                            0xFF, 0x74, 0x24, 0x08,  // push dword [esp+8]: low
                                            0xB8, Host(HostWide),    // mov eax, HostWide
                                            0xFF, 0xD0,              // call eax
                                            0x83, 0xC4, 0x08,        // add esp, 8
                                            0x92,                    // xchg eax, edx
                                            0xC3,                    // ret
                                        });
     },
     {0x55667788, 0x11223344}, 0x5566778811223344ull, true, {{0x55667788, 0x11223344}}},
    {"host_writes_through_a_pointer_into_the_stack",
     [](Rig& r) {
       return r.module.Function("Output", {
                                              0x6A, 0x00,               // push 0: the output word
                                              0x68, Imm32(0x00C0FFEE),  // push value
                                              0x8D, 0x44, 0x24, 0x04,   // lea eax, [esp+4]
                                              0x50,                     // push eax
                                              0xB8, Host(HostStoreThrough),  // mov eax, HostStoreThrough
                                              0xFF, 0xD0,               // call eax
                                              0x83, 0xC4, 0x08,         // add esp, 8
                                              0x58,                     // pop eax: the output word
                                              0xC3,                     // ret
                                          });
     },
     {}, 0x00C0FFEE, false, {{0x00C0FFEE}}},
    {"execution_goes_on_after_each_call",
     [](Rig& r) {
       return r.module.Function("Twice", {
                                             0x6A, 0x04, 0x6A, 0x05, 0x6A, 0x06,  // push 4, 5, 6
                                             0xB8, Host(HostDigits),              // mov eax, HostDigits
                                             0xFF, 0xD0,                          // call eax: 654
                                             0x83, 0xC4, 0x0C,                    // add esp, 12
                                             0x50, 0x50, 0x50,                    // push eax three times
                                             0xB8, Host(HostDigits),              // mov eax, HostDigits
                                             0xFF, 0xD0,                          // call eax
                                             0x83, 0xC4, 0x0C,                    // add esp, 12
                                             0xC3,                                // ret
                                         });
     },
     {}, 654 * 111, false, {{6, 5, 4}, {654, 654, 654}}},
    {"call_through_a_table_the_host_passes",
     [](Rig& r) {
       // Like a service called through the PEI Services table.
       r.Scratch(2) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(HostDigits));
       return r.module.Function("Table", {
                                             0xB8, Imm32(r.ScratchAddress(0)),  // mov eax, the table
                                             0x6A, 0x01, 0x6A, 0x02, 0x6A, 0x03,  // push 1, 2, 3
                                             0xFF, 0x50, 0x08,        // call [eax+8]
                                             0x83, 0xC4, 0x0C,        // add esp, 12
                                             0xC3,                    // ret
                                         });
     },
     {}, 321, false, {{3, 2, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImageEngineHostCalls, ::testing::ValuesIn(kHostCallCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A call from the host into an image without arguments starts just below
// the top of the emulated stack; a call from there into the host pushes
// fewer words than the eight a host function may read, and must still
// reach the host with the words it did push.
const HostCallCase kTopOfStackCases[] = {
    {"no_arguments_either_way",
     [](Rig& r) {
       return r.module.Function("NoArguments", {
                                                   0xB8, Host(HostNoArguments),  // mov eax, HostNoArguments
                                                   0xFF, 0xD0,                   // call eax
                                                   0xC3,                         // ret
                                               });
     },
     {}, 0x0A0A0A0A, false, {{}}},
    {"two_arguments_from_a_call_without_any",
     [](Rig& r) {
       return r.module.Function("Wide", {
                                            0x68, Imm32(0x11223344),  // push high
                                            0x68, Imm32(0x55667788),  // push low
                                            0xB8, Host(HostWide),     // mov eax, HostWide
                                            0xFF, 0xD0,               // call eax
                                            0x83, 0xC4, 0x08,         // add esp, 8
                                            0xC3,                     // ret
                                        });
     },
     {}, 0x1122334455667788ull, true, {{0x55667788, 0x11223344}}},
};

INSTANTIATE_TEST_SUITE_P(TopOfTheStack, ImageEngineHostCalls, ::testing::ValuesIn(kTopOfStackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// host -> Outer (image) -> HostMiddle -> Inner (image) -> HostLeaf: each
// image function notes ESP before and after its call into the host, and
// Outer also the callee-saved registers it set before the call, into the
// scratch area.
uint32_t gInner = 0;  // absolute address of Inner, for HostMiddle

uint32_t EFIAPI HostMiddle(uint32_t x) {
  auto* inner = reinterpret_cast<uint32_t(EFIAPI*)(uint32_t)>(static_cast<uintptr_t>(gInner));
  return sim::CallModule(sim::Machine::Current(), inner, x * 2) + 100;
}

uint32_t EFIAPI HostLeaf(uint32_t y) { return y * 7; }

class ImageEngineNestedCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    outer = rig.module.Function("Outer", {
                                             0x53, 0x56, 0x57, 0x55,                   // push ebx, esi, edi, ebp
                                             0x89, 0x25, Imm32(rig.ScratchAddress(0)),  // mov [s0], esp
                                             0xBB, Imm32(0xB0B0B0B0),                 // mov ebx, marker
                                             0xBE, Imm32(0x51515151),                 // mov esi, marker
                                             0xBF, Imm32(0xD1D1D1D1),                 // mov edi, marker
                                             0xBD, Imm32(0xE0E0E0E0),                 // mov ebp, marker
                                             0xFF, 0x74, 0x24, 0x14,                  // push dword [esp+20]: x
                                             0xB8, Host(HostMiddle),                  // mov eax, HostMiddle
                                             0xFF, 0xD0,                              // call eax
                                             0x83, 0xC4, 0x04,                        // add esp, 4
                                             0x89, 0x25, Imm32(rig.ScratchAddress(1)),  // mov [s1], esp
                                             0x89, 0x1D, Imm32(rig.ScratchAddress(2)),  // mov [s2], ebx
                                             0x89, 0x35, Imm32(rig.ScratchAddress(3)),  // mov [s3], esi
                                             0x89, 0x3D, Imm32(rig.ScratchAddress(4)),  // mov [s4], edi
                                             0x89, 0x2D, Imm32(rig.ScratchAddress(5)),  // mov [s5], ebp
                                             0x40,                                    // inc eax
                                             0x5D, 0x5F, 0x5E, 0x5B,                  // pop ebp, edi, esi, ebx
                                             0xC3,                                    // ret
                                         });
    inner = rig.module.Function("Inner", {
                                             0x89, 0x25, Imm32(rig.ScratchAddress(6)),  // mov [s6], esp
                                             0xFF, 0x74, 0x24, 0x04,                  // push dword [esp+4]: y
                                             0xB8, Host(HostLeaf),                    // mov eax, HostLeaf
                                             0xFF, 0xD0,                              // call eax
                                             0x83, 0xC4, 0x04,                        // add esp, 4
                                             0x89, 0x25, Imm32(rig.ScratchAddress(7)),  // mov [s7], esp
                                             0x83, 0xC0, 0x03,                        // add eax, 3
                                             0xC3,                                    // ret
                                         });
    rig.Load();
    gInner = rig.Address(inner);
  }
  Rig rig;
  uint32_t outer = 0, inner = 0;
};

TEST_F(ImageEngineNestedCalls, EachLevelGetsItsResultAndItsStackBack) {
  // HostLeaf(5 * 2) = 70, Inner 73, HostMiddle 173, Outer 174.
  EXPECT_EQ(static_cast<uint32_t>(rig.Call(outer, {5})), 174u);
  EXPECT_EQ(rig.Scratch(1), rig.Scratch(0)) << "Outer's ESP after its call into the host";
  EXPECT_EQ(rig.Scratch(7), rig.Scratch(6)) << "Inner's ESP after its call into the host";
  EXPECT_LT(rig.Scratch(6), rig.Scratch(0)) << "the nested call runs below the interrupted frame";
  EXPECT_EQ(rig.Scratch(2), 0xB0B0B0B0u) << "EBX";
  EXPECT_EQ(rig.Scratch(3), 0x51515151u) << "ESI";
  EXPECT_EQ(rig.Scratch(4), 0xD1D1D1D1u) << "EDI";
  EXPECT_EQ(rig.Scratch(5), 0xE0E0E0E0u) << "EBP";
}

TEST_F(ImageEngineNestedCalls, TheNextCallFromTheHostStartsOnTheSameStack) {
  EXPECT_EQ(static_cast<uint32_t>(rig.Call(outer, {5})), 174u);
  const uint32_t firstEsp = rig.Scratch(0), firstInnerEsp = rig.Scratch(6);
  rig.Scratch(0) = rig.Scratch(6) = 0;
  // HostLeaf(6 * 2) = 84, Inner 87, HostMiddle 187, Outer 188.
  EXPECT_EQ(static_cast<uint32_t>(rig.Call(outer, {6})), 188u);
  EXPECT_EQ(rig.Scratch(0), firstEsp);
  EXPECT_EQ(rig.Scratch(6), firstInnerEsp);
}

}  // namespace
}  // namespace image_engine_test
