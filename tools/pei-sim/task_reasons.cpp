#include "tools/pei-sim/task_reasons.h"

#include <cinttypes>
#include <cstdio>

#include "controller_init/controller_entry.h"
#include "controller_init/task_guards.h"
#include "controller_init/task_rows.h"
#include "tools/pei-sim/scenario.h"

namespace peisim {

namespace {

bool AnyEntryEnabled(const DKelConfig& record) {
  for (const DKelControllerConfig& c : record.Controller) {
    if (c.Enabled == kControllerEnabled) return true;
  }
  return false;
}

// Why a called row leaves every controller without its work; empty when
// it does its work for one, or checks no entry.
std::string EntriesLeftAlone(const DKelTask& row, const TaskFacts& facts, uint32_t mode) {
  const TaskGuardFacts* notEnabled = FirstTaskGuard(row.Handler);
  if (notEnabled == nullptr) return {};
  std::string why;
  bool allNotEnabled = true;
  for (uint32_t i = 0; i < kControllerEntryCount; ++i) {
    const TaskGuardInput in{&*facts.record, i, mode, facts.cmosFlags, facts.policyByte.value_or(0)};
    const TaskGuardFacts* guard = TaskGuardThatHolds(row.Handler, in);
    if (guard == nullptr) return {};
    if (guard == notEnabled) continue;
    allNotEnabled = false;
    why += std::string(why.empty() ? "" : "; ") + "controller " + std::to_string(i) + ": " + guard->Reason;
    if (!facts.setupRead && std::string_view(guard->Reason).find("in Setup") != std::string_view::npos) {
      why += " (no Setup was read: the record keeps 0)";
    }
  }
  return allNotEnabled ? "no controller is enabled" : why;
}

}  // namespace

const TaskRowReason* TaskReasons::Row(int row) const {
  for (const TaskRowReason& r : rows) {
    if (r.row == row) return &r;
  }
  return nullptr;
}

TaskReasons ExplainTasks(const TaskFacts& facts) {
  TaskReasons out;
  out.read = facts.read;
  out.mode = facts.read ? facts.read->mode : facts.scenarioMode;
  const uint32_t bit = facts.read ? DKelBootModeBit(facts.read->status, facts.read->mode)
                                  : DKelBootModeBit(EFI_SUCCESS, facts.scenarioMode);
  // The first row that ran and returned an error ends the walk.
  std::optional<int> endedAt;
  for (const auto& [row, status] : facts.ran) {
    if (status && EFI_ERROR(*status)) {
      endedAt = row;
      break;
    }
  }
  for (const TaskRowView t : DKelTaskRows()) {
    const bool masked = t.Row.Handler != nullptr && t.Row.Mask != 0 && (t.Row.Mask & bit) != 0;
    if (masked) out.modeRows.push_back(t.Number);
    TaskRowReason r{t.Number, t.Row.Name, false, ""};
    char text[160];
    if (!facts.record) {
      r.why = "no DKelConfig record: the dispatcher does not run";
    } else if (!AnyEntryEnabled(*facts.record)) {
      r.why = "no controller is enabled (Enabled 1 in no entry): the dispatcher does not run";
    } else if (!facts.read) {
      r.why = "the dispatcher made no GetBootMode call: it did not run";
    } else if (EFI_ERROR(facts.read->status)) {
      r.why = "GetBootMode failed with " + StatusToString(facts.read->status) + ": no mode bit selects any row";
    } else if (!masked) {
      std::snprintf(text, sizeof text, "mode bit 0x%02" PRIX32 " of boot mode %s is not in its mask 0x%08" PRIX32, bit,
                    BootModeToString(facts.read->mode).c_str(), t.Row.Mask);
      r.why = text;
    } else {
      r.selected = true;
      if (endedAt && t.Number > *endedAt) {
        r.why = "not reached: row " + std::to_string(*endedAt) + "'s error ended the walk";
      } else {
        r.why = EntriesLeftAlone(t.Row, facts, facts.read->mode);
      }
    }
    out.rows.push_back(std::move(r));
  }
  return out;
}

std::optional<BootModeRead> DispatcherBootModeRead(const std::vector<sim::ServiceCall>& log, uint64_t endOfPeiPs,
                                                   uint32_t coreMode) {
  int seen = 0;
  for (const sim::ServiceCall& call : log) {
    if (call.service != sim::Service::GetBootMode || call.timePs < endOfPeiPs) continue;
    if (++seen < 2) continue;
    return BootModeRead{call.result, call.wroteOutputs.value_or(coreMode)};
  }
  return std::nullopt;
}

}  // namespace peisim
