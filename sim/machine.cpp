/*
 * Keeps one virtual clock and turns each hardware primitive into a step of that clock, a trace
 * entry and calls to observers. A device access first ends a running spin, which hands the pending
 * run to the observers, then finds the device, advances the time and records the access. Reads ask
 * the device before the clock moves and writes reach it afterwards. Events a device raises during
 * a read are held back until the read itself has been recorded. The processor primitives follow
 * the same pattern without a device: end the spin, pay the price, record, observe.
 */
#include "sim/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

namespace sim {

namespace {
// Shifting a 32-bit value by 32 is undefined, so full width is a case of its own. Width 8 gives
// 0xFF, width 16 gives 0xFFFF.
SIM_HOT_PATH inline uint32_t AllOnes(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1); }
}  // namespace

Machine* Machine::current_ = nullptr;

namespace {
// A divisor of 1024 gives 10, so Pause can shift instead of divide. Zero or a value such as 1000
// gives -1, which selects the division.
int PowerOfTwoShift(uint64_t divisor) {
  return divisor != 0 && (divisor & (divisor - 1)) == 0 ? __builtin_ctzll(divisor) : -1;
}
}  // namespace

Machine::Machine(MachineConfig config)
    : config_(config), ram_(std::make_unique<Ram>()), interruptsEnabled_(config.interruptsEnabled),
      pausePs_(config.costs.pauseBasePs), capShift_(PowerOfTwoShift(config.costs.pauseCapDivisor)),
      tsc_(config.tscHz), pmTimer_(kPmTimerHz) {
  // Eight bytes come before the 256 entries of eight bytes each. The IDT base is therefore idt_ +
  // 8, and the word right below it belongs to the same block.
  idt_ = static_cast<uint8_t*>(ram_->Allocate(8 + 256 * 8, 8));
  // Machines nest: each remembers the one it displaced and the destructor puts that one back. They
  // must be destroyed in the reverse order of their making, or current_ would name the wrong
  // machine.
  previous_ = current_;
  current_ = this;
}

Machine::~Machine() { current_ = previous_; }

void Machine::NoMachine() {
  std::fprintf(stderr, "sim: a hardware primitive was called with no simulated machine\n");
  std::abort();
}

void Machine::MapMmio(uint32_t base, uint32_t size, MmioDevice& device) {
  // Later mappings win, so a specific device can sit inside a wider window.
  mmio_.insert(mmio_.begin(), MmioRange{base, size, &device});
  // The insertion may move the vector's storage, so the plain pointer and count must be taken
  // again after each change.
  mmioTable_ = mmio_.data();
  mmioCount_ = mmio_.size();
}

void Machine::MapPorts(uint16_t first, uint16_t count, PortDevice& device) {
  ports_.insert(ports_.begin(), PortRange{first, count, &device});
  portTable_ = ports_.data();
  portCount_ = ports_.size();
}

std::vector<Machine::Window> Machine::MmioWindows() const {
  std::vector<Window> windows;
  for (const MmioRange& r : mmio_) windows.push_back(Window{r.base, r.size});
  return windows;
}

// The device searches walk plain tables: the library's container helpers
// carry the sanitizer's checks and so cannot be inlined here (hot_path.h).
SIM_UNCHECKED MmioDevice* Machine::FindMmio(uint32_t address) const {
  for (size_t i = 0; i < mmioCount_; ++i) {
    // One unsigned comparison checks both ends. With base 0x1000 and size 0x100, address 0x10FF
    // gives 0xFF and matches, while 0x0FFF wraps to 0xFFFFFFFF and does not.
    if (address - mmioTable_[i].base < mmioTable_[i].size) return mmioTable_[i].device;
  }
  return nullptr;
}

