#include "tools/pei-sim/differential.h"

#include <link.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "controller_init/config.h"
#include "tools/pei-sim/report.h"

namespace peisim {

namespace {

using sim::Service;

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, v);
  return text;
}

// Which arguments of each service are pointers (after PeiServices, or This
// for GetVariable), in order.
std::vector<bool> PointerArguments(Service service) {
  switch (service) {
    case Service::InstallPpi: return {true};
    case Service::ReInstallPpi: return {true, true};
    case Service::LocatePpi: return {true, false, true, true};
    case Service::NotifyPpi: return {true};
    case Service::GetBootMode: return {true};
    case Service::SetBootMode: return {false};
    case Service::GetHobList: return {true};
    case Service::CreateHob: return {false, false, true};
    case Service::AllocatePool: return {false, true};
    case Service::GetVariable: return {true, true, true, true, true, true};
    case Service::Unused: return {};
  }
  return {};
}

// Whether the address lies in one of this program's loaded segments, where
// the native modules' constants are.
bool ProgramContains(uint32_t address) {
  struct Query {
    uint32_t address;
    bool found;
  } query{address, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* q = static_cast<Query*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          const uint32_t begin = static_cast<uint32_t>(info->dlpi_addr + ph.p_vaddr);
          if (ph.p_type == PT_LOAD && q->address - begin < ph.p_memsz) q->found = true;
        }
        return 1;  // the program itself is the first object
      },
      &query);
  return query.found;
}

// Where a pointer of one run points: the same RAM address on both engines,
// or a kind of region whose addresses differ by nature.
std::string RegionOf(BootRun& run, uint32_t address) {
  if (address == 0) return "null";
  const sim::Ram& ram = run.machine().ram();
  if (address >= ram.Base() && address < ram.ProcessorArea()) return "RAM " + Hex(address);
  if (sim::ImageEngine* images = run.boot().images()) {
    if (images->Router().Contains(address)) return "constant of RscRouterPei";
    if (images->Module().Contains(address)) return "constant of DKelInitPei";
    if (ram.Contains(address)) return "stack";
    return "host " + Hex(address);
  }
  // The native modules' stack is the host's; their constants lie in this
  // program, below the heap.
  const uint32_t here = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
  if (address - (here - 0x00100000) < 0x00200000) return "stack";
  if (ProgramContains(address)) return "constant of the program";
  return "host " + Hex(address);
}

// The constants of the native modules and of the images are told apart by
// module only: compare the region's kind.
std::string Normalise(std::string region) {
  if (region.rfind("constant of ", 0) == 0) return "constant";
  return region;
}

std::string DescribeCall(const sim::ServiceCall& c) {
  std::string text = c.name + " -> " + Hex(c.result) + (c.injected ? " (injected)" : "") + " at " +
                     std::to_string(c.timePs) + " ps (";
  for (size_t i = 0; i < c.args.size(); ++i) text += (i ? ", " : "") + Hex(c.args[i]);
  text += ")";
  if (!c.detail.empty()) text += " " + c.detail;
  return text;
}

// "first difference at N: a vs b", with two neighbours on each side.
template <class T>
std::string Neighbours(const std::vector<T>& a, const std::vector<T>& b, size_t at,
                       const std::function<std::string(const T&)>& describe, const char* what) {
  std::ostringstream out;
  out << what << ": first difference at entry " << at << " (native " << a.size() << " entries, image " << b.size()
      << ")\n";
  const size_t from = at >= 2 ? at - 2 : 0;
  for (size_t i = from; i <= at + 2; ++i) {
    const bool has = i < a.size(), hasB = i < b.size();
    if (!has && !hasB) break;
    out << (i == at ? "> " : "  ") << i << " native: " << (has ? describe(a[i]) : "(none)") << "\n";
    out << (i == at ? "> " : "  ") << i << " image:  " << (hasB ? describe(b[i]) : "(none)") << "\n";
  }
  return out.str();
}

bool SameAccess(const sim::Access& x, const sim::Access& y) {
  return x.kind == y.kind && x.width == y.width && x.address == y.address && x.value == y.value &&
         x.count == y.count && x.pauses == y.pauses && x.firstPs == y.firstPs && x.lastPs == y.lastPs &&
         x.claimed == y.claimed;
}

