// A scenario: one board and one boot, as a scenario file describes it.
//
// The parser reads TOML and checks every key and value before anything
// runs: an unknown key, a malformed file or a value that its field cannot
// hold is reported with the file, line and column and what was expected.
// Values the modules themselves must cope with stay expressible (a "Setup"
// variable larger than the module reads, a pad that does not exist, a
// root-port number of 0), because scenarios exist to show how the modules
// handle them.
//
// This library holds plain data only; turning a scenario into a simulated
// board is the simulator's business (board.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/boot/setup.h"

namespace peisim {

// Where in which file something was found.
struct Diagnostic {
  std::string file;
  uint32_t line = 0;  // 1-based; 0 when the problem has no place in the text
  uint32_t column = 0;
  std::string message;

  // "file:line:column: message"
  std::string ToString() const;
  bool operator==(const Diagnostic&) const = default;
};

// A number of reads or polls, or "never" (nullopt).
using Countdown = std::optional<uint32_t>;

// The "Setup" variable the read-only variable PPI serves: its named
// settings, then raw bytes written over them.
struct SetupSettings : sim::SetupFields {
  bool present = true;
  uint32_t size = kSetupReadSize;
  std::map<uint32_t, uint8_t> rawBytes;  // written over the named fields
  bool operator==(const SetupSettings&) const = default;
};

// Root-port types of the configuration record.
constexpr uint8_t kRootPortChipset = 1;
constexpr uint8_t kRootPortProcessor = 2;

// A root port as the configuration record names it: type and 1-based number.
struct RootPortRef {
  uint8_t type = 0;
  uint8_t number = 0;
  bool operator==(const RootPortRef&) const = default;
};

// The fields of one controller entry that the board's platform module
// writes into the configuration record.
struct ControllerEntrySettings {
  RootPortRef rootPort{};
  uint32_t forcePowerPad = 0;
  uint8_t forcePowerLevel = 0;
  uint32_t togglePad = 0;
  uint32_t opaqueDword11 = 0;
  uint32_t opaqueDword15 = 0;
  uint8_t opaqueByte19 = 0;
  uint32_t opaqueDword23 = 0;
  uint8_t opaqueByte27 = 0;
  bool operator==(const ControllerEntrySettings&) const = default;
};

// The discrete controller hardware behind a root port.
struct ControllerDeviceSettings {
  bool fitted = false;
  // The root port it hangs on; by default where the record (after the Setup
  // root-port override) points.
  std::optional<RootPortRef> rootPort;
  // Reads of the identification and class dwords that answer all-ones
  // before the controller answers (the presence wait); nullopt: never.
  Countdown presenceAfterReads = 0;
  // Status reads the mailbox answers before it reads all-ones for good (the
  // controller drops off its link); nullopt: it always answers, 0: never.
  std::optional<uint32_t> mailboxDropsAfterReads = std::nullopt;
  // Status polls after a command that still show done clear; nullopt: never done.
  Countdown doneAfterPolls = 0;
  // Status reads after the command is withdrawn that still show done.
  Countdown doneClearsAfterReads = 0;
  bool doneAtStart = false;
  // The root port's registers as the boot finds them.
  uint32_t rootPortBusNumbers = 0;
  uint16_t rootPortBridgeControl = 0;
  bool operator==(const ControllerDeviceSettings&) const = default;
};

struct ControllerSettings {
  ControllerEntrySettings entry{};
  ControllerDeviceSettings device{};
  bool operator==(const ControllerSettings&) const = default;
};

// The sideband message bridge (bus 0, device 31, function 1).
struct SidebandSettings {
  bool present = true;
  Countdown busyAtStart = 0;  // status reads busy before the first message; nullopt: never idle
  Countdown busyReads = 0;  // status reads after a start that still show busy; nullopt: never completes
  uint8_t response = 0;  // 2-bit response of every completed message
  bool operator==(const SidebandSettings&) const = default;
};

// One GPIO pad as the boot finds it.
struct GpioPadState {
  uint32_t pad = 0;
  uint8_t owner = 0;  // 0: the host owns it
  bool configLock = false;
  bool outputLock = false;
  uint8_t level = 0;
  bool operator==(const GpioPadState&) const = default;
};

enum class PmTimerBehaviour : uint8_t { Normal, Stuck, AllOnes };

// "The Nth call of a PEI service answers this status."
struct FaultSettings {
  std::string service;  // InstallPpi, LocatePpi, ..., GetVariable
  uint32_t call = 1;  // 1-based
  uint32_t status = 0;
  bool everyLater = false;  // from the Nth call on
  bool operator==(const FaultSettings&) const = default;
};

struct Scenario {
  std::string name = "unnamed";
  std::string description;
  uint32_t bootMode = 0;
  uint64_t tscHz = 2'000'000'000;
  uint32_t hobSpace = 64 * 1024;
  PmTimerBehaviour pmTimer = PmTimerBehaviour::Normal;
  // Chipset: the LPC bridge's device ID (nullopt: no bridge answers).
  std::optional<uint16_t> lpcDeviceId = 0xA305;
  uint32_t timingRegister = 0;
  std::array<uint32_t, 6> functionMaps = {0x00003210, 0x00007654, 0x00003210,
                                          0x00007654, 0x00003210, 0x00007654};
  SetupSettings setup{};
  bool variablePpi = true;
  bool policyPresent = true;
  uint8_t pulseOnS4Resume = 0;
  bool trigger = true;
  uint8_t cmosFlagByte = 0;
  uint8_t cmosIndexReadBack = 0;
  std::array<ControllerSettings, 2> controllers{};
  SidebandSettings sideband{};
  std::vector<GpioPadState> pads;
  std::vector<FaultSettings> faults;
  bool operator==(const Scenario&) const = default;
};

// A parse that either yields a scenario or says what is wrong and where.
class ParseResult {
 public:
  ParseResult(Scenario scenario) : value_(std::move(scenario)) {}
  ParseResult(Diagnostic error) : value_(std::move(error)) {}
  bool ok() const { return std::holds_alternative<Scenario>(value_); }
  explicit operator bool() const { return ok(); }
  const Scenario& value() const { return std::get<Scenario>(value_); }
  Scenario& value() { return std::get<Scenario>(value_); }
  const Diagnostic& error() const { return std::get<Diagnostic>(value_); }

