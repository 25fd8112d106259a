// What the devices and the machine did, as typed events: each device model
// says what an access meant to it (a bus window opened, a mailbox command
// taken, a pad configuration write that the lock kept from taking effect),
// so that nothing downstream has to guess a protocol from the raw access
// stream again. The access trace stays as it is; events are told apart
// from it and cost nothing while no one listens (Machine::Listening).
//
// The payload is a std::variant of plain structs: each kind carries its own
// typed fields, a reader visits exactly the kinds it knows, adding a kind is
// one struct and one alternative, and every alternative stays trivially
// copyable, so an event is a value that can be compared and merged (a busy
// poll of a million identical reads is one event with a count).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

namespace sim {

// ---- the processor and the machine ---------------------------------------

// SIDT, CLI, STI or PUSHF: the processor primitives that are not waits.
struct ProcessorStep {
  enum class Kind : uint8_t { IdtBase, IrqOff, IrqOn, ReadFlags } kind{};
  bool operator==(const ProcessorStep&) const = default;
};

// An unbroken run of TSC reads and pauses: a wait, as the machine prices it.
struct WaitRun {
  uint64_t tscReads = 0;
  uint64_t pauses = 0;
  uint64_t lastTsc = 0;  // the last value a TSC read gave
  bool operator==(const WaitRun&) const = default;
};

// ---- fixed-function devices ----------------------------------------------

// The ACPI PM timer read: a timer that never moves shows the same value.
struct PmTimerRead {
  uint32_t value = 0;
  bool operator==(const PmTimerRead&) const = default;
};

// The LPC bridge's device ID read (the chipset series asked).
struct LpcDeviceIdRead {
  uint32_t value = 0;
  bool operator==(const LpcDeviceIdRead&) const = default;
};

// A CMOS byte read through the data port, at the index last selected.
struct CmosRead {
  uint8_t index = 0;  // bits 6-0 of the index register
  uint8_t value = 0;
  bool operator==(const CmosRead&) const = default;
};

struct TimingRegisterChanged {
  uint32_t oldValue = 0;
  uint32_t newValue = 0;
  bool operator==(const TimingRegisterChanged&) const = default;
};

// A device access that nothing in the address map claims (reads give all-ones).
struct Unclaimed {
  uint8_t kind = 0;  // sim::AccessKind of the access
  uint8_t width = 0;
  uint32_t address = 0;  // physical address or port
  uint32_t value = 0;
  bool operator==(const Unclaimed&) const = default;
};

// A configuration read that no function answered (all-ones): an absent
// bridge or controller, or a bus no root port forwards.
struct FunctionAbsent {
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
  uint16_t offset = 0;
  uint8_t width = 0;
  bool write = false;  // a write that nothing took
  uint32_t value = 0;  // as written; all-ones for a read
  bool operator==(const FunctionAbsent&) const = default;
};

// ---- root ports ----------------------------------------------------------

// controller: the slot of the controller fitted on the port's link, -1 for none.
struct BusWindowOpened {
  uint8_t device = 0;  // the root port on bus 0
  uint8_t function = 0;
  uint32_t busNumbers = 0;  // as written
  int8_t controller = -1;
  bool operator==(const BusWindowOpened&) const = default;
};

// The bus-number register written while a window was open (or with no
// secondary bus at all): the link is out of reach again.
struct BusWindowClosed {
  uint8_t device = 0;
  uint8_t function = 0;
  uint32_t busNumbers = 0;  // as written
  uint32_t bootValue = 0;  // what the register held when the boot began
  int8_t controller = -1;
  bool operator==(const BusWindowClosed&) const = default;
};

struct BridgeControlWritten {
  uint8_t device = 0;
  uint8_t function = 0;
  uint16_t oldValue = 0;
  uint16_t newValue = 0;
  bool operator==(const BridgeControlWritten&) const = default;
};

// ---- the controller's mailbox --------------------------------------------

struct MailboxCommandWritten {
  int8_t controller = -1;
  uint32_t word = 0;
  bool operator==(const MailboxCommandWritten&) const = default;
};

// The command register written 0. `word`: the command taken back, 0 when
// none was outstanding.
struct MailboxCommandWithdrawn {
  int8_t controller = -1;
  uint32_t word = 0;
  bool operator==(const MailboxCommandWithdrawn&) const = default;
};

// One status read, with what the mailbox was doing when it was read.
struct MailboxPolled {
  enum class Phase : uint8_t {
    Idle,  // no command outstanding and none withdrawn with done set
    Running,  // a command written, done not shown yet
    Done,  // this read is the first to show the command done
    AfterDone,  // done shown earlier, the command not withdrawn yet
    Clearing,  // the command withdrawn, done still set
    Cleared,  // this read is the first to show done clear after withdrawal
    NoAnswer,  // the mailbox read all-ones
  };
  int8_t controller = -1;
  uint32_t status = 0;
  Phase phase = Phase::Idle;
  bool operator==(const MailboxPolled&) const = default;
};

// The outcome of a command, when the device knows it: done after `polls`
// status reads, or still not done when withdrawn or replaced.
struct MailboxCommandEnded {
  enum class Outcome : uint8_t { Done, TimedOut, NoAnswer };
  int8_t controller = -1;
  uint32_t word = 0;
  uint32_t polls = 0;
  Outcome outcome = Outcome::Done;
  bool operator==(const MailboxCommandEnded&) const = default;
};

// The identification (0x000) or class dword (0x008) read: answered, or
// all-ones while the controller is not up yet.
struct ControllerIdRead {
  enum class Register : uint8_t { Identification, Class };
  int8_t controller = -1;
  Register reg = Register::Identification;
  uint32_t value = 0;
  bool answered = false;
  bool operator==(const ControllerIdRead&) const = default;
};

// ---- the sideband message bridge -----------------------------------------

// The bridge's vendor ID read (it is present; an absent one shows as FunctionAbsent).
struct SidebandBridgeProbed {
  uint16_t vendorId = 0;
  bool operator==(const SidebandBridgeProbed&) const = default;
};

// A message set up and started: the status word written with busy.
struct SidebandStarted {
  uint8_t port = 0;
  uint32_t offset = 0;  // low 16 bits of the register offset
  uint32_t data = 0;
  uint8_t opcode = 0;
  bool operator==(const SidebandStarted&) const = default;
};

// A status read. busy: the bridge is still carrying a message (this one,
// or one from before).
struct SidebandPolled {
  uint16_t status = 0;
  bool busy = false;
  bool operator==(const SidebandPolled&) const = default;
};

// The message of this boot done: busy cleared, with its response (0 success).
struct SidebandCompleted {
  uint8_t port = 0;
  uint32_t offset = 0;
  uint32_t data = 0;
  uint8_t response = 0;
  bool delivered = false;  // the data reached a register of the port
  bool operator==(const SidebandCompleted&) const = default;
};

// ---- GPIO pads -----------------------------------------------------------

// A pad-ownership register read: the register holds up to eight pads of a
// group, four bits each (owner in the low two, 0 the host), the first of
// them `firstPad` (a GpioPad id, the next ones counting up), `pads` of them
// as the chipset's layout places them.
struct PadOwnershipRead {
  uint32_t address = 0;  // physical address of the register
  uint32_t value = 0;
  uint32_t firstPad = 0;
  uint8_t pads = 0;
  // The owner of the register's pad k (0 to pads - 1).
  uint32_t OwnerOf(unsigned k) const { return (value >> (4 * k)) & 3; }
  bool operator==(const PadOwnershipRead&) const = default;
};

// A pad's configuration dword written. `value` as written, `result` as the
// register holds it after: a lock keeps bits from changing.
struct PadConfigured {
  uint32_t pad = 0;
  uint32_t value = 0;
  uint32_t result = 0;
  bool operator==(const PadConfigured&) const = default;
};

// A write the hardware lost: it did not take effect (wholly or in part).
struct WriteLost {
  enum class Why : uint8_t {
    OutputLocked,  // a pad configuration write whose output level the output lock kept
    ConfigLocked,  // ... whose other bits the configuration lock kept
  };
  uint32_t pad = 0;
  uint32_t value = 0;  // as written
  uint32_t result = 0;  // as the register holds it
  Why why = Why::OutputLocked;
  bool operator==(const WriteLost&) const = default;
};

// A pad's configuration or output lock changed by a sideband message.
struct PadLockChanged {
  enum class Lock : uint8_t { Config, Output };
  uint32_t pad = 0;
  Lock lock = Lock::Config;
  bool locked = false;
  bool operator==(const PadLockChanged&) const = default;
};

using EventPayload =
    std::variant<ProcessorStep, WaitRun, Unclaimed, PmTimerRead, LpcDeviceIdRead, CmosRead, TimingRegisterChanged, FunctionAbsent,
                 BusWindowOpened, BusWindowClosed, BridgeControlWritten, MailboxCommandWritten,
                 MailboxCommandWithdrawn, MailboxPolled, MailboxCommandEnded, ControllerIdRead, SidebandBridgeProbed,
                 SidebandStarted, SidebandPolled, SidebandCompleted, PadOwnershipRead, PadConfigured, WriteLost,
                 PadLockChanged>;

struct Event {
  // Virtual time: startPs when the access (or the wait) that caused it
  // began, ps when it happened as the trace stamps it; for identical events
  // merged into one (count > 1), lastPs of the last of them.
  uint64_t startPs = 0;
  uint64_t ps = 0;
  uint64_t lastPs = 0;
  uint64_t count = 1;
  EventPayload what;

  template <class T>
  const T* As() const {
    return std::get_if<T>(&what);
  }
};

static_assert(std::is_trivially_copyable_v<EventPayload>, "events are plain values");

// "bus window opened on 00:1C.4 (bus numbers 0x00F0F000, controller 0)":
// one line per event, for test messages and dumps.
std::string Describe(const Event& event);

}  // namespace sim
