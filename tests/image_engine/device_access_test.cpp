// Port I/O and device memory from image code reach the machine's devices
// as the same calls the native build makes: each IN, OUT, load and store
// leaves exactly the trace entry that calling the machine directly leaves
// (kind, width, address or port, value, time, claimed), and the device
// sees the same writes. An address in a device window's page that no
// device claims reads all-ones and is flagged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/image_engine/engine_rig.h"

namespace image_engine_test {
namespace {

using sim::Access;
using sim::AccessKind;
using Written = TestRegisters::Written;

constexpr uint64_t kDeviceAccessPs = 100'000;  // sim::Costs
constexpr uint32_t kLoad32 = kRegisterBase + 0x08;
constexpr uint32_t kLoad16 = kRegisterBase + 0x0A;
constexpr uint32_t kStore = kRegisterBase + 0x0C;
constexpr uint16_t kUnclaimedPort = 0x90;
constexpr uint16_t kUnclaimedHighPort = 0x0490;

void Preset(Board& b) {
  b.registers.values[kLoad32] = 0x89ABCDEF;
  b.registers.values[kLoad16] = 0x4321;
  b.ports.values[0x84] = 0xA1B2C3D4;  // a byte read takes 0xD4
  b.ports.values[0x88] = 0x01234567;
  b.ports.values[0x0484] = 0x5A;
  b.ports.values[0x0488] = 0x76543210;
}

struct DeviceCase {
  const char* name;
  std::vector<Piece> code;  // ends with its result in EAX
  std::function<void(sim::Machine&)> direct;  // the same access, made on the machine
  uint32_t result;
  Access access;  // the one trace entry
  std::vector<Written> writes;  // what the device saw
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

Access Device(AccessKind kind, uint8_t width, uint32_t address, uint32_t value, bool claimed = true) {
  return Access{kind, width, address, value, 1, 0, kDeviceAccessPs, kDeviceAccessPs, claimed};
}

// The binding's memory accesses: movl/movw through a register.
std::vector<Piece> Load32(uint32_t address) {
  return {0xB9, Imm32(address),  // mov ecx, address
          0x8B, 0x01,            // mov eax, [ecx]
          0xC3};
}
std::vector<Piece> Load16(uint32_t address) {
  return {0xB8, Imm32(0x5555AAAA),  // mov eax, a value whose upper half must stay
          0xB9, Imm32(address),     // mov ecx, address
          0x66, 0x8B, 0x01,         // mov ax, [ecx]
          0xC3};
}
std::vector<Piece> Store32(uint32_t address, uint32_t value) {
  return {0xB9, Imm32(address),  // mov ecx, address
          0xB8, Imm32(value),    // mov eax, value
          0x89, 0x01,            // mov [ecx], eax
          0xC3};
}
std::vector<Piece> Store16(uint32_t address, uint32_t value) {
  return {0xB9, Imm32(address),  // mov ecx, address
          0xB8, Imm32(value),    // mov eax, value
          0x66, 0x89, 0x01,      // mov [ecx], ax
          0xC3};
}

const DeviceCase kDeviceCases[] = {
    {"load32_claimed", Load32(kLoad32), [](sim::Machine& m) { m.MemRead(kLoad32, 32); }, 0x89ABCDEF,
     Device(AccessKind::MemRead, 32, kLoad32, 0x89ABCDEF), {}},
    {"load16_claimed", Load16(kLoad16), [](sim::Machine& m) { m.MemRead(kLoad16, 16); }, 0x55554321,
     Device(AccessKind::MemRead, 16, kLoad16, 0x4321), {}},
    {"store32_claimed", Store32(kStore, 0x0BADF00D), [](sim::Machine& m) { m.MemWrite(kStore, 32, 0x0BADF00D); },
     0x0BADF00D, Device(AccessKind::MemWrite, 32, kStore, 0x0BADF00D), {{kStore, 32, 0x0BADF00D}}},
    {"store16_claimed", Store16(kStore, 0x1234BEEF), [](sim::Machine& m) { m.MemWrite(kStore, 16, 0xBEEF); },
     0x1234BEEF, Device(AccessKind::MemWrite, 16, kStore, 0xBEEF), {{kStore, 16, 0xBEEF}}},
    {"load32_unclaimed_in_a_window", Load32(kUnclaimedInWindow),
     [](sim::Machine& m) { m.MemRead(kUnclaimedInWindow, 32); }, 0xFFFFFFFF,
     Device(AccessKind::MemRead, 32, kUnclaimedInWindow, 0xFFFFFFFF, false), {}},
    {"load16_unclaimed_in_a_window", Load16(kUnclaimedInWindow),
     [](sim::Machine& m) { m.MemRead(kUnclaimedInWindow, 16); }, 0x5555FFFF,
     Device(AccessKind::MemRead, 16, kUnclaimedInWindow, 0xFFFF, false), {}},
    {"store32_unclaimed_in_a_window", Store32(kUnclaimedInWindow, 0x0BADF00D),
     [](sim::Machine& m) { m.MemWrite(kUnclaimedInWindow, 32, 0x0BADF00D); }, 0x0BADF00D,
     Device(AccessKind::MemWrite, 32, kUnclaimedInWindow, 0x0BADF00D, false), {}},
    {"store16_unclaimed_in_a_window", Store16(kUnclaimedInWindow, 0x1234BEEF),
     [](sim::Machine& m) { m.MemWrite(kUnclaimedInWindow, 16, 0xBEEF); }, 0x1234BEEF,
     Device(AccessKind::MemWrite, 16, kUnclaimedInWindow, 0xBEEF, false), {}},

    {"in_al_immediate_port",
     {0xB8, Imm32(0xAABBCCDD),  // mov eax, a value whose upper bytes must stay
      0xE4, 0x84,               // in al, 0x84
      0xC3},
     [](sim::Machine& m) { m.PortIn(0x84, 8); }, 0xAABBCCD4, Device(AccessKind::PortIn, 8, 0x84, 0xD4), {}},
    {"in_eax_immediate_port",
     {0xE5, 0x88,  // in eax, 0x88
      0xC3},
     [](sim::Machine& m) { m.PortIn(0x88, 32); }, 0x01234567, Device(AccessKind::PortIn, 32, 0x88, 0x01234567), {}},
    {"in_al_dx",
     {0xB8, Imm32(0xAABBCCDD),  // mov eax, a value whose upper bytes must stay
      0xBA, Imm32(0x0484),      // mov edx, 0x484
      0xEC,                     // in al, dx
      0xC3},
     [](sim::Machine& m) { m.PortIn(0x0484, 8); }, 0xAABBCC5A, Device(AccessKind::PortIn, 8, 0x0484, 0x5A), {}},
    {"in_eax_dx",
     {0xBA, Imm32(0x0488),  // mov edx, 0x488
      0xED,                 // in eax, dx
      0xC3},
     [](sim::Machine& m) { m.PortIn(0x0488, 32); }, 0x76543210, Device(AccessKind::PortIn, 32, 0x0488, 0x76543210),
     {}},
    {"out_immediate_port_al",
     {0xB8, Imm32(0x11223344),  // mov eax, value
      0xE6, 0x8C,               // out 0x8C, al
      0xC3},
     [](sim::Machine& m) { m.PortOut(0x8C, 8, 0x44); }, 0x11223344, Device(AccessKind::PortOut, 8, 0x8C, 0x44),
     {{0x8C, 8, 0x44}}},
    {"out_immediate_port_eax",
     {0xB8, Imm32(0x11223344),  // mov eax, value
      0xE7, 0x8C,               // out 0x8C, eax
      0xC3},
     [](sim::Machine& m) { m.PortOut(0x8C, 32, 0x11223344); }, 0x11223344,
     Device(AccessKind::PortOut, 32, 0x8C, 0x11223344), {{0x8C, 32, 0x11223344}}},
    {"out_dx_al",
     {0xB8, Imm32(0x11223344),  // mov eax, value
      0xBA, Imm32(0x048C),      // mov edx, 0x48C
      0xEE,                     // out dx, al
      0xC3},
     [](sim::Machine& m) { m.PortOut(0x048C, 8, 0x44); }, 0x11223344, Device(AccessKind::PortOut, 8, 0x048C, 0x44),
     {{0x048C, 8, 0x44}}},
    {"out_dx_eax",
     {0xB8, Imm32(0x11223344),  // mov eax, value
      0xBA, Imm32(0x048C),      // mov edx, 0x48C
      0xEF,                     // out dx, eax
      0xC3},
     [](sim::Machine& m) { m.PortOut(0x048C, 32, 0x11223344); }, 0x11223344,
     Device(AccessKind::PortOut, 32, 0x048C, 0x11223344), {{0x048C, 32, 0x11223344}}},
    {"in_al_unclaimed_port",
     {0xB8, Imm32(0xAABBCCDD),  // mov eax, a value whose upper bytes must stay
      0xE4, kUnclaimedPort,     // in al, 0x90
      0xC3},
     [](sim::Machine& m) { m.PortIn(kUnclaimedPort, 8); }, 0xAABBCCFF,
     Device(AccessKind::PortIn, 8, kUnclaimedPort, 0xFF, false), {}},
    {"in_eax_dx_unclaimed_port",
     {0xBA, Imm32(kUnclaimedHighPort),  // mov edx, 0x490
      0xED,                             // in eax, dx
      0xC3},
     [](sim::Machine& m) { m.PortIn(kUnclaimedHighPort, 32); }, 0xFFFFFFFF,
     Device(AccessKind::PortIn, 32, kUnclaimedHighPort, 0xFFFFFFFF, false), {}},
    {"out_dx_eax_unclaimed_port",
     {0xB8, Imm32(0x11223344),          // mov eax, value
      0xBA, Imm32(kUnclaimedHighPort),  // mov edx, 0x490
      0xEF,                             // out dx, eax
      0xC3},
     [](sim::Machine& m) { m.PortOut(kUnclaimedHighPort, 32, 0x11223344); }, 0x11223344,
     Device(AccessKind::PortOut, 32, kUnclaimedHighPort, 0x11223344, false), {}},
};

class ImageEngineDeviceAccess : public ::testing::TestWithParam<DeviceCase> {
 protected:
  Rig rig;
  Board direct;  // the same board, driven by calls into its machine
};

TEST_P(ImageEngineDeviceAccess, SameTraceAsTheMachineCalledDirectly) {
  const DeviceCase& c = GetParam();
  Preset(rig);
  Preset(direct);
  const uint32_t function = rig.module.Function("Access", c.code);
  rig.Load();

  EXPECT_EQ(static_cast<uint32_t>(rig.Call(function)), c.result);
  c.direct(direct.machine);
  EXPECT_EQ(Rows(rig.machine.trace().Entries()), Rows({c.access}));
  EXPECT_EQ(Rows(rig.machine.trace().Entries()), Rows(direct.machine.trace().Entries()));
  EXPECT_EQ(rig.registers.writes, direct.registers.writes);
  EXPECT_EQ(rig.ports.writes, direct.ports.writes);
  std::vector<Written> writes = rig.registers.writes;
  writes.insert(writes.end(), rig.ports.writes.begin(), rig.ports.writes.end());
  EXPECT_EQ(writes, c.writes);
}

// The device windows are the board's: the same images run on a board with
// one more device window and then on one without it (one after the other
// in the same RAM slot, where the emulated processor is kept) read the
// device on the first and fault on the second, where nothing is mapped.
TEST(ImageEngineDeviceWindows, FollowTheBoard) {
  constexpr uint32_t kExtraBase = 0xFEE00000;
  auto run = [](bool extraDevice) -> std::string {
    Rig rig;
    if (extraDevice) rig.machine.AddMmio<TestRegisters>(kExtraBase, kRegisterSize).values[kExtraBase + 8] = 0x600DF00D;
    const uint32_t function = rig.module.Function("Access", Load32(kExtraBase + 8));
    rig.Load();
    try {
      return std::to_string(static_cast<uint32_t>(rig.Call(function)));
    } catch (const sim::ImageEngineError& e) {
      return e.what();
    }
  };
  EXPECT_EQ(run(true), std::to_string(0x600DF00Du));
  EXPECT_THAT(run(false), ::testing::HasSubstr("a load from 0xFEE00008 (4 bytes), where nothing is mapped"));
  EXPECT_EQ(run(true), std::to_string(0x600DF00Du));
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageEngineDeviceAccess, ::testing::ValuesIn(kDeviceCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace image_engine_test
