// The images' busy-wait loops, run on the host (sim/image/wait_loops.h):
// a loop the host runs must leave the boot exactly as the emulator running
// every pass does (the registers and flags at the exit, the stores, the
// trace row by row, virtual time), at each of its exits and boundaries and
// with whichever registers the compiler chose; what the host must not do
// itself (a status word outside the device windows, a store outside plain
// memory) stays with the emulator. The shipped DKelInitPei holds exactly
// the three loops, in the functions its link map names, and bytes that
// differ from a shape in any way that matters are no loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/image/image_engine.h"
#include "sim/image/instruction_decoding.h"
#include "sim/image/wait_loops.h"
#include "tests/boot/engine_choice.h"
#include "tests/image_engine/engine_rig.h"

namespace image_engine_test {
namespace {

using Shape = sim::WaitLoop::Shape;

// General registers by their ModRM number.
enum Reg : uint8_t { kEax, kEcx, kEdx, kEbx, kEsp, kEbp, kEsi, kEdi };

// Registers that answer a sequence: each read gives the next value, the
// last one again once they are used up. One word on ports, one in memory,
// each its own device, so that the rig's register blocks stay as they are.
class Answers : public sim::MmioDevice, public sim::PortDevice {
 public:
  std::vector<uint32_t> values = {0};
  uint32_t Read(uint32_t, unsigned) override { return Next(); }
  void Write(uint32_t, unsigned, uint32_t) override {}
  uint32_t In(uint16_t, unsigned) override { return Next(); }
  void Out(uint16_t, unsigned, uint32_t) override {}

