// The smallest set-up that runs a synthetic image on the image engine: a
// machine with two register blocks (one memory-mapped, one on ports), a
// scratch area in its RAM that image code writes its observations into,
// and the engine over a synthetic DKelInitPei (the code under test) and a
// synthetic RscRouterPei (one function, so that both images load).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/image/image_engine.h"
#include "sim/machine.h"
#include "tests/image_engine/synthetic_image.h"

namespace image_engine_test {

// A register block that a device claims: 32 bytes of memory-mapped
// registers, in the page the engine maps as a device window; the rest of
// that page is claimed by no device.
inline constexpr uint32_t kRegisterBase = 0xFED40000;
inline constexpr uint32_t kRegisterSize = 0x20;
inline constexpr uint32_t kUnclaimedInWindow = 0xFED40800;
// Port blocks: 0x80..0x8F (reached with an immediate port) and
// 0x0480..0x048F (above 0xFF: reached through DX only).
inline constexpr uint16_t kLowPorts = 0x80;
inline constexpr uint16_t kHighPorts = 0x0480;
inline constexpr uint16_t kPortCount = 0x10;

// Registers that read back what was last written to them (or their preset
// value, 0 if none) and keep every write.
class TestRegisters : public sim::MmioDevice, public sim::PortDevice {
 public:
  struct Written {
    uint32_t address;
    unsigned width;
    uint32_t value;
    bool operator==(const Written&) const = default;
    friend void PrintTo(const Written& w, std::ostream* os) {
      *os << "{0x" << std::hex << w.address << std::dec << ", " << w.width << ", 0x" << std::hex << w.value << "}";
    }
  };
  std::map<uint32_t, uint32_t> values;
  std::vector<Written> writes;

  uint32_t Read(uint32_t address, unsigned width) override { return values[address]; }
  void Write(uint32_t address, unsigned width, uint32_t value) override {
    writes.push_back({address, width, value});
    values[address] = value;
  }
  uint32_t In(uint16_t port, unsigned width) override { return values[port]; }
  void Out(uint16_t port, unsigned width, uint32_t value) override { Write(port, width, value); }
};

// A machine with the register blocks. Two boards built alike answer alike.
struct Board {
  Board();
  sim::Machine machine;
  TestRegisters& registers;  // memory-mapped
  TestRegisters& ports;
};

struct LoadOptions {
  sim::ModuleData data = sim::ModuleData::Stick;
  bool measure = false;
  // Name each function as a chunk of code in the link map, so that the
  // engine decodes the code; otherwise it scans the code's bytes.
  bool codeChunks = false;
};

struct Rig : Board {
  Rig();

  // Writes both images into this test's own folder under the build tree
  // and starts the engine on them.
  void Load(const LoadOptions& options = {});
  uint32_t Address(uint32_t rva) const { return engine->Module().base + rva; }
  uint64_t Call(uint32_t rva, const std::vector<uint32_t>& args = {});
  // Word `i` of the scratch area, and its address for the image code.
  uint32_t& Scratch(unsigned i) { return scratch[i]; }
  uint32_t ScratchAddress(unsigned i) const;

  SyntheticImage module;  // DKelInitPei
  SyntheticImage router;  // RscRouterPei
  uint32_t* scratch = nullptr;
  std::unique_ptr<sim::ImageEngine> engine;
};

// Every field of trace entries, one line each, so that a test compares
// whole entries (kind, width, address, value, count, pauses, times,
// claimed) and a failure shows them.
std::string Row(const sim::Access& access);
std::vector<std::string> Rows(const std::vector<sim::Access>& entries);

}  // namespace image_engine_test