std::string DescribeAccess(const sim::Access& a) {
  return a.Describe() + " @" + std::to_string(a.firstPs) + ".." + std::to_string(a.lastPs) + " ps";
}

std::vector<uint8_t> HobBytes(BootRun& run) {
  const auto hobs = run.core().Hobs();
  const uint8_t* start = run.core().HobListStart();
  const auto* last = reinterpret_cast<const uint8_t*>(hobs.back());
  return std::vector<uint8_t>(start, last + hobs.back()->HobLength);
}

std::vector<uint8_t> RecordBytes(BootRun& run) {
  const auto* record = static_cast<const uint8_t*>(run.core().FindPpi(kDKelConfigPpiGuid));
  if (record == nullptr) return {};
  return std::vector<uint8_t>(record, record + sizeof(DKelConfig));
}

std::vector<std::string> ReportLines(BootRun& run) {
  ReportStyle style;
  style.colour = false;
  std::istringstream in(Report(run, style));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // The one line that names the engine.
    if (line.rfind("engine ", 0) == 0) continue;
    lines.push_back(line);
  }
  return lines;
}

// A pointer field in a HOB: what it points into, and the 16 bytes there (a
// GUID, the start of a descriptor or a name) when those differ by nature.
struct PointerField {
  std::string region;
  std::vector<uint8_t> bytes;
  bool operator==(const PointerField&) const = default;
};

struct Snapshot {
  std::vector<sim::Access> trace;
  std::map<size_t, PointerField> hobPointers;  // by offset in the HOB list
  std::vector<sim::ServiceCall> calls;
  std::vector<std::vector<std::string>> regions;  // of each call's pointer arguments
  std::vector<uint8_t> hobs;
  std::vector<uint8_t> record;
  std::vector<ConsoleLine> console;
  EFI_STATUS routerStatus = 0, moduleStatus = 0;
  std::vector<std::string> report;
  std::vector<std::string> findings;
  size_t notes = 0;
};

Snapshot Take(BootRun& run) {
  Snapshot s;
  s.trace = run.machine().trace().Entries();
  s.calls = run.core().log().All();
  for (const sim::ServiceCall& call : s.calls) {
    const std::vector<bool> pointers = PointerArguments(call.service);
    std::vector<std::string> regions;
    for (size_t k = 0; k < call.args.size(); ++k) {
      regions.push_back(k < pointers.size() && pointers[k] ? Normalise(RegionOf(run, call.args[k])) : "");
    }
    s.regions.push_back(std::move(regions));
  }
  s.hobs = HobBytes(run);
  for (size_t at = 0; at + 4 <= s.hobs.size(); at += 4) {
    uint32_t word;
    std::memcpy(&word, &s.hobs[at], 4);
    const std::string region = Normalise(RegionOf(run, word));
    if (region != "constant") continue;
    const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(word));
    s.hobPointers[at] = PointerField{region, std::vector<uint8_t>(p, p + 16)};
  }
  s.record = RecordBytes(run);
  s.console = run.console();
  s.routerStatus = run.routerStatus();
  s.moduleStatus = run.moduleStatus();
  s.report = ReportLines(run);
  if (sim::ImageEngine* images = run.boot().images()) {
    s.findings = images->Findings();
    s.notes = images->Notes().size();
  }
  return s;
}

