/*
 * Models a message bridge whose status word drives everything: a write with the busy bit set
 * copies the address, data and routing registers into a message record, and later status reads
 * count it down and finish it. Time is measured purely in status reads, so a message that nobody
 * polls stays under way. Configuration cycles and the direct mapping share one status word and one
 * counter, so polls through either path advance the same message.
 */
#include "sim/devices/sideband.h"

#include "sim/devices/gpio.h"

namespace sim {

namespace {
constexpr uint16_t kBusy = 0x0001;
constexpr uint16_t kResponseBits = 0x0006;
constexpr unsigned kResponseShift = 1;
constexpr unsigned kOpcodeShift = 8;
constexpr unsigned kPortShift = 24;
constexpr uint32_t kLowOffsetMask = 0xFFFF;
constexpr unsigned kExtendedShift = 16;
constexpr uint32_t kConfigSpaceMask = 0xFFF;
constexpr uint32_t kConfigSpaceSize = 0x1000;
}  // namespace

SidebandBridge::SidebandBridge(const Machine& machine, const SidebandConfig& config)
    : ConfigSpaceFunction(config.vendorId.value_or(0xFFFF), 0x0000),
      machine_(machine),
      config_(config),
      status_(static_cast<uint16_t>(config.initialStatus & ~kBusy)) {
  // A message from before the boot may still be under way.
  if (!config.busyReadsAtStart || *config.busyReadsAtStart > 0) {
    // An empty count leaves busyLeft_ empty too, and the bridge then stays busy for good, since
    // StatusRead completes a message only when there is a count.
    status_ |= kBusy;
    busyLeft_ = config.busyReadsAtStart;
  }
}

uint32_t SidebandBridge::ConfigRead(uint16_t offset, unsigned width) {
  if (offset == kSidebandRegStatus) return StatusRead(width);
  const uint32_t value = ConfigSpaceFunction::ConfigRead(offset, width);
  if (offset == 0 && width == 16) Report(SidebandBridgeProbed{static_cast<uint16_t>(value)});
  return value;
}

uint32_t SidebandBridge::StatusRead(unsigned width) {
  // The poll path: a counter step while busy.
  if ((status_ & kBusy) != 0 && busyLeft_) {
    // With busyReads 2, the first two reads take the count to 1 and 0 and still show busy; the
    // third finds 0 and completes, so it already returns the response.
    if (*busyLeft_ == 0) {
      Complete();
    } else {
      --*busyLeft_;
    }
  }
  if (machine_.Listening()) Report(SidebandPolled{status_, (status_ & kBusy) != 0});
  if (width == 16) return status_;
  return status_ | (Peek(kSidebandRegRouting, 16) << 16);
}

void SidebandBridge::ConfigWrite(uint16_t offset, unsigned width, uint32_t value) {
  const uint32_t end = offset + width / 8;
  if (offset > kSidebandRegStatus || end <= kSidebandRegStatus) {
    ConfigSpaceFunction::ConfigWrite(offset, width, value);
    return;
  }
  // A write that covers the status word (a 32-bit write also the routing word).
  if (width == 32) Poke(kSidebandRegRouting, 16, value >> 16);
  // While a message is under way the bridge holds its status word.
  if ((status_ & kBusy) != 0) return;
  status_ = static_cast<uint16_t>(value & ~kBusy);
  if ((value & kBusy) != 0) Start();
}

uint32_t SidebandBridge::Read(uint32_t address, unsigned width) {
  const uint16_t offset = static_cast<uint16_t>(address & kConfigSpaceMask);
  if (offset == kSidebandRegStatus) return StatusRead(width);
  return SidebandBridge::ConfigRead(offset, width);
}

void SidebandBridge::Write(uint32_t address, unsigned width, uint32_t value) {
  SidebandBridge::ConfigWrite(static_cast<uint16_t>(address & kConfigSpaceMask), width, value);
}

void SidebandBridge::Start() {
  const uint32_t address = Peek(kSidebandRegAddress, 32);
  SidebandMessageRecord message;
  message.port = static_cast<uint8_t>(address >> kPortShift);
  // Widened to 64 bits before the shift so that the upper half of the extended register survives:
  // extended 0x00000001 with low bits 0x0080 gives 0x10080.
  message.offset = (uint64_t{Peek(kSidebandRegExtended, 32)} << kExtendedShift) | (address & kLowOffsetMask);
  message.data = Peek(kSidebandRegData, 32);
  message.opcode = static_cast<uint8_t>(status_ >> kOpcodeShift);
  message.routing = static_cast<uint16_t>(Peek(kSidebandRegRouting, 16));
  // The first message of the boot takes script[0]; past the end of the script the common reply
  // applies. Complete finds the same entry again from the last index, which works because no
  // second message can start while one is busy.
  const size_t index = messages_.size();
  messages_.push_back(message);
  const SidebandReply& reply = index < config_.script.size() ? config_.script[index] : config_.reply;
  status_ |= kBusy;
  busyLeft_ = reply.busyReads;
  Report(SidebandStarted{message.port, address & kLowOffsetMask, message.data, message.opcode});
}

void SidebandBridge::Complete() {
  status_ = static_cast<uint16_t>(status_ & ~kBusy);
  // Only a message sent in this boot reports a response; one from before
  // the boot just ends.
  if (messages_.empty() || messages_.back().completed) return;
  SidebandMessageRecord& message = messages_.back();
  const size_t index = messages_.size() - 1;
  const SidebandReply& reply = index < config_.script.size() ? config_.script[index] : config_.reply;
  message.completed = true;
  message.response = reply.response & 3;
  // Response 1 turns status 0x1300 into 0x1302; the opcode bits stay.
  status_ = static_cast<uint16_t>((status_ & ~kResponseBits) | (message.response << kResponseShift));
  if (message.opcode == kSidebandWriteOpcode && message.response == 0) {
    // Looked up with find, so an unconnected port adds no null target; its message still completes
    // with response 0, only undelivered.
    auto target = targets_.find(message.port);
    if (target != targets_.end()) {
      target->second->SidebandWrite(static_cast<uint32_t>(message.offset), message.data);
      message.delivered = true;
    }
  }
  Report(SidebandCompleted{message.port, static_cast<uint32_t>(message.offset & kLowOffsetMask), message.data,
                           message.response, message.delivered});
}

SidebandBridge* AddSideband(Machine& machine, PciExpressWindow& pcie, const SidebandConfig& config, Gpio& gpio) {
  if (!config.vendorId) return nullptr;
  SidebandBridge& bridge = machine.Own<SidebandBridge>(machine, config);
  for (unsigned port = kGpioFirstPort; port <= kGpioLastPort; ++port) {
    bridge.Connect(static_cast<uint8_t>(port), *gpio.Port(static_cast<uint8_t>(port)));
  }
  pcie.Attach(kSidebandBridgeDevice, kSidebandBridgeFunction, bridge);
  // The fast path: the same space, found before the window is searched.
  machine.MapMmio(PciAddress(0, kSidebandBridgeDevice, kSidebandBridgeFunction, 0), kConfigSpaceSize, bridge);
  return &bridge;
}

}  // namespace sim
