/*
 * Turns memory accesses in the configuration window into register accesses on the function models
 * behind it. Read and Write split the window offset into bus, device, function and register, let
 * Resolve find the function and hand it the register access. On bus 0 that is a table lookup; for
 * a higher bus the attached functions are asked in turn until one forwards the cycle. An access
 * that reaches no function goes to Absent, which reports it only while the machine is listening.
 */
#include "sim/pci.h"

#include <algorithm>
#include <cstring>

namespace sim {

ConfigSpaceFunction::ConfigSpaceFunction(uint16_t vendorId, uint16_t deviceId) {
  Poke(0x00, 16, vendorId);
  Poke(0x02, 16, deviceId);
}

uint32_t ConfigSpaceFunction::Peek(uint16_t offset, unsigned width) const {
  uint32_t value = 0;
  // An access that would run past the 4096 bytes is not made and yields 0: offset 0xFFE with width
  // 32 ends at 4098. Narrower reads leave the upper bytes of value zero.
  if (offset + width / 8 <= space_.size()) std::memcpy(&value, space_.data() + offset, width / 8);
  return value;
}

void ConfigSpaceFunction::Poke(uint16_t offset, unsigned width, uint32_t value) {
  if (offset + width / 8 <= space_.size()) std::memcpy(space_.data() + offset, &value, width / 8);
}

uint32_t ConfigSpaceFunction::ConfigRead(uint16_t offset, unsigned width) { return Peek(offset, width); }

void ConfigSpaceFunction::ConfigWrite(uint16_t offset, unsigned width, uint32_t value) {
  // Identification registers are read-only.
  if (offset < 0x04) return;
  Poke(offset, width, value);
}

void PciExpressWindow::Attach(uint8_t device, uint8_t function, PciFunction& f) {
  // Device 28, function 4 gives 28 << 3 | 4 = 0xE4.
  const uint8_t key = static_cast<uint8_t>((device & 0x1F) << 3 | (function & 7));
  // Keeps the keys sorted and unique, so the search behind bridges does not depend on the order of
  // attachment. Attaching again at the same place only replaces the pointer.
  const auto at = std::lower_bound(attached_.begin(), attached_.end(), key);
  if (at == attached_.end() || *at != key) attached_.insert(at, key);
  bus0_[key] = &f;
}

PciFunction* PciExpressWindow::Resolve(uint8_t bus, uint8_t device, uint8_t function) const {
  if (bus == 0) return bus0_[(device & 0x1F) << 3 | (function & 7)];
  // Behind a bridge: the first function on bus 0 (by device and function)
  // that forwards the cycle.
  for (const uint8_t key : attached_) {
    if (PciFunction* behind = bus0_[key]->Downstream(bus, device, function)) return behind;
  }
  return nullptr;
}

uint32_t PciExpressWindow::Read(uint32_t address, unsigned width) {
  // For 0xE00E4010 the offset is 0xE4010: bus 0, device 28, function 4, register 0x10.
  const uint32_t offset = address - kPciExpressBase;
  PciFunction* f = Resolve(offset >> 20, (offset >> 15) & 0x1F, (offset >> 12) & 7);
  // A function that is not there answers all-ones.
  if (f == nullptr) {
    Absent(offset, width, false, 0xFFFFFFFFu);
    return 0xFFFFFFFFu;
  }
  return f->ConfigRead(offset & 0xFFF, width);
}

void PciExpressWindow::Write(uint32_t address, unsigned width, uint32_t value) {
  const uint32_t offset = address - kPciExpressBase;
  PciFunction* f = Resolve(offset >> 20, (offset >> 15) & 0x1F, (offset >> 12) & 7);
  if (f != nullptr) {
    f->ConfigWrite(offset & 0xFFF, width, value);
  } else {
    Absent(offset, width, true, value);
  }
}

void PciExpressWindow::Absent(uint32_t offset, unsigned width, bool write, uint32_t value) const {
  if (!machine_.Listening()) return;
  const_cast<Machine&>(machine_).Emit(FunctionAbsent{static_cast<uint8_t>(offset >> 20),
                                                     static_cast<uint8_t>((offset >> 15) & 0x1F),
                                                     static_cast<uint8_t>((offset >> 12) & 7),
                                                     static_cast<uint16_t>(offset & 0xFFF), static_cast<uint8_t>(width),
                                                     write, value});
}

}  // namespace sim
