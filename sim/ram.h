// The machine's RAM: everything module code can reach through a pointer
// that the simulator hands it (the IDT, the PEI Services table, HOB and
// pool space, PPIs and descriptors the harness publishes) lives in one
// region at a fixed address.
//
// A fixed address makes every address the modules see, and so every
// report, the same from run to run; and an emulated processor can be given
// the same region at the same address, so a pointer means the same thing
// to the host and to module code running on the emulator.
//
// The region is one of a few fixed slots: the first free one is taken, so
// a second machine alive at the same time gets the next slot, and the
// slots are taken in the same order on every run. The top of each slot
// holds the images and stack of an emulated processor, apart from the data
// below, so that running the images moves no data address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace sim {

class Ram {
 public:
  // Slots: kSlotCount regions of kSlotSize bytes from kFirstSlot, clear of
  // the device windows (0xE0000000 up) and of the program's own image.
  static constexpr uint32_t kFirstSlot = 0x60000000;
  static constexpr uint32_t kSlotSize = 0x04000000;  // 64 MiB: HOB space may be 16 MiB
  static constexpr uint32_t kSlotCount = 8;
  static constexpr uint32_t kProcessorArea = 0x00100000;  // top 1 MiB of a slot

  Ram();
  ~Ram();
  Ram(const Ram&) = delete;
  Ram& operator=(const Ram&) = delete;

  // Zeroed memory from the data area; never freed before the machine goes.
  // Throws std::bad_alloc when the data area is used up.
  void* Allocate(size_t size, size_t alignment = 8);
  template <class T, class... Args>
  T* New(Args&&... args) {
    return new (Allocate(sizeof(T), alignof(T) < 8 ? 8 : alignof(T))) T{std::forward<Args>(args)...};
  }
  // A copy of bytes in RAM.
  void* Copy(const void* bytes, size_t size) {
    void* at = Allocate(size == 0 ? 1 : size);
    if (size != 0) std::memcpy(at, bytes, size);
    return at;
  }

  uint32_t Base() const { return base_; }
  uint32_t Size() const { return kSlotSize; }
  // The area kept for an emulated processor: its images, then its stack up
  // to the top: [ProcessorArea(), StackTop()).
  uint32_t ProcessorArea() const { return base_ + kSlotSize - kProcessorArea; }
  uint32_t StackTop() const { return base_ + kSlotSize; }
  uint32_t Used() const { return used_; }
  bool Contains(uint32_t address, uint32_t size = 1) const {
    return address >= base_ && size <= kSlotSize && address - base_ <= kSlotSize - size;
  }

 private:
  uint32_t base_ = 0;
  uint32_t used_ = 0;
};

}  // namespace sim
