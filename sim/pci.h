// The PCI Express enhanced configuration window at 0xE0000000 (256 buses)
// and the configuration-space model of PCI functions behind it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/machine.h"

namespace sim {

constexpr uint32_t kPciExpressBase = 0xE0000000u;
constexpr uint32_t kPciExpressSize = 256u << 20;

constexpr uint32_t PciAddress(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) {
  return kPciExpressBase + (bus << 20) + (device << 15) + (function << 12) + reg;
}

// One function's 4 KiB configuration space.
class PciFunction {
 public:
  virtual ~PciFunction() = default;
  virtual uint32_t ConfigRead(uint16_t offset, unsigned width) = 0;
  virtual void ConfigWrite(uint16_t offset, unsigned width, uint32_t value) = 0;
  // A bridge forwards configuration cycles for the buses behind it: the
  // function at (bus, device, function) downstream, or null.
  virtual PciFunction* Downstream(uint8_t bus, uint8_t device, uint8_t function) { return nullptr; }
};

// A function whose registers are plain storage, with hooks for the ones a
// device model gives behaviour.
class ConfigSpaceFunction : public PciFunction {
 public:
  ConfigSpaceFunction(uint16_t vendorId, uint16_t deviceId);
  uint32_t ConfigRead(uint16_t offset, unsigned width) override;
  void ConfigWrite(uint16_t offset, unsigned width, uint32_t value) override;

  // Direct access for set-up and checks (no trace, no behaviour).
  uint32_t Peek(uint16_t offset, unsigned width) const;
  void Poke(uint16_t offset, unsigned width, uint32_t value);

 protected:
  std::array<uint8_t, 4096> space_{};
};

class PciExpressWindow : public MmioDevice {
 public:
  // The machine hears of every access that finds no function.
  explicit PciExpressWindow(const Machine& machine) : machine_(machine) {}

  // Functions on bus 0; the window does not own them.
  void Attach(uint8_t device, uint8_t function, PciFunction& f);
  PciFunction* Resolve(uint8_t bus, uint8_t device, uint8_t function) const;

  uint32_t Read(uint32_t address, unsigned width) override;
  void Write(uint32_t address, unsigned width, uint32_t value) override;

 private:
  // By device << 3 | function; and the keys of the functions attached, in
  // order, for the buses behind bridges.
  void Absent(uint32_t offset, unsigned width, bool write, uint32_t value) const;

  const Machine& machine_;
  std::array<PciFunction*, 256> bus0_{};
  std::vector<uint8_t> attached_;
};

}  // namespace sim
