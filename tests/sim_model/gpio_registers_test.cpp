// The GPIO model keeps the registers the group tables place densely and the
// rest of each port's 64 KiB window sparsely: every offset of the window
// still reads back what was written there, and a register past the dense
// part keeps no role (a write there is a plain write).
#include <gtest/gtest.h>

#include "controller_init/chipset_series_facts.h"
#include "sim/devices/gpio.h"
#include "sim/machine.h"

namespace {

constexpr uint8_t kPort = 0x6D;

uint32_t Address(uint16_t offset) { return 0xFD000000u | (uint32_t{kPort} << 16) | offset; }

TEST(GpioRegisters, EveryOffsetOfTheWindowKeepsItsValue) {
  sim::Machine m;
  sim::Gpio& gpio = sim::AddGpio(m, {}, ChipsetSeriesFactsOf(kChipsetSeries1));
  // Plain registers below, at and far past the last pad configuration
  // dword of the port, and the window's last dword.
  for (const uint16_t offset : {0x0004, 0x0FFC, 0x1000, 0x8000, 0xFFFC}) {
    EXPECT_EQ(m.MemRead(Address(offset), 32), 0u) << offset;
    m.MemWrite(Address(offset), 32, 0xA5A50000u | offset);
    EXPECT_EQ(m.MemRead(Address(offset), 32), 0xA5A50000u | offset) << offset;
    EXPECT_EQ(gpio.Peek(kPort, offset), 0xA5A50000u | offset) << offset;
  }
  // A 16-bit write past the dense part merges into its dword.
  m.MemWrite(Address(0x8002), 16, 0x1234);
  EXPECT_EQ(m.MemRead(Address(0x8000), 32), 0x12348000u);
  EXPECT_EQ(m.MemRead(Address(0x8002), 16), 0x1234u);
  // Poke and Peek reach the far registers too.
  gpio.Poke(kPort, 0xF000, 0x600DF00Du);
  EXPECT_EQ(m.MemRead(Address(0xF000), 32), 0x600DF00Du);
}

}  // namespace