SIM_UNCHECKED PortDevice* Machine::FindPort(uint16_t port) const {
  for (size_t i = 0; i < portCount_; ++i) {
    // The cast undoes the promotion to int. Port 0x6F against first 0x70 would otherwise give -1,
    // which is below any count, instead of 0xFFFF.
    if (static_cast<uint16_t>(port - portTable_[i].first) < portTable_[i].count) return portTable_[i].device;
  }
  return nullptr;
}

// The record is taken by reference, not copied: a bounded poll passes
// through here 0x0FFFFFFF times.
SIM_UNCHECKED void Machine::DeviceAccessed(Access&& access) {
  // Callers leave both times at 0; they are filled in here, once the price is paid.
  nowPs_ += config_.costs.deviceAccessPs;
  access.lastPs = nowPs_;
  access.firstPs = nowPs_;
  trace_.RecordDevice(access.kind, access.width, access.address, access.value, access.claimed, nowPs_);
  if (deviceObserved_) ObserveDevice(access);
  if (!access.claimed && listening_) {
    Deliver(Event{accessStartPs_, nowPs_, nowPs_, 1,
                  Unclaimed{static_cast<uint8_t>(access.kind), access.width, access.address,
                            static_cast<uint32_t>(access.value)}});
  }
  if (deferEvents_) DeliverDeferredEvents();
}

void Machine::Emit(const EventPayload& what) {
  // The end time is computed from the start because the clock has not advanced yet during a read
  // but already has during a write. Both get the same stamp this way.
  const uint64_t ps = accessStartPs_ + config_.costs.deviceAccessPs;
  const Event event{accessStartPs_, ps, ps, 1, what};
  if (deferEvents_) {
    deferredEvents_.push_back(event);
    return;
  }
  Deliver(event);
}

void Machine::DeliverDeferredEvents() {
  // Cleared before the loop, so that an event emitted by an observer is delivered at once and not
  // appended to the vector being walked.
  deferEvents_ = false;
  for (const Event& e : deferredEvents_) Deliver(e);
  deferredEvents_.clear();
}

void Machine::Deliver(const Event& event) {
  for (const EventObserver& observer : eventObservers_) observer(event);
}

void Machine::ObserveDevice(const Access& access) {
  for (const AccessObserver& observer : observers_) observer(access);
}

SIM_UNCHECKED uint32_t Machine::MemRead(uint32_t address, unsigned width) {
  BeginDeviceAccess(true);
  MmioDevice* device = FindMmio(address);
  // An address that no device claims reads as all ones, 0xFFFF at width 16.
  const uint32_t value = device ? (device->Read(address, width) & AllOnes(width)) : AllOnes(width);
  DeviceAccessed(Access{AccessKind::MemRead, static_cast<uint8_t>(width), address, value, 1, 0, 0, 0, device != nullptr});
  return value;
}

SIM_UNCHECKED void Machine::MemWrite(uint32_t address, unsigned width, uint32_t value) {
  BeginDeviceAccess(false);
  MmioDevice* device = FindMmio(address);
  value &= AllOnes(width);
  // The trace entry comes first, so observers and a device that reacts to
  // the write see time in order.
  DeviceAccessed(Access{AccessKind::MemWrite, static_cast<uint8_t>(width), address, value, 1, 0, 0, 0, device != nullptr});
  if (device) device->Write(address, width, value);
}

SIM_UNCHECKED uint32_t Machine::PortIn(uint16_t port, unsigned width) {
  BeginDeviceAccess(true);
  PortDevice* device = FindPort(port);
  const uint32_t value = device ? (device->In(port, width) & AllOnes(width)) : AllOnes(width);
  DeviceAccessed(Access{AccessKind::PortIn, static_cast<uint8_t>(width), port, value, 1, 0, 0, 0, device != nullptr});
  return value;
}

SIM_UNCHECKED void Machine::PortOut(uint16_t port, unsigned width, uint32_t value) {
  BeginDeviceAccess(false);
  PortDevice* device = FindPort(port);
  value &= AllOnes(width);
  DeviceAccessed(Access{AccessKind::PortOut, static_cast<uint8_t>(width), port, value, 1, 0, 0, 0, device != nullptr});
  if (device) device->Out(port, width, value);
}

