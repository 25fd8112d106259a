#include "sim/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

namespace sim {

namespace {
Machine* gCurrent = nullptr;

// (hi:lo) / v for hi < v, so that the quotient fits 64 bits: long division
// in base 2^32 with a normalised divisor, two quotient digits, each
// estimated from the divisor's top digit and corrected at most twice. Every
// TSC read past about 9 ms of virtual time lands here, so it must be quick.
uint64_t Divide128By64(uint64_t hi, uint64_t lo, uint64_t v) {
  constexpr uint64_t kBase = 1ull << 32;
  const int shift = __builtin_clzll(v);
  v <<= shift;
  const uint64_t vHi = v >> 32, vLo = v & 0xFFFFFFFFu;
  const uint64_t top = shift == 0 ? hi : (hi << shift) | (lo >> (64 - shift));
  const uint64_t rest = lo << shift;
  const uint64_t restHi = rest >> 32, restLo = rest & 0xFFFFFFFFu;

  uint64_t q1 = top / vHi, r = top - q1 * vHi;
  while (q1 >= kBase || q1 * vLo > kBase * r + restHi) {
    --q1;
    r += vHi;
    if (r >= kBase) break;
  }
  // Wraps modulo 2^64 on the way; the true value is below v.
  const uint64_t middle = top * kBase + restHi - q1 * v;
  uint64_t q0 = middle / vHi;
  r = middle - q0 * vHi;
  while (q0 >= kBase || q0 * vLo > kBase * r + restLo) {
    --q0;
    r += vHi;
    if (r >= kBase) break;
  }
  return q1 * kBase + q0;
}

// floor(a * b / c) without overflow; the 32-bit host has no 128-bit type.
// The quotient must fit 64 bits.
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t product;
  if (!__builtin_mul_overflow(a, b, &product)) return product / c;
  // 128-bit product as hi:lo from four 32x32 partial products.
  const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32, bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
  const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
  const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  const uint64_t lo = (ll & 0xFFFFFFFFu) | (mid << 32);
  const uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  return Divide128By64(hi, lo, c);
}

uint32_t AllOnes(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1); }
}  // namespace

Machine::Machine(MachineConfig config)
    : config_(config), ram_(std::make_unique<Ram>()), interruptsEnabled_(config.interruptsEnabled),
      pausePs_(config.costs.pauseBasePs) {
  idt_ = static_cast<uint8_t*>(ram_->Allocate(8 + 256 * 8, 8));
  previous_ = gCurrent;
  gCurrent = this;
}

Machine::~Machine() { gCurrent = previous_; }

Machine& Machine::Current() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "sim: a hardware primitive was called with no simulated machine\n");
    std::abort();
  }
  return *gCurrent;
}

Machine* Machine::CurrentOrNull() { return gCurrent; }

void Machine::MapMmio(uint32_t base, uint32_t size, MmioDevice& device) {
  // Later mappings win, so a specific device can sit inside a wider window.
  mmio_.insert(mmio_.begin(), MmioRange{base, size, &device});
}

void Machine::MapPorts(uint16_t first, uint16_t count, PortDevice& device) {
  ports_.insert(ports_.begin(), PortRange{first, count, &device});
}

std::vector<Machine::Window> Machine::MmioWindows() const {
  std::vector<Window> windows;
  for (const MmioRange& r : mmio_) windows.push_back(Window{r.base, r.size});
  return windows;
}

MmioDevice* Machine::FindMmio(uint32_t address) const {
  for (const MmioRange& r : mmio_) {
    if (address - r.base < r.size) return r.device;
  }
  return nullptr;
}

PortDevice* Machine::FindPort(uint16_t port) const {
  for (const PortRange& r : ports_) {
    if (static_cast<uint16_t>(port - r.first) < r.count) return r.device;
  }
  return nullptr;
}

// The record is taken by reference, not copied: a bounded poll passes
// through here 0x0FFFFFFF times.
void Machine::DeviceAccessed(Access&& access) {
  EndSpin();
  nowPs_ += config_.costs.deviceAccessPs;
  access.lastPs = nowPs_;
  access.firstPs = nowPs_;
  trace_.Record(access);
  for (const AccessObserver& observer : observers_) observer(access);
}

uint32_t Machine::MemRead(uint32_t address, unsigned width) {
  MmioDevice* device = FindMmio(address);
  const uint32_t value = device ? (device->Read(address, width) & AllOnes(width)) : AllOnes(width);
  DeviceAccessed(Access{AccessKind::MemRead, static_cast<uint8_t>(width), address, value, 1, 0, 0, 0, device != nullptr});
  return value;
}

void Machine::MemWrite(uint32_t address, unsigned width, uint32_t value) {
  MmioDevice* device = FindMmio(address);
  value &= AllOnes(width);
  // The trace entry comes first, so observers and a device that reacts to
  // the write see time in order.
  DeviceAccessed(Access{AccessKind::MemWrite, static_cast<uint8_t>(width), address, value, 1, 0, 0, 0, device != nullptr});
  if (device) device->Write(address, width, value);
}

uint32_t Machine::PortIn(uint16_t port, unsigned width) {
  PortDevice* device = FindPort(port);
  const uint32_t value = device ? (device->In(port, width) & AllOnes(width)) : AllOnes(width);
  DeviceAccessed(Access{AccessKind::PortIn, static_cast<uint8_t>(width), port, value, 1, 0, 0, 0, device != nullptr});
  return value;
}

void Machine::PortOut(uint16_t port, unsigned width, uint32_t value) {
  PortDevice* device = FindPort(port);
  value &= AllOnes(width);
  DeviceAccessed(Access{AccessKind::PortOut, static_cast<uint8_t>(width), port, value, 1, 0, 0, 0, device != nullptr});
  if (device) device->Out(port, width, value);
}

void Machine::EndSpin() {
  // Any primitive other than a TSC read or a pause ends the spin: the next
  // pause costs the base price again.
  inSpin_ = false;
  pausePs_ = config_.costs.pauseBasePs;
}

void Machine::SpinStep(uint64_t costPs, bool isPause, uint64_t tscValue) {
  if (!inSpin_) {
    inSpin_ = true;
    spinStartPs_ = nowPs_;
  }
  const uint64_t first = nowPs_;
  nowPs_ += costPs;
  Access a{AccessKind::Spin, 64, 0, tscValue, isPause ? 0u : 1u, isPause ? 1u : 0u, first, nowPs_, true};
  ProcessorPrimitive(a);
}

void Machine::ProcessorPrimitive(const Access& access) {
  trace_.Record(access);
  for (const AccessObserver& observer : primitiveObservers_) observer(access);
}

uint64_t Machine::TscRead() {
  // The value is taken before the read's own cost, as the counter is
  // sampled when the instruction executes.
  const uint64_t value = scriptedTscNext_ < scriptedTsc_.size() ? scriptedTsc_[scriptedTscNext_++] : Tsc();
  SpinStep(config_.costs.tscReadPs, false, value);
  return value;
}

void Machine::Pause() {
  const uint64_t cost = pausePs_;
  SpinStep(cost, true, 0);
  const uint64_t cap = (nowPs_ - spinStartPs_) / config_.costs.pauseCapDivisor;
  pausePs_ = std::max(config_.costs.pauseBasePs, std::min(pausePs_ * 2, cap));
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
  return MulDiv(ps, config_.tscHz, kPsPerSecond);
}

uint32_t Machine::PmTimerCount() const {
  return static_cast<uint32_t>(MulDiv(nowPs_, kPmTimerHz, kPsPerSecond)) & 0x00FFFFFFu;
}

}  // namespace sim
