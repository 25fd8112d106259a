/*
 * Builds the machine, writes the two synthetic images to disk and starts the engine on them, then
 * formats trace entries for comparison. Tests add their functions to the module first, because
 * Load writes out what it holds at that moment. Address and Call go through the engine, which is
 * null until Load has run.
 */
#include "tests/image_engine/engine_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

namespace image_engine_test {

namespace {
constexpr unsigned kScratchWords = 64;
}  // namespace

Board::Board()
    : registers(machine.AddMmio<TestRegisters>(kRegisterBase, kRegisterSize)),
      ports(machine.AddPorts<TestRegisters>(kLowPorts, kPortCount)) {
  // Both port ranges reach one device, which keys values by full port number, so 0x80 and 0x0480
  // stay separate registers.
  machine.MapPorts(kHighPorts, kPortCount, ports);
}

Rig::Rig() {
  scratch = static_cast<uint32_t*>(machine.ram().Allocate(kScratchWords * 4, 16));
  router.Function("RscRouterPeiEntry", {0x31, 0xC0, 0xC3});  // xor eax, eax; ret
}

// Image code uses the host pointer cut to 32 bits, so the RAM must lie below 4 GiB; i must stay
// under kScratchWords, as nothing checks it.
uint32_t Rig::ScratchAddress(unsigned i) const {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(scratch + i));
}

void Rig::Load(const LoadOptions& options) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // Parameterized names contain slashes, which would nest folders: Modes/ImageEngineFrames becomes
  // Modes_ImageEngineFrames.
  std::replace(name.begin(), name.end(), '/', '_');
  const std::filesystem::path folder = std::filesystem::path(PEI_IMAGE_ENGINE_TEST_DIR) / name;
  module.Write(folder, "DKelInitPei", options.codeChunks);
  router.Write(folder, "RscRouterPei", options.codeChunks);
  engine = std::make_unique<sim::ImageEngine>(machine, folder, options.data, options.measure);
}

uint64_t Rig::Call(uint32_t rva, const std::vector<uint32_t>& args) { return engine->Call(Address(rva), args); }

std::string Row(const sim::Access& a) {
  char text[200];
  std::snprintf(text, sizeof text,
                "%s width %u at 0x%08" PRIX32 " value 0x%" PRIX64 " count %" PRIu64 " pauses %" PRIu64
                " ps %" PRIu64 "..%" PRIu64 "%s",
                sim::ToString(a.kind), a.width, a.address, a.value, a.count, a.pauses, a.firstPs, a.lastPs,
                a.claimed ? "" : " unclaimed");
  return text;
}

std::vector<std::string> Rows(const std::vector<sim::Access>& entries) {
  std::vector<std::string> rows;
  for (const sim::Access& a : entries) rows.push_back(Row(a));
  return rows;
}

}  // namespace image_engine_test