Comparison Compare(const Snapshot& a, const Snapshot& b) {
  Comparison c;
  auto differ = [&](std::string text) {
    if (c.agree) {
      c.agree = false;
      c.difference = std::move(text);
    }
  };
  c.moduleDataStores = b.notes;
  for (const std::string& finding : b.findings) differ("image engine finding: " + finding + "\n");

  c.traceEntries = a.trace.size();
  for (size_t i = 0; i < std::max(a.trace.size(), b.trace.size()); ++i) {
    if (i >= a.trace.size() || i >= b.trace.size() || !SameAccess(a.trace[i], b.trace[i])) {
      differ(Neighbours<sim::Access>(a.trace, b.trace, i, DescribeAccess, "hardware trace"));
      break;
    }
  }

  c.serviceCalls = a.calls.size();
  for (size_t i = 0; i < std::max(a.calls.size(), b.calls.size()); ++i) {
    bool same = i < a.calls.size() && i < b.calls.size();
    std::string why;
    if (same) {
      const sim::ServiceCall& x = a.calls[i];
      const sim::ServiceCall& y = b.calls[i];
      same = x.service == y.service && x.name == y.name && x.result == y.result && x.injected == y.injected &&
             x.timePs == y.timePs && x.detail == y.detail && x.args.size() == y.args.size();
      for (size_t k = 0; same && k < x.args.size(); ++k) {
        const std::string& ra = a.regions[i][k];
        const std::string& rb = b.regions[i][k];
        if (ra.empty()) {
          same = x.args[k] == y.args[k];
          if (!same) why = "argument " + std::to_string(k + 1) + " differs";
        } else {
          same = ra == rb;
          if (!same) why = "argument " + std::to_string(k + 1) + " points into " + ra + " vs " + rb;
        }
      }
    }
    if (!same) {
      differ(Neighbours<sim::ServiceCall>(a.calls, b.calls, i, DescribeCall, "service calls") +
             (why.empty() ? "" : why + "\n"));
      break;
    }
  }

  c.hobBytes = a.hobs.size();
  // Equal bytes, or a pointer to a module constant on both sides with the
  // same bytes there.
  size_t at = 0;
  while (at < a.hobs.size() && at < b.hobs.size()) {
    if (at % 4 == 0 && a.hobPointers.count(at) != 0 && b.hobPointers.count(at) != 0 &&
        a.hobPointers.at(at) == b.hobPointers.at(at)) {
      at += 4;
      continue;
    }
    if (a.hobs[at] != b.hobs[at]) break;
    ++at;
  }
  if (at < a.hobs.size() || at < b.hobs.size()) {
    char text[160];
    std::snprintf(text, sizeof text, "HOB list: first difference at offset 0x%zX (native %zu bytes, image %zu)\n", at,
                  a.hobs.size(), b.hobs.size());
    differ(text);
  }
  if (a.record != b.record) differ("configuration record: the bytes differ at end of PEI\n");

  c.consoleLines = a.console.size();
  for (size_t i = 0; i < std::max(a.console.size(), b.console.size()); ++i) {
    if (i >= a.console.size() || i >= b.console.size() || a.console[i].text != b.console[i].text ||
        a.console[i].ps != b.console[i].ps || a.console[i].codeType != b.console[i].codeType ||
        a.console[i].value != b.console[i].value) {
      differ(Neighbours<ConsoleLine>(
          a.console, b.console, i, [](const ConsoleLine& l) { return std::to_string(l.ps) + " " + l.text; },
          "console"));
      break;
    }
  }
  if (a.routerStatus != b.routerStatus || a.moduleStatus != b.moduleStatus) {
    differ("entry statuses: native " + Hex(a.routerStatus) + " " + Hex(a.moduleStatus) + ", image " +
           Hex(b.routerStatus) + " " + Hex(b.moduleStatus) + "\n");
  }
  for (size_t i = 0; i < std::max(a.report.size(), b.report.size()); ++i) {
    if (i >= a.report.size() || i >= b.report.size() || a.report[i] != b.report[i]) {
      differ(Neighbours<std::string>(a.report, b.report, i, [](const std::string& l) { return l; }, "report"));
      break;
    }
  }
  return c;
}

}  // namespace

Comparison CompareEngines(const Scenario& scenario, sim::ModuleData data, const std::filesystem::path& imageDir) {
  // One run after the other, so that both get the same RAM slot and every
  // RAM address is the same in both.
  auto run = [&](sim::Engine engine) {
    BootRun r(scenario, EngineOptions{engine, data, imageDir});
    r.Run();
    return Take(r);
  };
  const Snapshot native = run(sim::Engine::Native);
  const Snapshot image = run(sim::Engine::Image);
  return Compare(native, image);
}

}  // namespace peisim
