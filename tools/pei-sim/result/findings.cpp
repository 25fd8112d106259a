#include "tools/pei-sim/result/findings.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <tuple>

#include "chipset/gpio_pad.h"
#include "controller_init/config.h"
#include "controller_init/entry.h"
#include "controller_init/mailbox.h"
#include "controller_init/policy_block.h"
#include "controller_init/tasks.h"
#include "pi/pei_services.h"
#include "pi/read_only_variable.h"
#include "pi/status_code.h"
#include "sim/image/image_engine.h"
#include "tools/pei-sim/format_buffer.h"
#include "tools/pei-sim/session.h"

namespace peisim {

const std::vector<FindingKind> kFindingKinds = {
    {"mailbox-timeout",
     "a controller did not report done within the polls of a handshake, its done bit did not clear, or it did not "
     "answer after an Sx exit"},
    {"mailbox-no-answer", "a controller's mailbox status read all-ones during a handshake: the controller is absent"},
    {"presence-timeout", "a controller did not answer its configuration reads within the presence wait before an Sx exit"},
    {"sideband-timeout", "the sideband message bridge stayed busy, before a message or after its start"},
    {"sideband-error", "a sideband message was refused: the bridge is absent, or the port answered a failure"},
    {"pad-not-driven", "a pad the module set out to drive is not owned by the host, so it was left alone"},
    {"pad-write-lost", "a pad ended PEI at another level than the module wrote last"},
    {"pad-locks-not-restored", "a pad's lock bits at end of PEI differ from those the board set"},
    {"task-error", "a task returned an error status, which ends the task walk"},
    {"config-hob-missing", "no DKelConfigHob at end of PEI on a boot mode that builds one (every mode but S3 resume)"},
    {"ppi-not-found",
     "a LocatePpi did not find a PPI the module needs (the router's look for an earlier status-code provider may miss)"},
    {"service-error", "a PEI service or the variable PPI answered a module with an error status"},
    {"root-port-not-restored", "a root port's bus numbers at end of PEI differ from those the boot found"},
    {"unused-service", "a module called a PEI service it must not use"},
    {"unclaimed-access", "a device access that no device of the board claimed"},
    {"image-write", "the image engine saw a store into an image's code or constants"},
};

namespace {

std::string Who(int controller) {
  return controller >= 0 ? "controller " + std::to_string(controller) : std::string("the controller at bus 0xF0");
}

std::string Command(uint32_t word) {
  char b[240];
  return Format(b, "%s (0x%08" PRIX32 ")", CommandName(word).c_str(), word);
}

std::string TaskName(int row) {
  if (row <= 0) return {};
  return DKelTaskTable[row - 1].Name;
}

std::string InTask(int row) { return row > 0 ? ", in " + TaskName(row) : std::string(); }

void Mailbox(const BootAnalysis& a, std::vector<Finding>& out) {
  for (const Exchange& x : a.exchanges) {
    if (x.outcome == Outcome::Done) continue;
    Finding f;
    f.ps = x.startPs;
    if (x.controller >= 0) f.controller = x.controller;
    f.command = x.word;
    if (x.taskRow > 0) f.taskRow = x.taskRow, f.task = TaskName(x.taskRow);
    if (x.outcome == Outcome::Timeout) {
      f.kind = "mailbox-timeout";
      f.text = Who(x.controller) + ": " + Command(x.word) + " not done after " + std::to_string(x.polls) +
               " poll(s), " + Duration(x.endPs - x.startPs) + InTask(x.taskRow);
    } else {
      f.kind = "mailbox-no-answer";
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
    if (w.word != 0) f.command = w.word;
    if (w.taskRow > 0) f.taskRow = w.taskRow, f.task = TaskName(w.taskRow);
    const std::string polls = std::to_string(w.polls);
    switch (w.kind) {
      case WaitKind::DoneClear:
        f.kind = "mailbox-timeout";
        f.text = Who(w.controller) + ": the done bit" + (w.word != 0 ? " of " + Command(w.word) : std::string()) +
                 " did not clear within " + polls + " poll(s)" + InTask(w.taskRow);
        break;
      case WaitKind::SxExitAnswer:
        f.kind = "mailbox-timeout";
        f.text = Who(w.controller) + ": after " + Command(w.word) + " its identification did not answer within " +
                 polls + " pass(es)" + InTask(w.taskRow);
        break;
      case WaitKind::Presence:
        f.kind = "presence-timeout";
        f.text = Who(w.controller) + " did not answer its configuration reads within the presence wait (" + polls +
                 " stall(s) of 1 ms)" + (w.word != 0 ? ", before " + Command(w.word) : std::string()) +
                 InTask(w.taskRow);
        break;
    }
    out.push_back(std::move(f));
  }
}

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
        if (m.response == 0) continue;
        f.kind = "sideband-error";
        f.text = message + ": the port answered response " + std::to_string(m.response);
        break;
      case SidebandOutcome::Refused:
        f.kind = "sideband-error";
        f.text = "sideband message refused: the bridge is absent (its vendor ID reads all-ones)";
        break;
      case SidebandOutcome::NotSent:
        f.kind = "sideband-timeout";
        f.text = "sideband message not sent: the bridge stayed busy before it";
        break;
      case SidebandOutcome::TimedOut:
        f.kind = "sideband-timeout";
        f.text = message + ": the bridge stayed busy after the start";
        break;
    }
    f.text += InTask(m.taskRow);
    out.push_back(std::move(f));
  }
}

