// The hardware trace: every primitive call the module code makes, in order.
//
// Device accesses (memory-mapped and port I/O) are kept apart from processor
// primitives (SIDT, TSC, pause, interrupt flag), so that "nothing was
// touched" means no device access even though every service call reads the
// IDT base. Identical consecutive accesses (a busy poll) are one entry with
// a count, and so is a run of TSC reads and pauses with nothing between
// them, so a bounded poll of 2^28 reads costs one entry.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <string>
#include <vector>

#include "sim/hot_path.h"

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

static_assert(std::is_trivially_copyable_v<Access> && std::is_trivially_destructible_v<Access>,
              "the trace constructs entries in allocated storage and never destroys them");

class Trace;

// Entries per block of the trace's storage (a power of two).
inline constexpr size_t kTraceBlockShift = 10;

// The entries of a trace, in order: a random-access view of the trace's
// storage, valid while the trace lives and is not cleared. Code that keeps
// the entries beyond that converts the view to a vector.
class TraceEntries {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Access;
    using difference_type = std::ptrdiff_t;
    using pointer = const Access*;
    using reference = const Access&;

    static constexpr size_t kBlockMask = (size_t{1} << kTraceBlockShift) - 1;

    iterator() = default;
    iterator(const Trace* trace, size_t index) : trace_(trace), index_(index) { Seek(); }
    reference operator*() const { return *at_; }
    pointer operator->() const { return at_; }
    reference operator[](difference_type n) const { return *(*this + n); }
    // Walking on stays inside a block but at its end.
    iterator& operator++() {
      ++index_;
      if (++at_ == blockEnd_) Seek();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    iterator& operator--() { return *this -= 1; }
    iterator operator--(int) {
      iterator old = *this;
      *this -= 1;
      return old;
    }
    iterator& operator+=(difference_type n) {
      index_ += n;
      Seek();
      return *this;
    }
    iterator& operator-=(difference_type n) { return *this += -n; }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.index_ <=> b.index_; }

   private:
    void Seek();

    const Trace* trace_ = nullptr;
    size_t index_ = 0;
    const Access* at_ = nullptr;  // the entry at index_, while it is recorded
    const Access* blockEnd_ = nullptr;  // the end of its block
  };
  using const_iterator = iterator;
  using value_type = Access;
  using size_type = size_t;

  explicit TraceEntries(const Trace& trace) : trace_(&trace) {}
  size_t size() const;
  bool empty() const { return size() == 0; }
  const Access& operator[](size_t i) const;
  const Access& at(size_t i) const;  // throws std::out_of_range past the end
  const Access& front() const { return (*this)[0]; }
  const Access& back() const { return (*this)[size() - 1]; }
  iterator begin() const { return iterator(trace_, 0); }
  iterator end() const { return iterator(trace_, size()); }
  // A copy of every entry, a block at a time.
  operator std::vector<Access>() const;

 private:
  const Trace* trace_;
};

class Trace {
 public:
  void Record(const Access& access);
  // What Record does with a device access (count 1, at one time) and with
  // one TSC read or pause of a spin, without the copy of a record: the
  // machine's primitives record through these.
  SIM_HOT_PATH void RecordDevice(AccessKind kind, uint8_t width, uint32_t address, uint64_t value, bool claimed,
                                 uint64_t ps) {
    ++deviceAccesses_;
    if (last_ != nullptr && last_->kind == kind && last_->width == width && last_->address == address &&
        last_->value == value && last_->claimed == claimed) {
      ++last_->count;
      last_->lastPs = ps;
      return;
    }
    Access* slot = NextSlot();
    new (slot) Access{kind, width, address, value, 1, 0, ps, ps, claimed};
    last_ = slot;
    if (!claimed) ++unclaimedEntries_;
  }
  SIM_HOT_PATH void RecordSpinStep(bool isPause, uint64_t tscValue, uint64_t firstPs, uint64_t lastPs) {
    if (last_ != nullptr && last_->kind == AccessKind::Spin) {
      if (isPause) {
        ++last_->pauses;
      } else {
        ++last_->count;
        last_->value = tscValue;
      }
      last_->lastPs = lastPs;
      return;
    }
    Access* slot = NextSlot();
    new (slot) Access{AccessKind::Spin, 64, 0, tscValue, isPause ? 0u : 1u, isPause ? 1u : 0u, firstPs, lastPs, true};
    last_ = slot;
    ++spinEntries_;
  }
  // Forgets every entry; the storage stays for the entries that follow.
  void Clear() {
    size_ = 0;
    last_ = nullptr;
    cursor_ = blockEnd_ = nullptr;
    deviceAccesses_ = primitives_ = 0;
    spinEntries_ = unclaimedEntries_ = 0;
  }

