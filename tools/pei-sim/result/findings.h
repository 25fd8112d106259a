// Findings: what a boot did that a platform team wants to hear of, each of
// a kind with a short stable name, so that a CI job can gate on the kinds
// it cares about (`--fail-on`).
//
// Each finding is read from the boot's result (boot_result.h) alone: the
// analysis of the hardware stream (handshakes, waits, sideband messages,
// pads), the status each task returned, the typed call log, the record,
// the trace, and the pads, root ports and HOB list at end of PEI. None of
// them is an error of the simulator; a scenario that injects a fault
// expects the findings that follow from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace peisim {

struct BootResult;

// Every kind, in the order the report lists them. Scripts name them by
// their names (kFindingKinds) in --fail-on.
enum class FindingKind : uint8_t {
  MailboxTimeout,
  MailboxNoAnswer,
  PresenceTimeout,
  SidebandTimeout,
  SidebandError,
  PmTimerStuck,
  PadNotValid,
  PadNotDriven,
  PadWriteLost,
  PadLocksNotRestored,
  TaskError,
  ConfigHobMissing,
  PpiNotFound,
  ServiceError,
  RootPortNotRestored,
  UnusedService,
  UnclaimedAccess,
  ImageWrite,
};

struct FindingKindInfo {
  FindingKind kind;
  std::string_view name;  // stable: scripts name it in --fail-on
  std::string_view what;  // one line for --help and the documentation
};

// One row per kind, in the order of the enum.
extern const std::vector<FindingKindInfo> kFindingKinds;

// The kind's stable name ("mailbox-timeout").
std::string_view NameOf(FindingKind kind);
// The kind of a name; none for a name that is no kind.
std::optional<FindingKind> FindingKindNamed(std::string_view name);

struct Finding {
  FindingKind kind{};
  std::string text;  // one line, without the kind
  std::optional<uint64_t> ps;  // when it happened; none for the state at end of PEI
  uint32_t count = 1;  // identical findings folded into one
  // What the finding names, where it names it.
  std::optional<int> controller;
  std::optional<uint32_t> command;  // mailbox command word
  std::optional<uint32_t> pad;  // GpioPad
  std::optional<uint32_t> status;  // EFI_STATUS
  std::optional<int> taskRow;
  std::string task;  // the task's name
  std::string service;  // PEI service (or GetVariable)
  std::string guid;  // registry form, for a PPI
  std::string ppi;  // the PPI's name
  bool injected = false;  // the status came from the scenario's fault plan

  std::string_view KindName() const { return NameOf(kind); }
  // "kind: text", with " (N times)" when folded.
  std::string Line() const;
};

// The findings of a finished boot, read from its result alone (everything
// but its findings), in the order of the kinds and, within a kind, in the
// order they happened.
std::vector<Finding> FindFindings(const BootResult& result);

// The kinds of `--fail-on`: names of kFindingKinds or "all", given as
// separate values or separated by commas. Nullopt and `error` set when a
// name is not a kind.
std::optional<std::vector<std::string>> ParseFailOn(std::span<const std::string> values, std::string& error);

// Whether the kinds of --fail-on (`failOn`) name the kind.
bool FailsOn(std::span<const std::string> failOn, FindingKind kind);

// The findings whose kind is in `failOn`.
std::vector<const Finding*> Failing(const std::vector<Finding>& findings, std::span<const std::string> failOn);

// The kinds with their descriptions, one per line, for --help.
std::string FindingKindsHelp();

}  // namespace peisim