 private:
  std::variant<Scenario, Diagnostic> value_;
};

// The largest scenario accepted, in bytes: many times any real board's
// description, and small enough that a file given by mistake (a log, an
// image) is refused at once rather than read whole.
constexpr size_t kMaxScenarioBytes = 1 << 20;

// Parses a scenario file's text (at most kMaxScenarioBytes). `overrides` are "key=value" assignments
// (dotted keys as in the file, e.g. "setup.boot-on-mode=2"), applied over
// the file before it is checked; a value that is not TOML is taken as a
// string ("boot-mode=s3"). Never throws; never crashes on any input.
ParseResult ParseScenario(std::string_view text, std::string_view fileName,
                          const std::vector<std::string>& overrides = {});

// The built-in default board: a normal boot with controller 0 behind
// chipset root port 5, Boot-On and USB-On enabled.
std::string_view DefaultScenarioText();
ParseResult DefaultScenario(const std::vector<std::string>& overrides = {});

// The scenario with every value resolved, as a scenario file that parses
// back to the same scenario.
std::string ResolvedScenarioText(const Scenario& scenario);

// Boot modes by name.
struct BootModeName {
  std::string_view name;
  uint32_t value;
};
extern const std::array<BootModeName, 10> kBootModeNames;
// "normal", "s3", ...; for an unnamed value "0x.." as written in a file.
std::string BootModeToString(uint32_t mode);

// PEI services a fault may name.
extern const std::array<std::string_view, 10> kFaultServices;
// Status names a fault may use.
std::optional<uint32_t> StatusFromName(std::string_view name);
std::string StatusToString(uint32_t status);

}  // namespace peisim
