// The machine model behind the hardware primitives: virtual time, the
// address map of devices, the interrupt flag, the IDT, and the trace.
//
// Virtual time is kept in picoseconds. Every primitive advances it by a
// small price (Costs). The TSC counts at a configurable rate and the ACPI
// power-management timer at 3.579545 MHz, both derived from the same clock.
//
// Prices. A device access costs 100 ns, a TSC read 10 ns and a pause 20 ns
// at first. Two needs pull apart: a 5 s mailbox timeout must cost little
// host time, and the TSC calibration (port reads and pauses for about 1 ms)
// must stay accurate to about 0.1 %. So within an unbroken run of TSC reads
// and pauses each pause costs twice the one before, capped at 1/1024 of the
// run so far; any other primitive (a device access, SIDT, CLI, STI, PUSHF)
// ends the run and resets the price, so each wait starts afresh even when
// no device access lies between two waits. A calibration pass (one
// port read and one pause, 120 ns) then overshoots its 1 ms by at most
// 0.012 %, and a wait of N us overshoots by at most N/1024 us while taking
// only about 1024 * ln(N us / 20 ns) passes.
//
// Events. Beside the trace, the devices and the machine report what an
// access meant (sim/events.h) to the event observers. Only while one is
// registered does a device build an event: without one, an access costs a
// test of a flag more than before, and the TSC read and the pause nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/events.h"
#include "sim/hot_path.h"
#include "sim/ram.h"
#include "sim/scaled_clock.h"
#include "sim/trace.h"

namespace sim {

struct Costs {
  uint64_t deviceAccessPs = 100'000;
  uint64_t tscReadPs = 10'000;
  uint64_t pauseBasePs = 20'000;
  uint64_t processorPs = 5'000;  // SIDT, CLI, STI, PUSHF
  uint64_t pauseCapDivisor = 1024;  // a pause costs at most this fraction of its spin so far
};

struct MachineConfig {
  uint64_t tscHz = 2'000'000'000;
  Costs costs{};
  bool interruptsEnabled = true;
};

// A device mapped into the physical address space.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  // Address is absolute; width is 16 or 32 bits.
  virtual uint32_t Read(uint32_t address, unsigned width) = 0;
  virtual void Write(uint32_t address, unsigned width, uint32_t value) = 0;
};

// A device on I/O ports.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // Width is 8 or 32 bits.
  virtual uint32_t In(uint16_t port, unsigned width) = 0;
  virtual void Out(uint16_t port, unsigned width, uint32_t value) = 0;
};

// kPsPerSecond comes with the scaled clock.
constexpr uint64_t kPsPerMicrosecond = 1'000'000ull;
constexpr uint64_t kPsPerMillisecond = 1'000'000'000ull;
constexpr uint64_t kPmTimerHz = 3'579'545;

class CodeRunner;

