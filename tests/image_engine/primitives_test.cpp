// The processor primitives in image code: RDTSC, PAUSE, CLI, STI, PUSHFW
// and SIDT are carried out through the machine model (its TSC, its
// interrupt flag, its flags value, its IDT), each leaving its trace entry
// at its virtual time, whether the engine finds them by decoding the code
// chunks of the link map or by scanning the code's bytes. Bytes that only
// spell a primitive inside another instruction are no primitive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/image_engine/engine_rig.h"

namespace image_engine_test {
namespace {

using sim::Access;
using sim::AccessKind;

// Prices of the default machine (sim::Costs) and its 2 GHz TSC.
constexpr uint64_t kTscReadPs = 10'000;
constexpr uint64_t kPausePs = 20'000;
constexpr uint64_t kProcessorPs = 5'000;
// Three virtual seconds: the TSC then needs more than 32 bits.
constexpr uint64_t kLatePs = 3'000'000'000'000ull;
constexpr uint64_t kLateTsc = 6'000'000'000ull;  // 0x1'65A0'BC00
constexpr uint32_t kInterruptFlag = 0x200;

Access Entry(AccessKind kind, uint8_t width, uint64_t value, uint64_t count, uint64_t pauses, uint64_t firstPs,
             uint64_t lastPs) {
  return Access{kind, width, 0, value, count, pauses, firstPs, lastPs, true};
}

struct PrimitiveCase {
  const char* name;
  std::function<void(sim::Machine&)> setup;
  std::vector<Piece> code;
  uint64_t result;  // EDX:EAX, compared under the mask
  uint64_t mask;
  bool interruptsAfter;
  std::vector<Access> trace;
};

void PrintTo(const PrimitiveCase& c, std::ostream* os) { *os << c.name; }

void Late(sim::Machine& m) { m.AdvancePs(kLatePs); }
void InterruptsOff(sim::Machine& m) { m.SetInterruptsEnabled(false); }
void Nothing(sim::Machine&) {}

const PrimitiveCase kPrimitiveCases[] = {
    {"rdtsc_gives_the_model_tsc_in_edx_eax", Late,
     {0x0F, 0x31,  // rdtsc
      0xC3},
     kLateTsc, ~0ull, true,
     {Entry(AccessKind::Spin, 64, kLateTsc, 1, 0, kLatePs, kLatePs + kTscReadPs)}},
    {"rdtsc_twice_counts_the_price_of_one_read", Late,
     {0x0F, 0x31,  // rdtsc
      0x89, 0xC1,  // mov ecx, eax
      0x0F, 0x31,  // rdtsc
      0x29, 0xC8,  // sub eax, ecx
      0x31, 0xD2,  // xor edx, edx
      0xC3},
     20, ~0ull, true,  // 10 ns at 2 GHz
     {Entry(AccessKind::Spin, 64, kLateTsc + 20, 2, 0, kLatePs, kLatePs + 2 * kTscReadPs)}},
    {"pause_in_a_loop_is_one_spin", Nothing,
     {0xB9, Imm32(3),  // mov ecx, 3
      Label("again"),
      0xF3, 0x90,  // pause
      0x49,        // dec ecx
      Jnz8("again"),
      0x31, 0xC0,  // xor eax, eax
      0xC3},
     0, ~0ull, true,
     {Entry(AccessKind::Spin, 64, 0, 0, 3, 0, 3 * kPausePs)}},
    {"cli_clears_the_model_flag_and_the_guest_if", Nothing,
     {0xFA,  // cli
      0x9C,  // pushfd
      0x58,  // pop eax
      0xC3},
     0, kInterruptFlag, false,
     {Entry(AccessKind::IrqOff, 0, 0, 1, 0, kProcessorPs, kProcessorPs)}},
    {"sti_sets_the_model_flag_and_the_guest_if", InterruptsOff,
     {0xFB,  // sti
      0x9C,  // pushfd
      0x58,  // pop eax
      0xC3},
     kInterruptFlag, kInterruptFlag, true,
     {Entry(AccessKind::IrqOn, 0, 1, 1, 0, kProcessorPs, kProcessorPs)}},
    {"cli_then_sti_each_seen_by_pushfd", Nothing,
     {0xFA,  // cli
      0x9C,  // pushfd
      0x5A,  // pop edx
      0xFB,  // sti
      0x9C,  // pushfd
      0x58,  // pop eax
      0xC3},
     kInterruptFlag, uint64_t{kInterruptFlag} << 32 | kInterruptFlag, true,
     {Entry(AccessKind::IrqOff, 0, 0, 1, 0, kProcessorPs, kProcessorPs),
      Entry(AccessKind::IrqOn, 0, 1, 1, 0, 2 * kProcessorPs, 2 * kProcessorPs)}},
    {"guest_if_follows_the_model_on_entry", InterruptsOff,
     {0x9C,  // pushfd
      0x58,  // pop eax
      0xC3},
     0, kInterruptFlag, false, {}},
    // The guest's own flags after xor would be 0x0246 (ZF, PF, IF).
    {"pushfw_pushes_the_model_flags", Nothing,
     {0x31, 0xC0,  // xor eax, eax
      0x66, 0x9C,  // pushfw
      0x66, 0x58,  // pop ax
      0xC3},
     0x0202, 0xFFFFFFFF, true,
     {Entry(AccessKind::ReadFlags, 16, 0x0202, 1, 0, kProcessorPs, kProcessorPs)}},
    {"pushfw_with_interrupts_off", InterruptsOff,
     {0x31, 0xC0,  // xor eax, eax
      0x66, 0x9C,  // pushfw
      0x66, 0x58,  // pop ax
      0xC3},
     0x0002, 0xFFFFFFFF, false,
     {Entry(AccessKind::ReadFlags, 16, 0x0002, 1, 0, kProcessorPs, kProcessorPs)}},
    {"primitive_bytes_inside_immediates_are_no_primitives", Nothing,
     {0xB8, 0x0F, 0x31, 0xF3, 0x90,  // mov eax, 0x90F3310F: rdtsc, pause
      0xB9, 0xFA, 0xFB, 0x66, 0x9C,  // mov ecx, 0x9C66FBFA: cli, sti, pushfw
      0xBA, 0x00, 0x0F, 0x01, 0x0D,  // mov edx, 0x0D010F00: sidt [disp32]
      0xC3},
     0x90F3310F, 0xFFFFFFFF, true, {}},
};

class ImageEnginePrimitives : public ::testing::TestWithParam<std::tuple<PrimitiveCase, bool>> {
 protected:
  Rig rig;
};

TEST_P(ImageEnginePrimitives, CarriedOutThroughTheMachineModel) {
  const auto& [c, decoded] = GetParam();
  const uint32_t function = rig.module.Function("Primitive", c.code);
  rig.Load({.codeChunks = decoded});
  // After the engine started: it must take the model's state at each call.
  c.setup(rig.machine);
  EXPECT_EQ(rig.Call(function) & c.mask, c.result);
  EXPECT_EQ(rig.machine.InterruptsEnabled(), c.interruptsAfter);
  EXPECT_EQ(Rows(rig.machine.trace().Entries()), Rows(c.trace));
}

std::string CaseName(const PrimitiveCase& c, bool decoded) {
  return std::string(c.name) + (decoded ? "_decoded" : "_scanned");
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageEnginePrimitives,
                         ::testing::Combine(::testing::ValuesIn(kPrimitiveCases), ::testing::Bool()),
                         [](const auto& info) {
                           return CaseName(std::get<0>(info.param), std::get<1>(info.param));
                         });

// SIDT stores six bytes, the limit and the machine's IDT base, at its
// memory operand, whatever form the operand takes. Each row's code points
// its operand at `target`, eight bytes into a 24-byte buffer of 0xCC, and
// ends with mov eax, kGoOn: the engine must go on right after the SIDT.
constexpr uint32_t kGoOn = 0x600D600D;

struct SidtCase {
  const char* name;
  std::function<std::vector<Piece>(uint32_t target)> code;
};

void PrintTo(const SidtCase& c, std::ostream* os) { *os << c.name; }

const SidtCase kSidtCases[] = {
    {"esp",  // sidtl (%esp), as the binding writes it
     [](uint32_t t) -> std::vector<Piece> {
       return {0x89, 0xE7,          // mov edi, esp
               0xBC, Imm32(t),      // mov esp, target
               0x0F, 0x01, 0x0C, 0x24,  // sidt [esp]
               0x89, 0xFC};         // mov esp, edi
     }},
    {"esp_plus_4",  // sidtl 4(%esp), as the binding writes it
     [](uint32_t t) -> std::vector<Piece> {
       return {0x89, 0xE7,               // mov edi, esp
               0xBC, Imm32(t - 4),       // mov esp, target - 4
               0x0F, 0x01, 0x4C, 0x24, 0x04,  // sidt [esp+4]
               0x89, 0xFC};              // mov esp, edi
     }},
    {"eax",
     [](uint32_t t) -> std::vector<Piece> {
       return {0xB8, Imm32(t),  // mov eax, target
               0x0F, 0x01, 0x08};  // sidt [eax]
     }},
    {"ebx_plus_ecx_times_4_plus_disp8",
     [](uint32_t t) -> std::vector<Piece> {
       return {0xBB, Imm32(t - 12 - 8),  // mov ebx, target - 20
               0xB9, Imm32(3),           // mov ecx, 3
               0x0F, 0x01, 0x4C, 0x8B, 0x08};  // sidt [ebx+ecx*4+8]
     }},
    {"ebx_plus_ecx_times_4_minus_disp8",
     [](uint32_t t) -> std::vector<Piece> {
       return {0xBB, Imm32(t - 12 + 8),  // mov ebx, target - 4
               0xB9, Imm32(3),           // mov ecx, 3
               0x0F, 0x01, 0x4C, 0x8B, 0xF8};  // sidt [ebx+ecx*4-8]
     }},
    {"disp32",
     [](uint32_t t) -> std::vector<Piece> {
       return {0x0F, 0x01, 0x0D, Imm32(t)};  // sidt [target]
     }},
    {"ebp_plus_disp32",
     [](uint32_t t) -> std::vector<Piece> {
       return {0x55,                  // push ebp
               0xBD, Imm32(t - 0x100),  // mov ebp, target - 0x100
               0x0F, 0x01, 0x8D, Imm32(0x100),  // sidt [ebp+0x100]
               0x5D};                 // pop ebp
     }},
    {"ecx_times_4_plus_disp32_without_base",
     [](uint32_t t) -> std::vector<Piece> {
       return {0xB9, Imm32(2),  // mov ecx, 2
               0x0F, 0x01, 0x0C, 0x8D, Imm32(t - 8)};  // sidt [ecx*4+target-8]
     }},
    {"esi_plus_disp8",
     [](uint32_t t) -> std::vector<Piece> {
       return {0xBE, Imm32(t - 0x10),  // mov esi, target - 16
               0x0F, 0x01, 0x4E, 0x10};  // sidt [esi+16]
     }},
};

class ImageEngineSidt : public ::testing::TestWithParam<std::tuple<SidtCase, bool>> {
 protected:
  Rig rig;
};

TEST_P(ImageEngineSidt, StoresLimitAndIdtBaseAtTheOperand) {
  const auto& [c, decoded] = GetParam();
  uint8_t* buffer = reinterpret_cast<uint8_t*>(&rig.Scratch(16));
  std::memset(buffer, 0xCC, 24);
  std::vector<Piece> code = c.code(rig.ScratchAddress(16) + 8);
  code.insert(code.end(), {0xB8, Imm32(kGoOn), 0xC3});  // mov eax, kGoOn; ret
  const uint32_t function = rig.module.Function("StoreIdt", code);
  rig.Load({.codeChunks = decoded});

  EXPECT_EQ(static_cast<uint32_t>(rig.Call(function)), kGoOn);
  const uint32_t base = rig.machine.IdtAddress();
  std::array<uint8_t, 24> expected;
  expected.fill(0xCC);
  const uint8_t stored[6] = {0xFF, 0x07, static_cast<uint8_t>(base), static_cast<uint8_t>(base >> 8),
                             static_cast<uint8_t>(base >> 16), static_cast<uint8_t>(base >> 24)};
  std::memcpy(expected.data() + 8, stored, sizeof stored);
  EXPECT_THAT(std::vector<uint8_t>(buffer, buffer + 24), ::testing::ElementsAreArray(expected));
  EXPECT_EQ(Rows(rig.machine.trace().Entries()),
            Rows({Access{AccessKind::IdtBase, 32, 0, base, 1, 0, kProcessorPs, kProcessorPs, true}}));
}

INSTANTIATE_TEST_SUITE_P(Forms, ImageEngineSidt, ::testing::Combine(::testing::ValuesIn(kSidtCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_decoded" : "_scanned");
                         });

}  // namespace
}  // namespace image_engine_test