// Pads: the ones not driven, the level the module wrote last against the
// level the pad has, and the locks the board set against those at the end.
void Pads(BootRun& run, std::vector<Finding>& out) {
  const BootAnalysis& a = run.analysis();
  for (const UndrivenPad& p : a.undrivenPads) {
    Finding f;
    f.kind = "pad-not-driven";
    f.ps = p.ps;
    if (p.candidates.size() == 1) f.pad = p.candidates[0].first;
    if (p.taskRow > 0) f.taskRow = p.taskRow, f.task = TaskName(p.taskRow);
    f.text = UndrivenPadText(p) + " not driven: the host does not own it" + InTask(p.taskRow);
    out.push_back(std::move(f));
  }
  char b[240];
  sim::Gpio& gpio = run.boot().platform().gpio;
  for (const auto& [pad, changes] : a.padLevels) {
    const uint32_t level = gpio.PadConfig(pad) & kGpioPadConfigOutputLevel;
    if (changes.empty() || changes.back().value == level) continue;
    Finding f;
    f.kind = "pad-write-lost";
    f.pad = pad;
    f.text = Format(b, "pad 0x%08" PRIX32 ": written %" PRIu32 " last but at %" PRIu32
                       " at end of PEI (the write did not take effect)",
                    pad, changes.back().value, level);
    out.push_back(std::move(f));
  }
  for (const GpioPadState& p : run.scenario().pads) {
    if (gpio.ConfigLocked(p.pad) == p.configLock && gpio.OutputLocked(p.pad) == p.outputLock) continue;
    Finding f;
    f.kind = "pad-locks-not-restored";
    f.pad = p.pad;
    f.text = Format(b, "pad 0x%08" PRIX32 ": locks not restored (configuration %s, output %s at end of PEI; %s, %s "
                       "at the start)",
                    p.pad, gpio.ConfigLocked(p.pad) ? "locked" : "open", gpio.OutputLocked(p.pad) ? "locked" : "open",
                    p.configLock ? "locked" : "open", p.outputLock ? "locked" : "open");
    out.push_back(std::move(f));
  }
}

// A task's error status ends the walk: the rows the mode selects after it
// do not run.
void Tasks(BootRun& run, std::vector<Finding>& out) {
  const std::vector<TaskRun>& tasks = run.analysis().tasks;
  if (tasks.empty()) return;
  const TaskRun& last = tasks.back();
  std::string notRun;
  for (int row : run.ExpectedRows()) {
    if (row > last.row) notRun += (notRun.empty() ? "" : ", ") + TaskName(row);
  }
  const bool error = last.status ? EFI_ERROR(*last.status) : !notRun.empty();
  if (!error) return;
  Finding f;
  f.kind = "task-error";
  f.ps = last.endPs;
  f.taskRow = last.row;
  f.task = last.name;
  f.status = last.status;
  f.text = "task " + std::to_string(last.row) + " " + last.name + " returned " +
           (last.status ? StatusToString(*last.status) : std::string("an error")) + ", which ends the task walk" +
           (notRun.empty() ? std::string() : "; not run: " + notRun);
  out.push_back(std::move(f));
}

