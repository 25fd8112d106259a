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

#include <cstddef>
#include <cstdint>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace peisim {

class BootResult;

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

// One row per kind, in the order of the enum: its name and what it means,
// for --help, the documentation and the JSON schema's list.
inline constexpr auto kFindingKinds = std::to_array<FindingKindInfo>({
    {FindingKind::MailboxTimeout, "mailbox-timeout",
     "a controller did not report done within the polls of a handshake, its done bit did not clear, or it did not "
     "answer after an Sx exit"},
    {FindingKind::MailboxNoAnswer, "mailbox-no-answer",
     "a controller's mailbox status read all-ones during a handshake: the controller is absent"},
    {FindingKind::PresenceTimeout, "presence-timeout",
     "a controller did not answer its configuration reads within the presence wait before an Sx exit"},
    {FindingKind::SidebandTimeout, "sideband-timeout",
     "the sideband message bridge stayed busy, before a message or after its start"},
    {FindingKind::SidebandError, "sideband-error",
     "a sideband message was refused: the bridge is absent, or the port answered a failure"},
    {FindingKind::PmTimerStuck, "pm-timer-stuck",
     "the PM timer did not move during a TSC calibration, which then gave up and assumed its fallback rate: every "
     "stall lasts longer than asked"},
    {FindingKind::PadNotValid, "pad-not-valid",
     "a pad the record names for a task is no pad of the board's chipset: the module refuses it before any access, "
     "so the controller is neither pulsed nor powered"},
    {FindingKind::PadNotDriven, "pad-not-driven",
     "a pad the module set out to drive is not owned by the host, so it was left alone"},
    {FindingKind::PadWriteLost, "pad-write-lost", "a pad ended PEI at another level than the module wrote last"},
    {FindingKind::PadLocksNotRestored, "pad-locks-not-restored",
     "a pad's lock bits at end of PEI differ from those the board set"},
    {FindingKind::TaskError, "task-error", "a task returned an error status, which ends the task walk"},
    {FindingKind::ConfigHobMissing, "config-hob-missing",
     "no DKelConfigHob at end of PEI on a boot mode that builds one (every mode but S3 resume)"},
    {FindingKind::PpiNotFound, "ppi-not-found",
     "a LocatePpi did not find a PPI the module needs (the router's look for an earlier status-code provider may "
     "miss)"},
    {FindingKind::ServiceError, "service-error",
     "a PEI service or the variable PPI answered a module with an error status"},
    {FindingKind::RootPortNotRestored, "root-port-not-restored",
     "a root port's bus numbers at end of PEI differ from those the boot found"},
    {FindingKind::UnusedService, "unused-service", "a module called a PEI service it must not use"},
    {FindingKind::UnclaimedAccess, "unclaimed-access", "a device access that no device of the board claimed"},
    {FindingKind::ImageWrite, "image-write", "the image engine saw a store into an image's code or constants"},
});

// Each row stands at its kind's place, and every kind has a row.
constexpr bool KindsInOrder() {
  for (size_t i = 0; i < kFindingKinds.size(); ++i) {
    if (static_cast<size_t>(kFindingKinds[i].kind) != i) return false;
  }
  return kFindingKinds.size() == static_cast<size_t>(FindingKind::ImageWrite) + 1;
}
static_assert(KindsInOrder(), "kFindingKinds holds one row per FindingKind, in the enum's order");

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