class Machine {
 public:
  explicit Machine(MachineConfig config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine the hardware primitives act on: the one most recently made
  // and not yet destroyed. Aborts with a message when there is none.
  SIM_HOT_PATH static Machine& Current() {
    if (current_ == nullptr) NoMachine();
    return *current_;
  }
  static Machine* CurrentOrNull() { return current_; }

  // Devices. The machine owns them; the reference stays valid for its life.
  template <class D, class... Args>
  D& AddMmio(uint32_t base, uint32_t size, Args&&... args) {
    auto device = std::make_unique<D>(std::forward<Args>(args)...);
    D& ref = *device;
    MapMmio(base, size, ref);
    owned_.push_back(std::shared_ptr<D>(std::move(device)));
    return ref;
  }
  template <class D, class... Args>
  D& AddPorts(uint16_t first, uint16_t count, Args&&... args) {
    auto device = std::make_unique<D>(std::forward<Args>(args)...);
    D& ref = *device;
    MapPorts(first, count, ref);
    owned_.push_back(std::shared_ptr<D>(std::move(device)));
    return ref;
  }
  // Keeps an object alive for the machine's life (devices not mapped directly).
  template <class T, class... Args>
  T& Own(Args&&... args) {
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *object;
    owned_.push_back(std::shared_ptr<T>(std::move(object)));
    return ref;
  }
  void MapMmio(uint32_t base, uint32_t size, MmioDevice& device);
  void MapPorts(uint16_t first, uint16_t count, PortDevice& device);

  // The primitives, as the module code calls them.
  uint32_t MemRead(uint32_t address, unsigned width);
  void MemWrite(uint32_t address, unsigned width, uint32_t value);
  uint32_t PortIn(uint16_t port, unsigned width);
  void PortOut(uint16_t port, unsigned width, uint32_t value);
  // A busy wait makes these two hundreds of thousands of times: they stay
  // inline, read the counter carried forward from the last reading and
  // grow the spin's trace entry in place.
  SIM_HOT_PATH uint64_t TscRead() {
    // The value is taken before the read's own cost, as the counter is
    // sampled when the instruction executes.
    const uint64_t value = scriptedTscLeft_ != 0 ? NextScriptedTsc() : tsc_.At(nowPs_);
    SpinStep(config_.costs.tscReadPs, false, value);
    return value;
  }
  SIM_HOT_PATH void Pause() {
    SpinStep(pausePs_, true, 0);
    const uint64_t run = nowPs_ - spinStartPs_;
    const uint64_t cap = capShift_ >= 0 ? run >> capShift_ : run / config_.costs.pauseCapDivisor;
    const uint64_t doubled = pausePs_ * 2;
    const uint64_t next = doubled < cap ? doubled : cap;
    pausePs_ = next > config_.costs.pauseBasePs ? next : config_.costs.pauseBasePs;
  }
  void IrqOff();
  void IrqOn();
  uint16_t ReadFlags();
  uint32_t IdtBase();
  // Where the IDT lies, as SIDT would tell, without executing a primitive.
  uint32_t IdtAddress() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(idt_ + 8)); }

  // Virtual time.
  uint64_t NowPs() const { return nowPs_; }
  void AdvancePs(uint64_t ps) { nowPs_ += ps; }
  uint64_t TscAt(uint64_t ps) const;
  uint64_t Tsc() { return tsc_.At(nowPs_); }
  // 24-bit count at the current time.
  SIM_HOT_PATH uint32_t PmTimerCount() { return static_cast<uint32_t>(pmTimer_.At(nowPs_)) & 0x00FFFFFFu; }
  uint64_t TscHz() const { return config_.tscHz; }
  // For tests of a wait's boundary: the next TSC reads answer these values,
  // in order, instead of the counter (each read still costs its time); the
  // counter answers again once they are used up.
  void ScriptTscReads(std::vector<uint64_t> values) {
    scriptedTsc_ = std::move(values);
    scriptedTscNext_ = 0;
    scriptedTscLeft_ = scriptedTsc_.size();
  }

  bool InterruptsEnabled() const { return interruptsEnabled_; }
  void SetInterruptsEnabled(bool on) { interruptsEnabled_ = on; }

  // The word right below the IDT base: where the PEI Foundation stores the
  // address of its services-table pointer.
  void SetPeiServicesPointer(uint32_t value);

  // The RAM that module code reaches through pointers the simulator gives it.
  Ram& ram() { return *ram_; }
  const Ram& ram() const { return *ram_; }

  // The processor that runs module code other than the host itself (an
  // emulated one running the images), or null when module code is the
  // host's own (the native build). Not owned.
  CodeRunner* runner() const { return runner_; }
  void SetRunner(CodeRunner* runner) { runner_ = runner; }

  // Module data that does not keep a store, as in an image executing in
  // place from flash: DropModuleData puts the byte back to its value (the
  // native engine calls it right after each store could have happened).
  void DropStoresTo(uint8_t* byte, uint8_t value) {
    droppedByte_ = byte;
    droppedValue_ = value;
  }
  void DropModuleData() {
    if (droppedByte_ != nullptr) *droppedByte_ = droppedValue_;
  }

  // Device windows: every range a memory-mapped device claims.
  struct Window {
    uint32_t base;
    uint32_t size;
  };
  std::vector<Window> MmioWindows() const;

  Trace& trace() { return trace_; }
  const Trace& trace() const { return trace_; }

  // Observers called after every device access (for timelines and signals).
  using AccessObserver = std::function<void(const Access&)>;
  void AddObserver(AccessObserver observer) {
    observers_.push_back(std::move(observer));
    deviceObserved_ = true;
  }
  // Observers called after every processor primitive (SIDT, CLI, STI,
  // PUSHF), and once for each run of TSC reads and pauses, given as one
  // spin access (counts, first and last time, last TSC value, as the trace
  // merges it) when the run ends: before the next other primitive or device
  // access is observed, or at FlushObservers. An observer that records
  // events of its own in order with the accesses (a profile's function
  // entries) flushes first. A busy wait makes millions of steps; one call
  // per step cost more host time than the whole machine.
  void AddPrimitiveObserver(AccessObserver observer) {
    primitiveObservers_.push_back(std::move(observer));
    observed_ = true;
  }
  // Hands the primitive observers the spin run recorded so far, if any.
  void FlushObservers();

  // Typed events (sim/events.h): what the devices and the machine did. An
  // event a device raises while it answers a read reaches the observers
  // right after that read's access, so every observer sees an access before
  // the events it caused; a run of TSC reads and pauses is one WaitRun when
  // it ends, as the primitive observers see it.
  using EventObserver = std::function<void(const Event&)>;
  void AddEventObserver(EventObserver observer) {
    eventObservers_.push_back(std::move(observer));
    listening_ = true;
    observed_ = true;
  }
  // Whether anyone listens: devices build an event only then.
  SIM_HOT_PATH bool Listening() const { return listening_; }
  // An event of the device access under way, stamped with its times.
  void Emit(const EventPayload& what);

 private:
  struct MmioRange {
    uint32_t base;
    uint32_t size;
    MmioDevice* device;
  };
  struct PortRange {
    uint16_t first;
    uint16_t count;
    PortDevice* device;
  };

  MmioDevice* FindMmio(uint32_t address) const;
  PortDevice* FindPort(uint16_t port) const;
  [[noreturn]] static void NoMachine();
  uint64_t NextScriptedTsc();
  void DeviceAccessed(Access&& access);
  // Before a device answers: the access begins now.
  SIM_HOT_PATH void BeginDeviceAccess(bool read) {
    EndSpin();
    accessStartPs_ = nowPs_;
    deferEvents_ = read && listening_;
  }
  void DeliverDeferredEvents();
  void Deliver(const Event& event);
  SIM_HOT_PATH void SpinStep(uint64_t costPs, bool isPause, uint64_t tscValue) {
    if (!inSpin_) {
      inSpin_ = true;
      spinStartPs_ = nowPs_;
    }
    const uint64_t first = nowPs_;
    nowPs_ += costPs;
    trace_.RecordSpinStep(isPause, tscValue, first, nowPs_);
    if (observed_) {
      // The observers get the run as one spin access when it ends
      // (FlushObservers); until then it grows here as in the trace.
      if (!spinPending_) {
        pendingSpin_ = Access{AccessKind::Spin, 64, 0, tscValue, isPause ? 0u : 1u, isPause ? 1u : 0u, first, nowPs_,
                              true};
        spinPending_ = true;
      } else if (isPause) {
        ++pendingSpin_.pauses;
        pendingSpin_.lastPs = nowPs_;
      } else {
        ++pendingSpin_.count;
        pendingSpin_.value = tscValue;
        pendingSpin_.lastPs = nowPs_;
      }
    }
  }
  void EndSpin();
  void ProcessorPrimitive(const Access& access);
  void ObservePrimitive(const Access& access);
  void ObserveDevice(const Access& access);

  static Machine* current_;

  MachineConfig config_;
  std::unique_ptr<Ram> ram_;
  CodeRunner* runner_ = nullptr;
  uint8_t* droppedByte_ = nullptr;
  uint8_t droppedValue_ = 0;
  uint64_t nowPs_ = 0;
  bool interruptsEnabled_;
  uint64_t pausePs_;
  int capShift_;  // log2 of the cap divisor when it is a power of two, else -1
  uint64_t spinStartPs_ = 0;
  ScaledClock tsc_;
  ScaledClock pmTimer_;
  std::vector<uint64_t> scriptedTsc_;
  size_t scriptedTscNext_ = 0;
  size_t scriptedTscLeft_ = 0;  // reads still answered from scriptedTsc_
  bool inSpin_ = false;
  std::vector<MmioRange> mmio_;
  std::vector<PortRange> ports_;
  // The same tables as plain arrays, for the searches of every access.
  const MmioRange* mmioTable_ = nullptr;
  size_t mmioCount_ = 0;
  const PortRange* portTable_ = nullptr;
  size_t portCount_ = 0;
  // Devices and helpers, type-erased; destroyed with the machine.
  std::vector<std::shared_ptr<void>> owned_;
  // In RAM: the word below the base holds the services-table pointer, which
  // module code reads as memory.
  uint8_t* idt_ = nullptr;
  Trace trace_;
  std::vector<AccessObserver> observers_;
  std::vector<AccessObserver> primitiveObservers_;
  bool deviceObserved_ = false;  // observers_ is not empty
  bool observed_ = false;  // primitiveObservers_ is not empty
  std::vector<EventObserver> eventObservers_;
  bool listening_ = false;  // eventObservers_ is not empty
  uint64_t accessStartPs_ = 0;  // when the device access under way began
  bool deferEvents_ = false;  // a read under way: its events wait for its access
  std::vector<Event> deferredEvents_;
  Access pendingSpin_{};  // the run of TSC reads and pauses not observed yet
  bool spinPending_ = false;
  Machine* previous_ = nullptr;
};

}  // namespace sim