void ConfigHob(BootRun& run, std::vector<Finding>& out) {
  if (run.scenario().bootMode == BOOT_ON_S3_RESUME || run.boot().ConfigHob() != nullptr) return;
  Finding f;
  f.kind = "config-hob-missing";
  f.text = "no DKelConfigHob at end of PEI although boot mode " + BootModeToString(run.scenario().bootMode) +
           " builds one: later phases will not find the configuration";
  out.push_back(std::move(f));
}

// The PPIs the modules look for, by name.
struct KnownPpi {
  const EFI_GUID* guid;
  const char* name;
};
const KnownPpi kKnownPpis[] = {
    {&kDKelConfigPpiGuid, "DKelConfigPpi"},
    {&kReadOnlyVariable2PpiGuid, "read-only variable PPI"},
    {&kPolicyPpiGuid, "policy PPI"},
    {&kTriggerPpiGuid, "TriggerPpi"},
    {&kEndOfPeiPhasePpiGuid, "end-of-PEI PPI"},
    {&kRscHandlerPpiGuid, "report-status-code handler PPI"},
    {&kPeiStatusCodePpiGuid, "status-code PPI"},
};

// The GUID a call's detail names ("guid XXXXXXXX-..."), or "".
std::string GuidOf(const sim::ServiceCall& call) {
  constexpr std::string_view kPrefix = "guid ";
  const size_t at = call.detail.find(kPrefix);
  if (at == std::string::npos) return {};
  return call.detail.substr(at + kPrefix.size(), 36);
}

std::string PpiName(const std::string& guid) {
  for (const KnownPpi& p : kKnownPpis) {
    if (sim::GuidToString(*p.guid) == guid) return p.name;
  }
  return "PPI";
}

// Service answers, folded by service, status and (for LocatePpi) GUID. The
// router looks for an earlier status-code provider only to replace it, and
// installs its own when there is none: that miss is no finding.
void Services(BootRun& run, std::vector<Finding>& out) {
  using Key = std::tuple<std::string, uint32_t, bool, std::string>;  // service, status, injected, guid
  std::map<Key, std::pair<uint32_t, uint64_t>> folded;  // count, first time
  std::vector<Key> order;
  const std::string statusCodePpi = sim::GuidToString(kPeiStatusCodePpiGuid);
  for (const sim::ServiceCall& call : run.core().log().All()) {
    if (call.service == sim::Service::Unused) {
      Finding f;
      f.kind = "unused-service";
      f.ps = call.timePs;
      f.service = call.name;
      f.text = "a module called " + call.name + ", which it must not use";
      out.push_back(std::move(f));
      continue;
    }
    if (!EFI_ERROR(call.result)) continue;
    const std::string guid = call.service == sim::Service::LocatePpi ? GuidOf(call) : std::string();
    if (call.service == sim::Service::LocatePpi && guid == statusCodePpi) continue;
    const Key key{call.name, call.result, call.injected, guid};
    auto [it, fresh] = folded.emplace(key, std::make_pair(0u, call.timePs));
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
    if (service == "LocatePpi") {
      f.kind = "ppi-not-found";
      f.guid = guid;
      f.ppi = PpiName(guid);
      f.text = "LocatePpi found no " + f.ppi + " {" + guid + "}: " + answer;
    } else {
      f.kind = "service-error";
      f.text = service + " answered " + answer;
    }
    out.push_back(std::move(f));
  }
}