  // Totals kept as entries are recorded, for checks of a whole boot that
  // would otherwise walk every entry (a boot that measures the TSC at each
  // stall makes millions): device accesses (each access of a coalesced
  // entry counted), processor primitives other than TSC reads and pauses,
  // spin entries, device entries that no device claimed.
  uint64_t DeviceAccessCount() const { return deviceAccesses_; }
  uint64_t PrimitiveCount() const { return primitives_; }
  size_t SpinEntryCount() const { return spinEntries_; }
  size_t UnclaimedEntryCount() const { return unclaimedEntries_; }

  TraceEntries Entries() const { return TraceEntries(*this); }
  size_t Size() const { return size_; }
  const Access& At(size_t i) const { return blocks_[i >> kBlockShift][i & (kBlockEntries - 1)]; }
  // Only memory-mapped and port accesses, in order.
  std::vector<Access> DeviceAccesses() const;
  // Device accesses that no device claimed.
  std::vector<Access> Unclaimed() const;
  // Device writes to one address, in order (each coalesced entry once).
  std::vector<Access> WritesTo(uint32_t address) const;
  // Index of the first entry at or after `from` for which pred holds, or npos.
  template <class Pred>
  size_t Find(Pred pred, size_t from = 0) const {
    for (size_t i = from; i < size_; ++i) {
      if (pred(At(i))) return i;
    }
    return npos;
  }
  static constexpr size_t npos = static_cast<size_t>(-1);

  std::string Dump(bool devicesOnly = true) const;

 private:
  // Entries live in blocks that never move: a boot's trace (a calibration
  // alone makes some 17,000 entries) grows without copying what it holds,
  // and each block is small enough for the allocator to hand out again.
  static constexpr size_t kBlockShift = kTraceBlockShift;
  static constexpr size_t kBlockEntries = size_t{1} << kBlockShift;

  // A block's entries are constructed as they are recorded, not before.
  struct FreeBlock {
    void operator()(Access* block) const { std::allocator<Access>().deallocate(block, kBlockEntries); }
  };
  std::vector<std::unique_ptr<Access[], FreeBlock>> blocks_;

  // Storage for the next entry, counted as recorded.
  SIM_HOT_PATH Access* NextSlot() {
    if (cursor_ == blockEnd_) NextBlock();
    ++size_;
    return cursor_++;
  }
  // Moves the cursor to the start of the block for entry size_.
  void NextBlock();
  Access* cursor_ = nullptr;  // where entry size_ goes, within its block
  Access* blockEnd_ = nullptr;
  size_t size_ = 0;
  Access* last_ = nullptr;  // the last entry, or null when there is none
  uint64_t deviceAccesses_ = 0;
  uint64_t primitives_ = 0;
  size_t spinEntries_ = 0;
  size_t unclaimedEntries_ = 0;
};

inline size_t TraceEntries::size() const { return trace_->Size(); }
inline const Access& TraceEntries::operator[](size_t i) const { return trace_->At(i); }
inline void TraceEntries::iterator::Seek() {
  if (index_ < trace_->Size()) {
    at_ = &trace_->At(index_);
    blockEnd_ = at_ + (kBlockMask + 1 - (index_ & kBlockMask));
  } else {
    at_ = blockEnd_ = nullptr;
  }
}

}  // namespace sim
