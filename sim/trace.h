// The hardware trace: every primitive call the module code makes, in order.
//
// Device accesses (memory-mapped and port I/O) are kept apart from processor
// primitives (SIDT, TSC, pause, interrupt flag), so that "nothing was
// touched" means no device access even though every service call reads the
// IDT base. Identical consecutive accesses (a busy poll) are one entry with
// a count, and so is a run of TSC reads and pauses with nothing between
// them, so a bounded poll of 2^28 reads costs one entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class AccessKind : uint8_t {
  MemRead,
  MemWrite,
  PortIn,
  PortOut,
  Spin,  // a run of TSC reads and pauses
  IrqOff,
  IrqOn,
  ReadFlags,
  IdtBase,
};

const char* ToString(AccessKind kind);

struct Access {
  AccessKind kind{};
  uint8_t width = 0;  // bits: 8, 16, 32 (64 for TSC)
  uint32_t address = 0;  // physical address or port
  uint64_t value = 0;  // value read or written; last TSC value for a spin
  uint64_t count = 1;  // identical consecutive accesses; TSC reads for a spin
  uint64_t pauses = 0;  // pause hints inside a spin
  uint64_t firstPs = 0;  // virtual time of the first access
  uint64_t lastPs = 0;  // virtual time of the last access
  bool claimed = true;  // false when no device answers at the address

  bool IsDevice() const {
    return kind == AccessKind::MemRead || kind == AccessKind::MemWrite || kind == AccessKind::PortIn ||
           kind == AccessKind::PortOut;
  }
  bool IsWrite() const { return kind == AccessKind::MemWrite || kind == AccessKind::PortOut; }
  std::string Describe() const;
};

class Trace {
 public:
  void Record(const Access& access);
  void Clear() { entries_.clear(); }

  const std::vector<Access>& Entries() const { return entries_; }
  // Only memory-mapped and port accesses, in order.
  std::vector<Access> DeviceAccesses() const;
  // Device accesses that no device claimed.
  std::vector<Access> Unclaimed() const;
  // Device writes to one address, in order (each coalesced entry once).
  std::vector<Access> WritesTo(uint32_t address) const;
  // Index of the first entry at or after `from` for which pred holds, or npos.
  template <class Pred>
  size_t Find(Pred pred, size_t from = 0) const {
    for (size_t i = from; i < entries_.size(); ++i) {
      if (pred(entries_[i])) return i;
    }
    return npos;
  }
  static constexpr size_t npos = static_cast<size_t>(-1);

  std::string Dump(bool devicesOnly = true) const;

 private:
  std::vector<Access> entries_;
};

}  // namespace sim
