#include "sim/trace.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace sim {

const char* ToString(AccessKind kind) {
  switch (kind) {
    case AccessKind::MemRead: return "read";
    case AccessKind::MemWrite: return "write";
    case AccessKind::PortIn: return "in";
    case AccessKind::PortOut: return "out";
    case AccessKind::Spin: return "spin";
    case AccessKind::IrqOff: return "cli";
    case AccessKind::IrqOn: return "sti";
    case AccessKind::ReadFlags: return "pushf";
    case AccessKind::IdtBase: return "sidt";
  }
  return "?";
}

std::string Access::Describe() const {
  char text[160];
  if (kind == AccessKind::Spin) {
    std::snprintf(text, sizeof text, "spin %llu tsc reads, %llu pauses, %.3f..%.3f us",
                  static_cast<unsigned long long>(count), static_cast<unsigned long long>(pauses), firstPs / 1e6,
                  lastPs / 1e6);
  } else if (IsDevice()) {
    const bool port = kind == AccessKind::PortIn || kind == AccessKind::PortOut;
    // Four bits make a hex digit, so width / 4 pads a 32-bit value to 8 digits and an 8-bit one to
    // 2. The temporary string behind c_str() lives until the snprintf call has finished.
    std::snprintf(text, sizeof text, "%-5s%u %s0x%0*X = 0x%0*llX%s%s", ToString(kind), width, port ? "port " : "",
                  port ? 4 : 8, address, width / 4, static_cast<unsigned long long>(value),
                  count > 1 ? (" x" + std::to_string(count)).c_str() : "", claimed ? "" : " (unclaimed)");
  } else {
    std::snprintf(text, sizeof text, "%s 0x%llX", ToString(kind), static_cast<unsigned long long>(value));
  }
  return text;
}

void Trace::Record(const Access& access) {
  if (last_ != nullptr) {
    Access& last = *last_;
    // The value is part of the match, so a poll whose register changes starts a new entry and the
    // change stays visible.
    const bool sameDevice = access.IsDevice() && last.kind == access.kind && last.width == access.width &&
                            last.address == access.address && last.value == access.value &&
                            last.claimed == access.claimed;
    if (sameDevice) {
      last.count += 1;
      last.lastPs = access.lastPs;
      deviceAccesses_ += 1;
      return;
    }
    if (access.kind == AccessKind::Spin && last.kind == AccessKind::Spin) {
      last.count += access.count;
      last.pauses += access.pauses;
      // A step made of pauses alone has a count of 0 and brings no TSC reading, so the last one is
      // kept.
      if (access.count != 0) last.value = access.value;
      last.lastPs = access.lastPs;
      return;
    }
  }
  // The slot is raw storage, hence placement new. Keeping a pointer to it is sound because blocks
  // never move when the trace grows.
  last_ = new (NextSlot()) Access(access);
  if (access.IsDevice()) {
    deviceAccesses_ += access.count;
    if (!access.claimed) ++unclaimedEntries_;
  } else if (access.kind == AccessKind::Spin) {
    ++spinEntries_;
  } else {
    primitives_ += access.count;
  }
}

void Trace::NextBlock() {
  // size_ does not yet count the entry being placed: at 1024 entries, 1024 >> 10 selects block 1.
  // After Clear it is 0 again, so existing blocks are refilled before a new one is allocated.
  const size_t block = size_ >> kBlockShift;
  if (block == blocks_.size()) blocks_.emplace_back(std::allocator<Access>().allocate(kBlockEntries));
  cursor_ = blocks_[block].get();
  blockEnd_ = cursor_ + kBlockEntries;
}

TraceEntries::operator std::vector<Access>() const {
  constexpr size_t kBlock = size_t{1} << kTraceBlockShift;
  const size_t n = trace_->Size();
  std::vector<Access> copy;
  copy.reserve(n);
  for (size_t i = 0; i < n; i += kBlock) {
    const Access* first = &trace_->At(i);
    copy.insert(copy.end(), first, first + std::min(kBlock, n - i));
  }
  return copy;
}

const Access& TraceEntries::at(size_t i) const {
  if (i >= size()) {
    throw std::out_of_range("trace entry " + std::to_string(i) + " of " + std::to_string(size()));
  }
  return (*this)[i];
}

std::vector<Access> Trace::DeviceAccesses() const {
  std::vector<Access> result;
  for (const Access& a : Entries()) {
    if (a.IsDevice()) result.push_back(a);
  }
  return result;
}

std::vector<Access> Trace::Unclaimed() const {
  std::vector<Access> result;
  // The running total spares a walk over the whole trace when every access was claimed.
  if (unclaimedEntries_ == 0) return result;
  for (const Access& a : Entries()) {
    if (a.IsDevice() && !a.claimed) result.push_back(a);
  }
  return result;
}

std::vector<Access> Trace::WritesTo(uint32_t address) const {
  std::vector<Access> result;
  for (const Access& a : Entries()) {
    if (a.IsWrite() && a.address == address) result.push_back(a);
  }
  return result;
}

std::string Trace::Dump(bool devicesOnly) const {
  std::string out;
  for (const Access& a : Entries()) {
    if (devicesOnly && !a.IsDevice()) continue;
    out += a.Describe();
    out += '\n';
  }
  return out;
}

}  // namespace sim
