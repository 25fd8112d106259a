// Findings: what a boot did that a platform team wants to hear of, each of
// a kind with a short stable name, so that a CI job can gate on the kinds
// it cares about (`--fail-on`).
//
// Each finding is read from what the boot left: the analysis of the
// hardware stream (handshakes, waits, sideband messages, pads), the status
// each task returned, the PEI Foundation's call log, and the machine and
// HOB list at end of PEI. None of them is an error of the simulator; a
// scenario that injects a fault expects the findings that follow from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace peisim {

class BootRun;

struct FindingKind {
  std::string_view name;  // stable: scripts name it in --fail-on
  std::string_view what;  // one line for --help and the documentation
};

// Every kind, in the order the report lists them.
extern const std::vector<FindingKind> kFindingKinds;

struct Finding {
  std::string kind;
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

  // "kind: text", with " (N times)" when folded.
  std::string Line() const;
};

// The findings of a finished boot, in the order of kFindingKinds and, within
// a kind, in the order they happened.
std::vector<Finding> FindFindings(BootRun& run);

// The kinds of `--fail-on`: names of kFindingKinds or "all", given as
// separate values or separated by commas. Nullopt and `error` set when a
// name is not a kind.
std::optional<std::vector<std::string>> ParseFailOn(std::span<const std::string> values, std::string& error);

// The findings whose kind is in `failOn`.
std::vector<const Finding*> Failing(const std::vector<Finding>& findings, std::span<const std::string> failOn);

// The kinds with their descriptions, one per line, for --help.
std::string FindingKindsHelp();

}  // namespace peisim