void EndState(BootRun& run, std::vector<Finding>& out) {
  char b[240];
  for (const auto& [at, port] : run.boot().platform().rootPorts.Ports()) {
    const uint32_t now = port->BusNumbers();
    const auto initial = run.initialBusNumbers().find(at);
    const uint32_t before = initial != run.initialBusNumbers().end() ? initial->second : 0;
    if (now == before) continue;
    Finding f;
    f.kind = "root-port-not-restored";
    f.text = Format(b, "root port %s: bus numbers 0x%08" PRIX32 " at end of PEI, 0x%08" PRIX32 " at the start (%s)",
                    DevFnText(at).c_str(), now, before, now == kControllerBusWindow ? "bus window left open" : "not restored");
    out.push_back(std::move(f));
  }
  const BootAnalysis& a = run.analysis();
  if (a.unclaimed > 0) {
    Finding f;
    f.kind = "unclaimed-access";
    f.count = static_cast<uint32_t>(std::min<uint64_t>(a.unclaimed, UINT32_MAX));
    f.text = "a device access that no device claimed, the first " + a.firstUnclaimed;
    out.push_back(std::move(f));
  }
  if (sim::ImageEngine* images = run.boot().images()) {
    for (const std::string& text : images->Findings()) {
      Finding f;
      f.kind = "image-write";
      f.text = text;
      out.push_back(std::move(f));
    }
  }
}

size_t KindIndex(const std::string& kind) {
  for (size_t i = 0; i < kFindingKinds.size(); ++i) {
    if (kFindingKinds[i].name == kind) return i;
  }
  return kFindingKinds.size();
}

}  // namespace

std::string Finding::Line() const {
  return kind + ": " + text + (count > 1 ? " (" + std::to_string(count) + " times)" : "");
}

std::vector<Finding> FindFindings(BootRun& run) {
  std::vector<Finding> found;
  Mailbox(run.analysis(), found);
  Sideband(run.analysis(), found);
  Pads(run, found);
  Tasks(run, found);
  ConfigHob(run, found);
  Services(run, found);
  EndState(run, found);
  // The same finding several times (a lock update refused for every pad,
  // say) is one line with a count.
  std::vector<Finding> out;
  for (Finding& f : found) {
    auto same = std::find_if(out.begin(), out.end(), [&](const Finding& o) { return o.kind == f.kind && o.text == f.text; });
    if (same != out.end()) {
      same->count += f.count;
      continue;
    }
    out.push_back(std::move(f));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Finding& x, const Finding& y) { return KindIndex(x.kind) < KindIndex(y.kind); });
  return out;
}

std::optional<std::vector<std::string>> ParseFailOn(std::span<const std::string> values, std::string& error) {
  std::vector<std::string> kinds;
  auto add = [&](std::string_view name) {
    if (std::find(kinds.begin(), kinds.end(), name) == kinds.end()) kinds.emplace_back(name);
  };
  for (const std::string& value : values) {
    size_t start = 0;
    while (start <= value.size()) {
      const size_t comma = std::min(value.find(',', start), value.size());
      const std::string name = value.substr(start, comma - start);
      start = comma + 1;
      if (name == "all") {
        for (const FindingKind& k : kFindingKinds) add(k.name);
        continue;
      }
      if (KindIndex(name) == kFindingKinds.size()) {
        error = "--fail-on: '" + name + "' is not a kind of finding; the kinds are:";
        for (const FindingKind& k : kFindingKinds) error += " " + std::string(k.name);
        error += ", and all";
        return std::nullopt;
      }
      add(name);
    }
  }
  return kinds;
}

std::vector<const Finding*> Failing(const std::vector<Finding>& findings, std::span<const std::string> failOn) {
  std::vector<const Finding*> failing;
  for (const Finding& f : findings) {
    if (std::find(failOn.begin(), failOn.end(), f.kind) != failOn.end()) failing.push_back(&f);
  }
  return failing;
}

std::string FindingKindsHelp() {
  // Two columns, the second wrapped at 80 with its lines indented under it.
  constexpr size_t kIndent = 26;
  constexpr size_t kWidth = 80;
  std::string text;
  for (const FindingKind& k : kFindingKinds) {
    std::string line = "  " + std::string(k.name);
    line += std::string(kIndent - std::min(line.size(), kIndent - 1), ' ');
    bool first = true;
    size_t start = 0;
    const std::string what(k.what);
    while (start < what.size()) {
      size_t end = what.find(' ', start);
      if (end == std::string::npos) end = what.size();
      const std::string word = what.substr(start, end - start);
      start = end + 1;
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
