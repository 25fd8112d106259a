/*
 * Turns the result of a finished boot into findings and matches them against the kinds named by
 * --fail-on. FindFindings passes one vector through a fixed series of checks, each of which only
 * appends to it, then folds the entries of equal kind and text and sorts by kind. A finding's text
 * is therefore part of its identity: whatever a check writes into it decides what folds. The
 * optional fields are filled only where the check knows the value. ParseFailOn turns the option's
 * values into a list of kind names, which FailsOn and Failing compare with the findings.
 */
#include "tools/pei-sim/result/findings.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "chipset/gpio_pad.h"
#include "controller_init/config.h"
#include "controller_init/entry.h"
#include "controller_init/mailbox.h"
#include "controller_init/policy_block.h"
#include "controller_init/task_rows.h"
#include "controller_init/tasks.h"
#include "pi/pei_services.h"
#include "pi/read_only_variable.h"
#include "pi/status_code.h"
#include "controller_init/chipset_series_facts.h"
#include "platform/time_base.h"
#include "tools/pei-sim/format_buffer.h"
#include "tools/pei-sim/result/boot_result.h"

namespace peisim {


namespace {

// A negative index has no entry in the record, so it gets fixed wording; the checks leave
// Finding::controller empty in the same case.
std::string Who(int controller) {
  return controller >= 0 ? "controller " + std::to_string(controller) : std::string("the controller at bus 0xF0");
}

std::string Command(uint32_t word) {
  char b[240];
  return Format(b, "%s (0x%08" PRIX32 ")", CommandName(word).c_str(), word);
}

// Rows count from 1, so row 1 is DKelTaskTable[0]; 0 or less means no task and gives an empty
// name. There is no upper check: a positive row must be one of the table's.
std::string TaskName(int row) {
  if (row <= 0) return {};
  return DKelTaskTable[row - 1].Name;
}

// Starts with a comma so that it can end any sentence, and is empty outside a task.
std::string InTask(int row) { return row > 0 ? ", in " + TaskName(row) : std::string(); }

// Reads two lists: the exchanges, where every outcome but Done is a finding, and the waits, where
// only those that ran out are. Both can yield MailboxTimeout, with the exchanges' findings placed
// first.
void Mailbox(const BootAnalysis& a, std::vector<Finding>& out) {
  for (const Exchange& x : a.exchanges) {
    if (x.outcome == Outcome::Done) continue;
    Finding f;
    f.ps = x.startPs;
    if (x.controller >= 0) f.controller = x.controller;
    f.command = x.word;
    // The comma operator puts both assignments under the one condition, so the row and the name
    // are set together or not at all.
    if (x.taskRow > 0) f.taskRow = x.taskRow, f.task = TaskName(x.taskRow);
    if (x.outcome == Outcome::Timeout) {
      f.kind = FindingKind::MailboxTimeout;
      f.text = Who(x.controller) + ": " + Command(x.word) + " not done after " + std::to_string(x.polls) +
               " poll(s), " + Duration(x.endPs - x.startPs) + InTask(x.taskRow);
    } else {
      f.kind = FindingKind::MailboxNoAnswer;
      f.text = Who(x.controller) + " did not answer " + Command(x.word) + ": its mailbox status reads all-ones" +
               InTask(x.taskRow);
    }
    out.push_back(std::move(f));
  }
  for (const ControllerWait& w : a.waits) {
    if (!w.ranOut) continue;
    Finding f;
    f.ps = w.startPs;
    if (w.controller >= 0) f.controller = w.controller;
    // A word of 0 means the wait belongs to no command: the field stays empty, and the texts for
    // the done bit and the presence wait leave the command out.
    if (w.word != 0) f.command = w.word;
    if (w.taskRow > 0) f.taskRow = w.taskRow, f.task = TaskName(w.taskRow);
    const std::string polls = std::to_string(w.polls);
    switch (w.kind) {
      case WaitKind::DoneClear:
        f.kind = FindingKind::MailboxTimeout;
        f.text = Who(w.controller) + ": the done bit" + (w.word != 0 ? " of " + Command(w.word) : std::string()) +
                 " did not clear within " + polls + " poll(s)" + InTask(w.taskRow);
        break;
      // Shares its kind with DoneClear, so only the text tells a --fail-on user which of the two
      // waits ran out.
      case WaitKind::SxExitAnswer:
        f.kind = FindingKind::MailboxTimeout;
        f.text = Who(w.controller) + ": after " + Command(w.word) + " its identification did not answer within " +
                 polls + " pass(es)" + InTask(w.taskRow);
        break;
      // Polls here are stalls of 1 ms, so 50 of them stand for about 50 ms of requested waiting.
      case WaitKind::Presence:
        f.kind = FindingKind::PresenceTimeout;
        f.text = Who(w.controller) + " did not answer its configuration reads within the presence wait (" + polls +
                 " stall(s) of 1 ms)" + (w.word != 0 ? ", before " + Command(w.word) : std::string()) +
                 InTask(w.taskRow);
        break;
    }
    out.push_back(std::move(f));
  }
}

// Builds a finding for each message that failed. Refused and NotSent name neither port nor
// register, so three refusals within one task have the same text and end as one line with "(3
// times)"; the other outcomes stay apart by port and register.
void Sideband(const BootAnalysis& a, std::vector<Finding>& out) {
  char b[240];
  for (const SidebandExchange& m : a.sideband) {
    Finding f;
    f.ps = m.startPs;
    if (m.taskRow > 0) f.taskRow = m.taskRow, f.task = TaskName(m.taskRow);
    const std::string message =
        Format(b, "sideband message to port 0x%02" PRIX32 " register 0x%04" PRIX32, m.port, m.reg);
    switch (m.outcome) {
      case SidebandOutcome::Completed:
        // This continues the loop, not just the switch: a message completed with response 0
        // succeeded, and its half-built finding is dropped.
        if (m.response == 0) continue;
        f.kind = FindingKind::SidebandError;
        f.text = message + ": the port answered response " + std::to_string(m.response);
        break;
      case SidebandOutcome::Refused:
        f.kind = FindingKind::SidebandError;
        f.text = "sideband message refused: the bridge is absent (its vendor ID reads all-ones)";
        break;
      case SidebandOutcome::NotSent:
        f.kind = FindingKind::SidebandTimeout;
        f.text = "sideband message not sent: the bridge stayed busy before it";
        break;
      case SidebandOutcome::TimedOut:
        f.kind = FindingKind::SidebandTimeout;
        f.text = message + ": the bridge stayed busy after the start";
        break;
    }
    f.text += InTask(m.taskRow);
    out.push_back(std::move(f));
  }
}

// A TSC calibration gives up after a bounded number of PM-timer reads when
// the timer never moves (stuck, or absent and reading all-ones), and the
// stalls then run on the module's fallback rate: each calibration the
// analysis saw so is a finding.
void PmTimer(const BootResult& r, std::vector<Finding>& out) {
  for (const BootAnalysis::StuckCalibration& c : r.analysis().stuckCalibrations) {
    Finding f;
    f.kind = FindingKind::PmTimerStuck;
    f.ps = c.startPs;
    if (c.taskRow > 0) f.taskRow = c.taskRow, f.task = TaskName(c.taskRow);
    // The duration is part of the text, so two calibrations fold only when their printed durations
    // and their tasks agree.
    f.text = "the PM timer never moved during the TSC calibration (gave up after " + Duration(c.endPs - c.startPs) +
             "): the stalls assume the fallback rate" + InTask(c.taskRow);
    out.push_back(std::move(f));
  }
}

// The pads the record names for the tasks that drive them: an enabled
// controller's toggle pad (pulsed by DKelToggleGPIO) and, with forced power
// on and a level the module drives, its forced-power pad (DKelForcePower).
// A pad the board's chipset does not have is refused before any access.
void RecordPads(const BootResult& r, std::vector<Finding>& out) {
  // Without a record no pad is named, so there is nothing to check.
  if (!r.record()) return;
  const ChipsetSeriesFacts& chipset = ChipsetSeriesFactsOf(r.booted().series);
  char b[240];
  for (int i = 0; i < 2; ++i) {
    const DKelControllerConfig& c = r.record()->Controller[i];
    // Only the exact value 1 counts as enabled; any other nonzero byte skips the entry.
    if (c.Enabled != 1) continue;
    // One pad field of the record and the task that drives it. The handler is the key by which the
    // task's row is found below.
    struct Use {
      uint32_t pad;
      bool used;
      DKelTaskHandler handler;
      const char* field;
    };
    // A toggle pad of 0 means none. The forced-power pad has no such exemption: it is checked
    // whenever forced power is on and the level is 0 or 1, even if the pad is 0.
    const Use uses[] = {
        {c.TogglePad, c.TogglePad != 0, &DKelToggleGPIO, "TogglePad"},
        {c.ForcePowerPad, r.record()->ForcePowerEnable != 0 && c.ForcePowerLevel <= 1, &DKelForcePower,
         "ForcePowerPad"},
    };
    for (const Use& u : uses) {
      if (!u.used || GpioPadExistsOn(chipset, u.pad)) continue;
      Finding f;
      f.kind = FindingKind::PadNotValid;
      f.controller = i;
      f.pad = u.pad;
      // Finds the row by handler address, so the table can be renumbered without touching this
      // code. Should two rows share a handler, the later one wins.
      for (const TaskRowView t : DKelTaskRows()) {
        if (t.Row.Handler == u.handler) f.taskRow = t.Number, f.task = t.Row.Name;
      }
      // Takes the start of the first run of that row. If the task did not run, ps stays empty, and
      // the text then says "for" the task instead of claiming that it left the pad alone.
      for (const TaskRun& t : r.analysis().tasks) {
        if (f.taskRow && t.row == *f.taskRow && !f.ps) f.ps = t.startPs;
      }
      // Series 0xFF stands for a chipset that was not recognised. The temporary behind c_str()
      // lives until the end of the full expression, so it is still valid while Format reads it.
      f.text = Format(b, "controller %d: %s 0x%08" PRIX32 " is no pad of this chipset (series %s)", i, u.field, u.pad,
                      r.booted().series == 0xFF ? "not recognised" : std::to_string(r.booted().series).c_str()) +
               (f.ps ? ", so " + f.task + " left it alone" : std::string(", for ") + f.task);
      out.push_back(std::move(f));
    }
  }
}

// Pads: the ones not driven, the level the module wrote last against the
// level the pad has, and the locks the board set against those at the end.
void Pads(const BootResult& r, std::vector<Finding>& out) {
  const BootAnalysis& a = r.analysis();
  for (const UndrivenPad& p : a.undrivenPads) {
    Finding f;
    f.kind = FindingKind::PadNotDriven;
    f.ps = p.ps;
    // Only a single candidate identifies the pad; with several the field stays empty rather than
    // naming one that may be wrong.
    if (p.candidates.size() == 1) f.pad = p.candidates[0].first;
    if (p.taskRow > 0) f.taskRow = p.taskRow, f.task = TaskName(p.taskRow);
    f.text = UndrivenPadText(p) + " not driven: the host does not own it" + InTask(p.taskRow);
    out.push_back(std::move(f));
  }
  char b[240];
  // A pad with no recorded end state compares as a default PadEndState, so neither loop below
  // needs a case for a missing entry.
  auto at = [&](uint32_t pad) {
    const auto found = r.pads().find(pad);
    return found != r.pads().end() ? found->second : PadEndState{};
  };
  for (const auto& [pad, changes] : a.padLevels) {
    const uint32_t level = at(pad).config & kGpioPadConfigOutputLevel;
    // Only the last write counts. After writes of 0 and then 1, an end level of 1 is fine and 0 is
    // reported as "written 1 last but at 0". The masked bit is compared unshifted, so the recorded
    // values must use the same encoding.
    if (changes.empty() || changes.back().value == level) continue;
    Finding f;
    f.kind = FindingKind::PadWriteLost;
    f.pad = pad;
    f.text = Format(b, "pad 0x%08" PRIX32 ": written %" PRIu32 " last but at %" PRIu32
                       " at end of PEI (the write did not take effect)",
                    pad, changes.back().value, level);
    out.push_back(std::move(f));
  }
  // Covers the pads the scenario lists, whether or not the module touched them. A difference in
  // either lock is enough, in both directions: a lock left open, or one set that was open at the
  // start.
  for (const GpioPadState& p : r.booted().scenario.pads) {
    const PadEndState end = at(p.pad);
    if (end.configLocked == p.configLock && end.outputLocked == p.outputLock) continue;
    Finding f;
    f.kind = FindingKind::PadLocksNotRestored;
    f.pad = p.pad;
    f.text = Format(b, "pad 0x%08" PRIX32 ": locks not restored (configuration %s, output %s at end of PEI; %s, %s "
                       "at the start)",
                    p.pad, end.configLocked ? "locked" : "open", end.outputLocked ? "locked" : "open",
                    p.configLock ? "locked" : "open", p.outputLock ? "locked" : "open");
    out.push_back(std::move(f));
  }
}

// A task's error status ends the walk: the rows the mode selects after it
// do not run.
void Tasks(const BootResult& r, std::vector<Finding>& out) {
  // Looks at the last run alone: since an error ends the walk, no earlier task can have returned
  // one.
  const std::vector<TaskRun>& tasks = r.analysis().tasks;
  if (tasks.empty()) return;
  const TaskRun& last = tasks.back();
  std::string notRun;
  // Rows run in ascending order, so those of the mode above the last one run were left out. With
  // mode rows 2, 4 and 7 and a walk that ended at 4, only row 7 is named.
  for (int row : r.taskReasons().modeRows) {
    if (row > last.row) notRun += (notRun.empty() ? "" : ", ") + TaskName(row);
  }
  // A run may lack a status. Rows left over then serve as the evidence that the walk ended early;
  // with none left over, there is no finding.
  const bool error = last.status ? EFI_ERROR(*last.status) : !notRun.empty();
  if (!error) return;
  Finding f;
  f.kind = FindingKind::TaskError;
  f.ps = last.endPs;
  f.taskRow = last.row;
  f.task = last.name;
  f.status = last.status;
  f.text = "task " + std::to_string(last.row) + " " + last.name + " returned " +
           (last.status ? StatusToString(*last.status) : std::string("an error")) + ", which ends the task walk" +
           (notRun.empty() ? std::string() : "; not run: " + notRun);
  out.push_back(std::move(f));
}

// Checks the state at the end only, so the finding carries no time and names no task.
void ConfigHob(const BootResult& r, std::vector<Finding>& out) {
  const uint32_t mode = r.booted().scenario.bootMode;
  if (mode == BOOT_ON_S3_RESUME || r.configHob()) return;
  Finding f;
  f.kind = FindingKind::ConfigHobMissing;
  f.text = "no DKelConfigHob at end of PEI although boot mode " + BootModeToString(mode) +
           " builds one: later phases will not find the configuration";
  out.push_back(std::move(f));
}

// The PPIs the modules look for, by name.
struct KnownPpi {
  const EFI_GUID* guid;
  const char* name;
};
// Used for wording alone: a GUID that is not listed is still reported, under the plain name "PPI".
// A new PPI needs a row here only to be named.
const KnownPpi kKnownPpis[] = {
    {&kDKelConfigPpiGuid, "DKelConfigPpi"},
    {&kReadOnlyVariable2PpiGuid, "read-only variable PPI"},
    {&kPolicyPpiGuid, "policy PPI"},
    {&kTriggerPpiGuid, "TriggerPpi"},
    {&kEndOfPeiPhasePpiGuid, "end-of-PEI PPI"},
    {&kRscHandlerPpiGuid, "report-status-code handler PPI"},
    {&kPeiStatusCodePpiGuid, "status-code PPI"},
};

// Comparing bytes is enough because an EFI_GUID is 16 bytes without padding.
bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string PpiName(const EFI_GUID& guid) {
  for (const KnownPpi& p : kKnownPpis) {
    if (SameGuid(*p.guid, guid)) return p.name;
  }
  return "PPI";
}

// Service answers, folded by service, status and (for LocatePpi) GUID. The
// router looks for an earlier status-code provider only to replace it, and
// installs its own when there is none: that miss is no finding.
void Services(const BootResult& r, std::vector<Finding>& out) {
  using Key = std::tuple<std::string, uint32_t, bool, std::string>;  // service, status, injected, guid
  std::map<Key, std::pair<uint32_t, uint64_t>> folded;  // count, first time
  // The map sorts by key, so the order of first appearance is kept separately; the findings are
  // written out in that order.
  std::vector<Key> order;
  for (const ServiceCallRecord& call : r.calls()) {
    // Tested before the status, because calling such a service is a finding even when it succeeds.
    // These are not folded here; equal texts meet later in FindFindings.
    if (call.service == sim::Service::Unused) {
      Finding f;
      f.kind = FindingKind::UnusedService;
      f.ps = call.ps;
      f.service = call.name;
      f.text = "a module called " + call.name + ", which it must not use";
      out.push_back(std::move(f));
      continue;
    }
    if (!EFI_ERROR(call.status)) continue;
    const bool locate = call.service == sim::Service::LocatePpi;
    if (locate && call.guid && SameGuid(*call.guid, kPeiStatusCodePpiGuid)) continue;
    // Only LocatePpi puts a GUID in the key; failures of other services fold by name, status and
    // whether they were injected.
    const std::string guid = locate && call.guid ? sim::GuidToString(*call.guid) : std::string();
    const Key key{call.name, call.status, call.injected, guid};
    // Emplace leaves an existing entry alone, so the time stays that of the first call. The count
    // starts at 0 because the increment below runs for new and known keys alike: failures at times
    // 5, 9 and 12 give a count of 3 and the time 5.
    auto [it, fresh] = folded.emplace(key, std::make_pair(0u, call.ps));
    if (fresh) order.push_back(key);
    it->second.first += 1;
  }
  for (const Key& key : order) {
    const auto& [service, status, injected, guid] = key;
    const auto [count, ps] = folded[key];
    Finding f;
    f.ps = ps;
    f.count = count;
    f.service = service;
    f.status = status;
    f.injected = injected;
    const std::string answer = StatusToString(status) + (injected ? " (injected)" : "");
    // The key holds the logged name and not the enum value, so this text must equal the name
    // logged for Service::LocatePpi. Otherwise the misses would be reported as ServiceError.
    if (service == "LocatePpi") {
      f.kind = FindingKind::PpiNotFound;
      f.guid = guid;
      // The key keeps the GUID only as text, so the log is searched again for a call with that
      // GUID to get its binary form for PpiName.
      for (const ServiceCallRecord& call : r.calls()) {
        if (call.guid && sim::GuidToString(*call.guid) == guid) {
          f.ppi = PpiName(*call.guid);
          break;
        }
      }
      if (f.ppi.empty()) f.ppi = "PPI";
      f.text = "LocatePpi found no " + f.ppi + " {" + guid + "}: " + answer;
    } else {
      f.kind = FindingKind::ServiceError;
      f.text = service + " answered " + answer;
    }
    out.push_back(std::move(f));
  }
}

// Compares the board at the end of PEI with its start, then adds the unclaimed accesses and the
// image engine's messages.
void EndState(const BootResult& r, std::vector<Finding>& out) {
  char b[240];
  for (const RootPortEndState& port : r.rootPorts()) {
    if (port.end == port.initial) continue;
    Finding f;
    f.kind = FindingKind::RootPortNotRestored;
    // A value equal to kControllerBusWindow means the window opened to reach a controller was not
    // closed; any other difference is reported just as not restored.
    f.text = Format(b, "root port %s: bus numbers 0x%08" PRIX32 " at end of PEI, 0x%08" PRIX32 " at the start (%s)",
                    DevFnText(port.at).c_str(), port.end, port.initial,
                    port.end == kControllerBusWindow ? "bus window left open" : "not restored");
    out.push_back(std::move(f));
  }
  const BootAnalysis& a = r.analysis();
  if (a.unclaimed > 0) {
    Finding f;
    f.kind = FindingKind::UnclaimedAccess;
    // All unclaimed accesses share one finding. The 64-bit count is capped rather than cut: 2^32 +
    // 1 would otherwise come out as 1.
    f.count = static_cast<uint32_t>(std::min<uint64_t>(a.unclaimed, UINT32_MAX));
    f.text = "a device access that no device claimed, the first " + a.firstUnclaimed;
    out.push_back(std::move(f));
  }
  for (const std::string& text : r.imageFindings()) {
    Finding f;
    f.kind = FindingKind::ImageWrite;
    f.text = text;
    out.push_back(std::move(f));
  }
}

}  // namespace

// Indexes the table by the enum value, which holds because the header asserts that the rows stand
// in enum order. The value must be one of the enumerators.
std::string_view NameOf(FindingKind kind) { return kFindingKinds[static_cast<size_t>(kind)].name; }

// The match is exact and case-sensitive. "all" is no kind here; ParseFailOn handles it before it
// asks.
std::optional<FindingKind> FindingKindNamed(std::string_view name) {
  for (const FindingKindInfo& k : kFindingKinds) {
    if (k.name == name) return k.kind;
  }
  return std::nullopt;
}

std::string Finding::Line() const {
  return std::string(KindName()) + ": " + text + (count > 1 ? " (" + std::to_string(count) + " times)" : "");
}

// No two of these checks produce the same kind, so the order of the calls does not show in the
// result. The order in which one check appends does.
std::vector<Finding> FindFindings(const BootResult& result) {
  std::vector<Finding> found;
  Mailbox(result.analysis(), found);
  Sideband(result.analysis(), found);
  PmTimer(result, found);
  RecordPads(result, found);
  Pads(result, found);
  Tasks(result, found);
  ConfigHob(result, found);
  Services(result, found);
  EndState(result, found);
  // The same finding several times (a lock update refused for every pad,
  // say) is one line with a count.
  std::vector<Finding> out;
  for (Finding& f : found) {
    // The first of several equal findings is kept with its time and other fields; later ones add
    // only their count. Counts are summed because a finding may arrive already folded: 3 and 2
    // make 5.
    auto same = std::find_if(out.begin(), out.end(), [&](const Finding& o) { return o.kind == f.kind && o.text == f.text; });
    if (same != out.end()) {
      same->count += f.count;
      continue;
    }
    out.push_back(std::move(f));
  }
  // The sort must be stable, or findings of one kind would lose the order in which they were
  // found.
  std::stable_sort(out.begin(), out.end(), [](const Finding& x, const Finding& y) { return x.kind < y.kind; });
  return out;
}

std::optional<std::vector<std::string>> ParseFailOn(std::span<const std::string> values, std::string& error) {
  std::vector<std::string> kinds;
  // Keeps the order of first mention and drops repeats, so naming a kind next to "all" does no
  // harm.
  auto add = [&](std::string_view name) {
    if (std::find(kinds.begin(), kinds.end(), name) == kinds.end()) kinds.emplace_back(name);
  };
  for (const std::string& value : values) {
    size_t start = 0;
    // The <= lets an empty last piece through, so that "task-error," and an empty value are
    // rejected as an unknown name instead of being ignored. After the last piece start is size +
    // 1, which ends the loop.
    while (start <= value.size()) {
      // With no comma left, find gives npos and the minimum turns it into the end of the value.
      const size_t comma = std::min(value.find(',', start), value.size());
      const std::string name = value.substr(start, comma - start);
      start = comma + 1;
      if (name == "all") {
        for (const FindingKindInfo& k : kFindingKinds) add(k.name);
        continue;
      }
      // One bad name discards the whole list, names already accepted included, so a mistyped gate
      // cannot pass as a weaker one.
      if (!FindingKindNamed(name)) {
        error = "--fail-on: '" + name + "' is not a kind of finding; the kinds are:";
        for (const FindingKindInfo& k : kFindingKinds) error += " " + std::string(k.name);
        error += ", and all";
        return std::nullopt;
      }
      add(name);
    }
  }
  return kinds;
}

bool FailsOn(std::span<const std::string> failOn, FindingKind kind) {
  return std::find(failOn.begin(), failOn.end(), NameOf(kind)) != failOn.end();
}

// The pointers lead into `findings`, so that vector must outlive them and not be changed
// meanwhile. Its order is kept.
std::vector<const Finding*> Failing(const std::vector<Finding>& findings, std::span<const std::string> failOn) {
  std::vector<const Finding*> failing;
  for (const Finding& f : findings) {
    if (FailsOn(failOn, f.kind)) failing.push_back(&f);
  }
  return failing;
}

std::string FindingKindsHelp() {
  // Two columns, the second wrapped at 80 with its lines indented under it.
  constexpr size_t kIndent = 26;
  constexpr size_t kWidth = 80;
  std::string text;
  for (const FindingKindInfo& k : kFindingKinds) {
    std::string line = "  " + std::string(k.name);
    // Pads the name to the second column: "mailbox-timeout" with its indent takes 17 characters
    // and gets 9 spaces. The cap at kIndent - 1 leaves at least one space and keeps the unsigned
    // subtraction from wrapping on a long name.
    line += std::string(kIndent - std::min(line.size(), kIndent - 1), ' ');
    bool first = true;
    size_t start = 0;
    const std::string what(k.what);
    while (start < what.size()) {
      size_t end = what.find(' ', start);
      if (end == std::string::npos) end = what.size();
      const std::string word = what.substr(start, end - start);
      start = end + 1;
      // The 1 is the space before the word. A line of 75 takes a word of 4 to reach exactly 80,
      // while a word of 5 wraps. The first word on a line is placed whatever its length, so an
      // overlong word cannot leave an empty line.
      if (!first && line.size() + 1 + word.size() > kWidth) {
        text += line + "\n";
        line = std::string(kIndent, ' ');
        first = true;
      }
      line += (first ? "" : " ") + word;
      first = false;
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace peisim
