// The sideband message bridge, bus 0 device 31 function 1: messages to the
// chipset's internal ports.
//
// Registers (configuration offsets): 0x00 vendor ID, 0xD0 message address
// (port id in bits 31-24, offset bits 15-0), 0xD4 data, 0xD8 status and
// command word (bit 0 busy, bits 2-1 response, bits 15-8 opcode), 0xDA
// routing word, 0xDC extended address (offset bits 47-16). Writing the
// status word with bit 0 set while the bridge is idle sends the message:
// the bridge stays busy for a configured number of status reads (or for
// ever), then clears bit 0, reports its response in bits 2-1 and, for
// opcode 0x13 with response 0, writes the data into the addressed
// register of the port's device: a lock register changes only this way.
//
// Timeouts cost 0x0FFFFFFF status reads, so the status read is kept cheap:
// the bridge's 4 KiB of configuration space is also mapped straight into
// the address map, ahead of the PCI Express window, and a busy read is a
// counter step.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {

inline constexpr uint8_t kSidebandBridgeDevice = 31;
inline constexpr uint8_t kSidebandBridgeFunction = 1;
inline constexpr uint16_t kSidebandRegAddress = 0xD0;
inline constexpr uint16_t kSidebandRegData = 0xD4;
inline constexpr uint16_t kSidebandRegStatus = 0xD8;
inline constexpr uint16_t kSidebandRegRouting = 0xDA;
inline constexpr uint16_t kSidebandRegExtended = 0xDC;
// The opcode whose message writes its data into the addressed register.
inline constexpr uint8_t kSidebandWriteOpcode = 0x13;

// A chipset port that sideband messages reach.
class SidebandTarget {
 public:
  virtual ~SidebandTarget() = default;
  virtual void SidebandWrite(uint32_t offset, uint32_t value) = 0;
};

// How one message completes.
struct SidebandReply {
  // Status reads after the start that still show busy; nullopt: never completes.
  std::optional<uint64_t> busyReads = 0;
  uint8_t response = 0;  // 0 success, 1 to 3 failure
};

struct SidebandConfig {
  std::optional<uint16_t> vendorId = 0x1D0B;  // nullopt: no bridge at 0:31.1
  // Status reads that show busy before the first message (one still in
  // flight from before the boot); nullopt: never idle.
  std::optional<uint64_t> busyReadsAtStart = 0;
  // The status word at reset, bits 15-1 (bits 2-1: an earlier response).
  uint16_t initialStatus = 0;
  SidebandReply reply{};  // every message completes so ...
  std::vector<SidebandReply> script{};  // ... unless message i has script[i]
};

// A message as the bridge received it.
struct SidebandMessageRecord {
  uint8_t port = 0;
  uint64_t offset = 0;  // extended address << 16 | low 16 bits
  uint32_t data = 0;
  uint8_t opcode = 0;
  uint16_t routing = 0;
  bool completed = false;
  uint8_t response = 0;
  bool delivered = false;  // the data reached a port's register
};

// The MMIO interface comes first: the poll path then needs no this-adjusting thunk.
class SidebandBridge : public MmioDevice, public ConfigSpaceFunction {
 public:
  SidebandBridge(const Machine& machine, const SidebandConfig& config);

  // PCI configuration space.
  uint32_t ConfigRead(uint16_t offset, unsigned width) override;
  void ConfigWrite(uint16_t offset, unsigned width, uint32_t value) override;
  // The direct mapping of the same space.
  uint32_t Read(uint32_t address, unsigned width) override;
  void Write(uint32_t address, unsigned width, uint32_t value) override;

  void Connect(uint8_t port, SidebandTarget& target) { targets_[port] = &target; }
  const std::vector<SidebandMessageRecord>& Messages() const { return messages_; }
  bool Busy() const { return (status_ & 1) != 0; }
  uint16_t Status() const { return status_; }

 private:
  uint32_t StatusRead(unsigned width);
  void Start();
  void Complete();

  void Report(const EventPayload& what) const {
    if (machine_.Listening()) const_cast<Machine&>(machine_).Emit(what);
  }

  const Machine& machine_;
  SidebandConfig config_;
  uint16_t status_;
  std::optional<uint64_t> busyLeft_;  // nullopt while busy: busy for ever
  std::map<uint8_t, SidebandTarget*> targets_;
  std::vector<SidebandMessageRecord> messages_;
};

class Gpio;

// The bridge, attached and mapped when configured, with the GPIO ports
// connected; null when absent.
SidebandBridge* AddSideband(Machine& machine, PciExpressWindow& pcie, const SidebandConfig& config, Gpio& gpio);

}  // namespace sim