 private:
  uint32_t Next() { return values[std::min(reads_++, values.size() - 1)]; }
  size_t reads_ = 0;
};

constexpr uint32_t kAnswerWord = 0xFED50000;  // a page of its own
constexpr uint16_t kAnswerPort = 0x0408;
constexpr uint32_t kStatusWord = kRegisterBase + 4;  // in the rig's register block

struct WaitRig : Rig {
  WaitRig()
      : word(machine.AddMmio<Answers>(kAnswerWord, 4)), port(machine.AddPorts<Answers>(kAnswerPort, 4)) {}
  Answers& word;
  Answers& port;
};

// Pieces of the code.
uint8_t RegReg(uint8_t reg, uint8_t rm) { return static_cast<uint8_t>(0xC0 | reg << 3 | rm); }
uint8_t Indirect(uint8_t reg, uint8_t base) { return static_cast<uint8_t>(reg << 3 | base); }
std::vector<Piece> MovImm(uint8_t reg, uint32_t value) { return {0xB8 + reg, Imm32(value)}; }
Piece Jb8(std::string label) { return {Piece::Kind::Jump8, 0x72, std::move(label)}; }
Piece Je8(std::string label) { return {Piece::Kind::Jump8, 0x74, std::move(label)}; }

std::vector<Piece> operator+(std::vector<Piece> a, const std::vector<Piece>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The three shapes, byte for byte as wait_loops.h gives them; each leaves
// the loop to the label "done".
std::vector<Piece> TscDeadline(uint8_t deadlineLow, uint8_t deadlineHigh, uint8_t scratch) {
  return {Label("head"),
          0x0F, 0x31,                        // rdtsc
          0x39, RegReg(kEax, deadlineLow),   // cmp Dlo, eax
          0x89, RegReg(deadlineHigh, scratch),  // mov T, Dhi
          0x19, RegReg(kEdx, scratch),       // sbb T, edx
          Jb8("done"),
          0xF3, 0x90,                        // pause
          Jmp8("head")};
}

std::vector<Piece> PmTimerCount(uint16_t port, uint8_t target, uint8_t scratch, uint8_t bit, uint8_t counter) {
  return {Label("head"),
          0x66, 0xBA, port & 0xFF, port >> 8,  // mov dx, PORT
          0xED,                                // in eax, dx
          0x89, RegReg(target, scratch),       // mov T, TARGET
          0x29, RegReg(kEax, scratch),         // sub T, eax
          0x0F, 0xBA, RegReg(4, scratch), bit,  // bt T, B
          Jb8("done"),
          0x83, RegReg(5, counter), 0x01,      // sub C, 1
          Jb8("done"),
          0xF3, 0x90,                          // pause
          Jmp8("head")};
}

std::vector<Piece> StatusPoll(uint32_t limit, uint8_t value, uint8_t address, uint8_t last, uint8_t mask) {
  return {Label("head"),
          0x3D, Imm32(limit),                   // cmp eax, LIMIT
          Je8("done"),
          0x66, 0x8B, Indirect(value, address),  // mov V16, [A]
          0x66, 0x89, Indirect(value, last),     // mov [L], V16
          0x40,                                  // inc eax
          0xF6, RegReg(0, value), mask,          // test V8, MASK
          Jnz8("head")};
}

// The scratch words the function leaves: the eight general registers by
// number, the flags, and the first word of the module data.
constexpr unsigned kFlagsWord = 8, kDataWord = 9, kLastWord = 20, kRamWord = 21, kWords = 24;

// The whole function: callee-saved registers kept, `body` (set-up and the
// loop), then what the exit left stored into the scratch area.
std::vector<Piece> WaitFunction(const Rig& rig, const std::vector<Piece>& body) {
  std::vector<Piece> code = {0x55, 0x53, 0x56, 0x57};  // push ebp, ebx, esi, edi
  code = code + body;
  code.push_back(Label("done"));
  code = code + std::vector<Piece>{0x9C, 0x8F, 0x05, Imm32(rig.ScratchAddress(kFlagsWord))};  // pushfd ; pop [flags]
  for (uint8_t r = kEax; r <= kEdi; ++r) {
    code = code + std::vector<Piece>{0x89, Indirect(r, 5), Imm32(rig.ScratchAddress(r))};  // mov [word r], r
  }
  return code + std::vector<Piece>{0xA1, At(kDataRva),                      // mov eax, [module data]
                                   0xA3, Imm32(rig.ScratchAddress(kDataWord)),  // mov [data word], eax
                                   0xA1, Imm32(rig.ScratchAddress(kEax)),    // mov eax, [word 0]
                                   0x5F, 0x5E, 0x5B, 0x5D, 0xC3};            // pop edi, esi, ebx, ebp ; ret
}

struct WaitCase {
  const char* name;
  Shape shape;
  std::function<void(WaitRig&)> setup;  // after the engine loaded
  std::function<std::vector<Piece>(const WaitRig&)> body;
  bool hostRuns;  // whether the host can run a pass of it
  std::optional<uint64_t> deviceReads;  // the TSC, port or device-word reads the trace holds
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

void Nothing(WaitRig&) {}
std::function<void(WaitRig&)> Tsc(std::vector<uint64_t> readings) {
  return [readings](WaitRig& rig) { rig.machine.ScriptTscReads(readings); };
}
std::function<void(WaitRig&)> PortAnswers(std::vector<uint32_t> values) {
  return [values](WaitRig& rig) { rig.port.values = values; };
}
std::function<void(WaitRig&)> WordAnswers(std::vector<uint32_t> values) {
  return [values](WaitRig& rig) { rig.word.values = values; };
}
std::function<void(WaitRig&)> Status(uint16_t value) {
  return [value](WaitRig& rig) { rig.registers.values[kStatusWord] = value; };
}

// The exit registers the loop does not set start with marks, so that a
// register the host wrongly touched shows.
std::vector<Piece> Marks() {
  return MovImm(kEcx, 0xC1C1C1C1) + MovImm(kEbx, 0xB3B3B3B3) + MovImm(kEbp, 0xB5B5B5B5) + MovImm(kEsi, 0x56565656) +
         MovImm(kEdi, 0xD7D7D7D7);
}

// A status poll of the word at `word` with its copy kept in the scratch
// area: the count starts at `count`, V with a mark in its high half.
std::function<std::vector<Piece>(const WaitRig&)> Poll(uint32_t count, uint8_t value, uint8_t address, uint32_t word,
                                                       uint8_t last, uint8_t mask) {
  return [=](const WaitRig& rig) {
    return Marks() + MovImm(kEax, count) + MovImm(value, 0xDEAD0000) + MovImm(address, word) +
           MovImm(last, rig.ScratchAddress(kLastWord)) + StatusPoll(5, value, address, last, mask);
  };
}

const WaitCase kCases[] = {
    // The TSC deadline: waits on while the counter is at most Dhi:Dlo.
    {"tsc_past_the_end_at_the_first_reading", Shape::TscDeadline, Tsc({1001}),
     [](const WaitRig&) { return Marks() + MovImm(kEsi, 1000) + MovImm(kEdi, 0) + TscDeadline(kEsi, kEdi, kEcx); },
     false, 1},
    {"tsc_equal_to_the_end_waits_on", Shape::TscDeadline, Tsc({1000, 1001}),
     [](const WaitRig&) { return Marks() + MovImm(kEsi, 1000) + MovImm(kEdi, 0) + TscDeadline(kEsi, kEdi, kEcx); },
     true, 2},
    {"tsc_several_passes_other_registers", Shape::TscDeadline, Tsc({100, 200, 300, 400, 450, 451}),
     [](const WaitRig&) { return Marks() + MovImm(kEcx, 450) + MovImm(kEbp, 0) + TscDeadline(kEcx, kEbp, kEdi); },
     true, 6},
    // 0x1'0000'0010: a low half above Dlo under a lower high half waits on
    // (the borrow), as does the end itself.
    {"tsc_end_in_the_high_half", Shape::TscDeadline,
     Tsc({0x0'FFFFFFF0, 0x1'00000005, 0x1'00000010, 0x1'00000011}),
     [](const WaitRig&) { return Marks() + MovImm(kEbx, 0x10) + MovImm(kEsi, 1) + TscDeadline(kEbx, kEsi, kEbp); },
     true, 4},
    {"tsc_high_half_past_with_the_low_half_below", Shape::TscDeadline, Tsc({0x0'FFFFFFFF, 0x2'00000000}),
     [](const WaitRig&) { return Marks() + MovImm(kEbx, 0x10) + MovImm(kEsi, 1) + TscDeadline(kEbx, kEsi, kEdi); },
     true, 2},
    // The machine's own counter, 4 us on: the pauses grow as they do.
    {"tsc_the_running_counter", Shape::TscDeadline, Nothing,
     [](const WaitRig&) { return Marks() + MovImm(kEdi, 8000) + MovImm(kEcx, 0) + TscDeadline(kEdi, kEcx, kEsi); },
     true, std::nullopt},

    // The PM timer count: until TARGET - count has bit B set, at most C + 1
    // reads. EDX's high half is kept by mov dx.
    {"pm_target_reached_at_the_first_read", Shape::PmTimerCount, PortAnswers({1001}),
     [](const WaitRig&) {
       return Marks() + MovImm(kEdx, 0xABCD0000) + MovImm(kEcx, 1000) + MovImm(kEsi, 10) +
              PmTimerCount(kAnswerPort, kEcx, kEbx, 31, kEsi);
     },
     false, 1},
    {"pm_target_reached_after_several_reads", Shape::PmTimerCount, PortAnswers({100, 500, 900, 1000, 1001}),
     [](const WaitRig&) {
       return Marks() + MovImm(kEdx, 0xABCD0000) + MovImm(kEbp, 1000) + MovImm(kEbx, 10) +
              PmTimerCount(kAnswerPort, kEbp, kEdi, 23, kEbx);
     },
     true, 5},
    {"pm_target_reached_at_the_last_permitted_read", Shape::PmTimerCount, PortAnswers({100, 200, 1001}),
     [](const WaitRig&) {
       return Marks() + MovImm(kEcx, 1000) + MovImm(kEsi, 2) + PmTimerCount(kAnswerPort, kEcx, kEbx, 31, kEsi);
     },
     true, 3},
    // A counter that stands still, on the rig's own port block.
    {"pm_counter_runs_out", Shape::PmTimerCount,
     [](WaitRig& rig) { rig.ports.values[kHighPorts] = 100; },
     [](const WaitRig&) {
       return Marks() + MovImm(kEdx, 0xABCD0000) + MovImm(kEsi, 1000) + MovImm(kEcx, 3) +
              PmTimerCount(kHighPorts, kEsi, kEbp, 23, kEcx);
     },
     true, 4},
    {"pm_counter_of_one", Shape::PmTimerCount, PortAnswers({100}),
     [](const WaitRig&) {
       return Marks() + MovImm(kEcx, 1000) + MovImm(kEdi, 1) + PmTimerCount(kAnswerPort, kEcx, kEbx, 31, kEdi);
     },
     true, 2},
    {"pm_counter_of_zero", Shape::PmTimerCount, PortAnswers({100}),
     [](const WaitRig&) {
       return Marks() + MovImm(kEcx, 1000) + MovImm(kEdi, 0) + PmTimerCount(kAnswerPort, kEcx, kEbx, 31, kEdi);
     },
     false, 1},

    // The status poll: until bit MASK of the word at [A] is clear, at most
    // LIMIT reads, each kept at [L]. V's high half is kept by the 16-bit
    // load.
    {"poll_idle_at_the_first_read", Shape::StatusPoll, Status(0x0100),
     Poll(0, kEdx, kEsi, kStatusWord, kEdi, 0x01), true, 1},
    {"poll_idle_after_three_busy_reads", Shape::StatusPoll, WordAnswers({0x04, 0x0C, 0x14, 0x08}),
     Poll(0, kEcx, kEbx, kAnswerWord, kEsi, 0x04), true, 4},
    {"poll_busy_until_the_limit", Shape::StatusPoll, Status(0x0001),
     Poll(0, kEbx, kEdi, kStatusWord, kEdx, 0x01), true, 5},
    {"poll_count_part_way_to_the_limit", Shape::StatusPoll, Status(0x0001),
     Poll(3, kEdx, kEsi, kStatusWord, kEdi, 0x01), true, 2},
    {"poll_count_already_at_the_limit", Shape::StatusPoll, Status(0x0001),
     Poll(5, kEdx, kEsi, kStatusWord, kEdi, 0x01), false, 0},
    // In a device window but claimed by no device: the machine's answer.
    {"poll_word_unclaimed_in_a_window", Shape::StatusPoll, Nothing,
     Poll(0, kEdx, kEsi, kUnclaimedInWindow, kEdi, 0x01), true, 5},
    {"poll_keeps_the_word_on_the_stack", Shape::StatusPoll, Status(0x0001),
     [](const WaitRig&) {
       return Marks() + MovImm(kEax, 0) + MovImm(kEdx, 0) + MovImm(kEsi, kStatusWord) +
              std::vector<Piece>{0x89, RegReg(kEsp, kEdi), 0x83, RegReg(5, kEdi), 0x10} +  // mov edi, esp ; sub edi, 16
              StatusPoll(5, kEdx, kEsi, kEdi, 0x01);
     },
     true, 5},
    // Plain RAM, no device: no read of it is a device access, so the host
    // must leave it to the emulator.
    {"poll_word_outside_the_device_windows", Shape::StatusPoll,
     [](WaitRig& rig) { rig.Scratch(kRamWord) = 0x0001; },
     [](const WaitRig& rig) {
       return Marks() + MovImm(kEax, 0) + MovImm(kEdx, 0) + MovImm(kEsi, rig.ScratchAddress(kRamWord)) +
              MovImm(kEdi, rig.ScratchAddress(kLastWord)) + StatusPoll(5, kEdx, kEsi, kEdi, 0x01);
     },
     false, 0},
    // The module's own data: the engine watches stores there.
    {"poll_keeps_the_word_in_module_data", Shape::StatusPoll, Status(0x0001),
     [](const WaitRig&) {
       return Marks() + MovImm(kEax, 0) + MovImm(kEdx, 0) + MovImm(kEsi, kStatusWord) +
              std::vector<Piece>{0xB8 + kEdi, At(kDataRva)} + StatusPoll(5, kEdx, kEsi, kEdi, 0x01);
     },
     false, 5},
};

enum class Mode { HostWaits, EmulatorOnly, Measure };

struct Outcome {
  uint64_t result = 0;
  std::vector<uint32_t> words;
  std::vector<std::string> rows;
  uint64_t nowPs = 0;
  uint64_t hostPasses = 0;
  uint64_t deviceReads = 0;
};

uint64_t DeviceReads(Shape shape, const std::vector<sim::Access>& entries) {
  uint64_t reads = 0;
  for (const sim::Access& a : entries) {
    const bool counts = shape == Shape::TscDeadline    ? a.kind == sim::AccessKind::Spin
                        : shape == Shape::PmTimerCount ? a.kind == sim::AccessKind::PortIn
                                                       : a.kind == sim::AccessKind::MemRead;
    if (counts) reads += a.count;
  }
  return reads;
}

// One run on a fresh rig (each in turn: they take the same RAM slot).
Outcome RunCase(const WaitCase& c, Mode mode) {
  WaitRig rig;
  const uint32_t function = rig.module.Function("Wait", WaitFunction(rig, c.body(rig)));
  rig.Load({.measure = mode == Mode::Measure, .codeChunks = true});
  if (mode == Mode::EmulatorOnly) rig.engine->RunWaitsOnHost(false);
  c.setup(rig);
  Outcome out;
  out.result = rig.Call(function);
  for (unsigned i = 0; i < kWords; ++i) out.words.push_back(rig.Scratch(i));
  out.rows = Rows(rig.machine.trace().Entries());
  out.nowPs = rig.machine.NowPs();
  out.hostPasses = rig.engine->HostWaitPasses();
  out.deviceReads = DeviceReads(c.shape, rig.machine.trace().Entries());
  return out;
}

class ImageEngineWaitLoops : public ::testing::TestWithParam<WaitCase> {};

TEST_P(ImageEngineWaitLoops, HostPassesGiveTheEmulatedBoot) {
  const WaitCase& c = GetParam();
  const Outcome host = RunCase(c, Mode::HostWaits);
  const Outcome emulated = RunCase(c, Mode::EmulatorOnly);
  const Outcome measured = RunCase(c, Mode::Measure);
  for (const auto& [other, name] : {std::pair{&emulated, "host waits off"}, std::pair{&measured, "measure mode"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(host.result, other->result);
    EXPECT_EQ(host.words, other->words);
    EXPECT_EQ(host.rows, other->rows);
    EXPECT_EQ(host.nowPs, other->nowPs);
    EXPECT_EQ(other->hostPasses, 0u);
  }
  if (c.hostRuns) {
    EXPECT_GT(host.hostPasses, 0u) << "the host ran no pass: the emulated run was compared with itself";
  } else {
    EXPECT_EQ(host.hostPasses, 0u) << "the host must leave this wait to the emulator";
  }
  if (c.deviceReads) {
    EXPECT_EQ(emulated.deviceReads, *c.deviceReads);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ImageEngineWaitLoops, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The function of the link map that holds `address`: its name without the
// C underscore or the decoration of a C++ name (the anonymous namespace's
// tag in it changes with the build folder).
std::string FunctionAt(const sim::LoadedImage& image, uint32_t address) {
  auto after = std::upper_bound(image.symbols.begin(), image.symbols.end(), address,
                                [](uint32_t a, const auto& symbol) { return a < symbol.first; });
  if (after == image.symbols.begin()) return {};
  const std::string& name = std::prev(after)->second;
  if (name.starts_with("?")) return name.substr(1, name.find('@') - 1);
  return name.starts_with("_") ? name.substr(1) : name;
}

const char* ShapeName(Shape shape) {
  switch (shape) {
    case Shape::TscDeadline:
      return "TSC deadline";
    case Shape::PmTimerCount:
      return "PM timer count";
    case Shape::StatusPoll:
      return "status poll";
  }
  return "?";
}

TEST(ImageEngineWaitLoopsShipped, DKelInitPeiHoldsTheThreeLoopsWhereItsMapSays) {
  boot::RequireEngine(sim::Engine::Image);
  Board board;
  const sim::ImageEngine engine(board.machine, sim::DefaultImageDir(), sim::ModuleData::Stick);
  const sim::InstructionDecoder decoder;
  ASSERT_TRUE(decoder.Ready());
  const std::vector<sim::WaitLoop> loops = sim::FindWaitLoops(engine.Module().codeChunks, decoder);
  std::map<std::string, std::string> where;  // shape: the function holding its site and head
  for (const sim::WaitLoop& loop : loops) {
    const std::string site = FunctionAt(engine.Module(), loop.site), head = FunctionAt(engine.Module(), loop.head);
    where[ShapeName(loop.shape)] += (where.contains(ShapeName(loop.shape)) ? ", " : "") + site +
                                    (head == site ? "" : " (head in " + head + ")");
  }
  const std::map<std::string, std::string> expected = {
      {"TSC deadline", "StallMicroseconds"},
      {"PM timer count", "StallMicroseconds"},
      {"status poll", "WaitWhileBusy"},
  };
  constexpr const char* kChanged =
      "the image's busy-wait loops changed: the shapes in sim/image/wait_loops.h need a look";
  EXPECT_EQ(loops.size(), 3u) << kChanged;
  EXPECT_EQ(where, expected) << kChanged;
}

// Bytes one step from a shape are no loop. Each row changes the unaltered
// bytes of a shape at given offsets (in place, so that every other check
// of the shape still holds), or offers one byte less than it takes.
struct NearMiss {
  const char* name;
  Shape shape;
  std::vector<std::pair<size_t, uint8_t>> changes;
  uint32_t missing = 0;  // bytes short of the whole shape
};

void PrintTo(const NearMiss& c, std::ostream* os) { *os << c.name; }

// The shapes as the rows start from, with the registers the checks below
// expect: ESI:EDI deadline, ECX scratch; port 0x0408, target ECX, scratch
// EBX, bit 23, counter ESI; limit 5, value DX from [ESI] kept at [EDI],
// mask 0x01.
std::vector<uint8_t> ShapeBytes(Shape shape) {
  switch (shape) {
    case Shape::TscDeadline:
      return {0x0F, 0x31,  // rdtsc
              0x39, 0xC6,  // cmp esi, eax
              0x89, 0xF9,  // mov ecx, edi
              0x19, 0xD1,  // sbb ecx, edx
              0x72, 0x04,  // jb exit
              0xF3, 0x90,  // pause
              0xEB, 0xF2};  // jmp head
    case Shape::PmTimerCount:
      return {0x66, 0xBA, 0x08, 0x04,  // mov dx, 0x0408
              0xED,                    // in eax, dx
              0x89, 0xCB,              // mov ebx, ecx
              0x29, 0xC3,              // sub ebx, eax
              0x0F, 0xBA, 0xE3, 23,    // bt ebx, 23
              0x72, 0x09,              // jb exit
              0x83, 0xEE, 0x01,        // sub esi, 1
              0x72, 0x04,              // jb exit
              0xF3, 0x90,              // pause
              0xEB, 0xE8};             // jmp head
    case Shape::StatusPoll:
      return {0x3D, 0x05, 0x00, 0x00, 0x00,  // cmp eax, 5
              0x74, 0x0C,                    // je exit
              0x66, 0x8B, 0x16,              // mov dx, [esi]
              0x66, 0x89, 0x17,              // mov [edi], dx
              0x40,                          // inc eax
              0xF6, 0xC2, 0x01,              // test dl, 1
              0x75, 0xED};                   // jne site
  }
  return {};
}

const NearMiss kNearMisses[] = {
    {"tsc_unaltered", Shape::TscDeadline, {}},
    {"tsc_back_jump_one_byte_short", Shape::TscDeadline, {{13, 0xF3}}},
    {"tsc_back_jump_one_byte_far", Shape::TscDeadline, {{13, 0xF1}}},
    {"tsc_exit_on_above_or_equal", Shape::TscDeadline, {{8, 0x73}}},
    {"tsc_compare_against_ecx", Shape::TscDeadline, {{3, 0xCE}}},  // cmp esi, ecx
    {"tsc_subtract_from_another_register", Shape::TscDeadline, {{7, 0xD3}}},  // sbb ebx, edx
    {"tsc_one_byte_short", Shape::TscDeadline, {}, 1},
    {"pm_unaltered", Shape::PmTimerCount, {}},
    {"pm_back_jump_one_byte_short", Shape::PmTimerCount, {{23, 0xE9}}},
    {"pm_back_jump_one_byte_far", Shape::PmTimerCount, {{23, 0xE7}}},
    {"pm_target_exit_on_above_or_equal", Shape::PmTimerCount, {{13, 0x73}}},
    {"pm_counter_exit_on_below_or_equal", Shape::PmTimerCount, {{18, 0x76}}},
    {"pm_bit_test_and_set", Shape::PmTimerCount, {{11, 0xEB}}},  // bts ebx, 23
    {"pm_counter_down_by_two", Shape::PmTimerCount, {{17, 0x02}}},
    {"pm_one_byte_short", Shape::PmTimerCount, {}, 1},
    {"poll_unaltered", Shape::StatusPoll, {}},
    {"poll_back_jump_one_byte_short", Shape::StatusPoll, {{18, 0xEE}}},
    {"poll_back_jump_one_byte_far", Shape::StatusPoll, {{18, 0xEC}}},
    {"poll_limit_exit_on_not_equal", Shape::StatusPoll, {{5, 0x75}}},
    {"poll_busy_loops_on_equal", Shape::StatusPoll, {{17, 0x74}}},
    {"poll_value_register_is_the_address_register", Shape::StatusPoll, {{9, 0x12}}},  // mov dx, [edx]
    {"poll_value_register_is_the_store_register", Shape::StatusPoll, {{12, 0x12}}},  // mov [edx], dx
    {"poll_tests_a_high_byte_register", Shape::StatusPoll, {{15, 0xC6}}},  // test dh, 1
    {"poll_value_in_esi_tested_as_dh", Shape::StatusPoll, {{9, 0x33}, {12, 0x37}, {15, 0xC6}}},  // si from [ebx]
    {"poll_load_with_a_displacement", Shape::StatusPoll, {{9, 0x56}}},  // [esi + disp8]
    {"poll_load_with_a_sib_byte", Shape::StatusPoll, {{9, 0x14}}},
    {"poll_load_from_an_absolute_address", Shape::StatusPoll, {{9, 0x15}}},  // mod 0, rm 5: disp32
    {"poll_store_with_a_displacement", Shape::StatusPoll, {{12, 0x57}}},  // [edi + disp8]
    {"poll_store_with_a_sib_byte", Shape::StatusPoll, {{12, 0x14}}},
    {"poll_counts_in_ecx", Shape::StatusPoll, {{13, 0x41}}},  // inc ecx
    {"poll_one_byte_short", Shape::StatusPoll, {}, 1},
};

class ImageEngineWaitLoopNearMisses : public ::testing::TestWithParam<NearMiss> {};

TEST_P(ImageEngineWaitLoopNearMisses, AreNoLoop) {
  const NearMiss& c = GetParam();
  std::vector<uint8_t> bytes = ShapeBytes(c.shape);
  for (const auto& [offset, value] : c.changes) bytes.at(offset) = value;
  const auto at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes.data()));
  const std::optional<sim::WaitLoop> loop = sim::WaitLoopAt(at, static_cast<uint32_t>(bytes.size()) - c.missing);
  if (!c.changes.empty() || c.missing != 0) {
    EXPECT_FALSE(loop.has_value()) << "found a " << ShapeName(loop->shape) << " at offset " << loop->site - at;
    return;
  }
  ASSERT_TRUE(loop.has_value());
  EXPECT_EQ(loop->shape, c.shape);
  EXPECT_EQ(loop->head, at);
  switch (c.shape) {
    case Shape::TscDeadline:
      EXPECT_EQ(loop->site, at + 10);
      EXPECT_EQ(loop->afterPrimitive, at + 2);
      EXPECT_EQ(std::vector<uint8_t>({loop->deadlineLow, loop->deadlineHigh, loop->scratch}),
                std::vector<uint8_t>({kEsi, kEdi, kEcx}));
      break;
    case Shape::PmTimerCount:
      EXPECT_EQ(loop->site, at + 20);
      EXPECT_EQ(loop->afterPrimitive, at + 5);
      EXPECT_EQ(loop->port, 0x0408);
      EXPECT_EQ(std::vector<uint8_t>({loop->target, loop->scratch, loop->bit, loop->counter}),
                std::vector<uint8_t>({kEcx, kEbx, 23, kEsi}));
      break;
    case Shape::StatusPoll:
      EXPECT_EQ(loop->site, at);
      EXPECT_EQ(loop->afterPrimitive, at + 10);
      EXPECT_EQ(loop->limit, 5u);
      EXPECT_EQ(std::vector<uint8_t>({loop->value, loop->address, loop->last, loop->mask}),
                std::vector<uint8_t>({kEdx, kEsi, kEdi, 0x01}));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, ImageEngineWaitLoopNearMisses, ::testing::ValuesIn(kNearMisses),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace image_engine_test