void Machine::FlushObservers() {
  if (!spinPending_) return;
  // Cleared before the observers run, so an observer that itself calls FlushObservers returns at
  // once and does not get the run twice.
  spinPending_ = false;
  ObservePrimitive(pendingSpin_);
  if (listening_) {
    Deliver(Event{pendingSpin_.firstPs, pendingSpin_.firstPs, pendingSpin_.lastPs, 1,
                  WaitRun{pendingSpin_.count, pendingSpin_.pauses, pendingSpin_.value}});
  }
}

SIM_UNCHECKED void Machine::EndSpin() {
  if (spinPending_) FlushObservers();
  // Any primitive other than a TSC read or a pause ends the spin: the next
  // pause costs the base price again.
  inSpin_ = false;
  pausePs_ = config_.costs.pauseBasePs;
}

void Machine::ProcessorPrimitive(const Access& access) {
  trace_.Record(access);
  ObservePrimitive(access);
  if (!listening_) return;
  ProcessorStep::Kind kind = ProcessorStep::Kind::IdtBase;
  switch (access.kind) {
    case AccessKind::IrqOff: kind = ProcessorStep::Kind::IrqOff; break;
    case AccessKind::IrqOn: kind = ProcessorStep::Kind::IrqOn; break;
    case AccessKind::ReadFlags: kind = ProcessorStep::Kind::ReadFlags; break;
    default: break;
  }
  // The callers have already advanced the clock by processorPs, so the start is found by
  // subtracting it.
  Deliver(Event{access.lastPs - config_.costs.processorPs, access.lastPs, access.lastPs, 1, ProcessorStep{kind}});
}

void Machine::ObservePrimitive(const Access& access) {
  for (const AccessObserver& observer : primitiveObservers_) observer(access);
}

uint64_t Machine::NextScriptedTsc() {
  // Must only be called while scripted reads are left, as TscRead checks; at zero the count would
  // wrap.
  --scriptedTscLeft_;
  return scriptedTsc_[scriptedTscNext_++];
}

void Machine::IrqOff() {
  EndSpin();
  nowPs_ += config_.costs.processorPs;
  interruptsEnabled_ = false;
  ProcessorPrimitive(Access{AccessKind::IrqOff, 0, 0, 0, 1, 0, nowPs_, nowPs_, true});
}

void Machine::IrqOn() {
  EndSpin();
  nowPs_ += config_.costs.processorPs;
  interruptsEnabled_ = true;
  ProcessorPrimitive(Access{AccessKind::IrqOn, 0, 0, 1, 1, 0, nowPs_, nowPs_, true});
}

uint16_t Machine::ReadFlags() {
  EndSpin();
  nowPs_ += config_.costs.processorPs;
  // Bit 1 of the flags always reads 1; bit 9 is the interrupt-enable flag.
  const uint16_t flags = static_cast<uint16_t>(0x0002 | (interruptsEnabled_ ? 0x0200 : 0));
  ProcessorPrimitive(Access{AccessKind::ReadFlags, 16, 0, flags, 1, 0, nowPs_, nowPs_, true});
  return flags;
}

uint32_t Machine::IdtBase() {
  EndSpin();
  nowPs_ += config_.costs.processorPs;
  const uint32_t base = IdtAddress();
  ProcessorPrimitive(Access{AccessKind::IdtBase, 32, 0, base, 1, 0, nowPs_, nowPs_, true});
  return base;
}

void Machine::SetPeiServicesPointer(uint32_t value) { std::memcpy(idt_ + 4, &value, sizeof value); }

uint64_t Machine::TscAt(uint64_t ps) const {
  // Computed afresh from the given time, without touching the running clock tsc_. At 2 GHz,
  // 1,000,000 ps give 2000 ticks.
  return MulDiv(ps, config_.tscHz, kPsPerSecond);
}


}  // namespace sim
