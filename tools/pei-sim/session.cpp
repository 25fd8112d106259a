#include "tools/pei-sim/session.h"

#include <cinttypes>
#include <cstdio>

#include "controller_init/entry.h"
#include "controller_init/tasks.h"
#include "status_router/router_entry.h"
#include "tools/pei-sim/symbols.h"

namespace peisim {

BootRun::BootRun(Scenario scenario, EngineOptions engine)
    : scenario_(std::move(scenario)), engine_(std::move(engine)), board_(MakeBoard(scenario_)) {
  board_.boot.engine = engine_.engine;
  board_.boot.moduleData = engine_.moduleData;
  board_.boot.imageDir = engine_.imageDir;
  board_.boot.measureImages = engine_.measure;
  try {
    boot_ = std::make_unique<sim::Boot>(board_.boot);
  } catch (const sim::ImageEngineError& e) {
    throw EngineError(e.what());
  } catch (const std::exception& e) {
    throw BoardError(std::string("the board cannot be built: ") + e.what());
  }
  ApplyFaults(scenario_, core().faults());
  for (const auto& [at, port] : boot_->platform().rootPorts.Ports()) initialBusNumbers_[at] = port->BusNumbers();
}

BootRun::~BootRun() {
  // The boot (and its machine) goes first; the profile it reports to after.
  boot_.reset();
  profile_.reset();
}

void BootRun::Run() {
  if (ran_) return;
  ran_ = true;
  profile_ = std::make_unique<Profile>(machine());
  if (sim::ImageEngine* images = boot_->images()) {
    Profile* profile = profile_.get();
    images->AddFrameObserver([profile](bool enter, uint32_t fn) {
      void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(fn));
      enter ? profile->OnEnter(p) : profile->OnExit(p);
    });
  }
  try {
    ConsoleCapture capture;
    profile_->Mark("RscRouterPei");
    routerStatus_ = core().RunPeim(boot_->RouterEntry());
    profile_->Mark("DKelInitPei");
    moduleStatus_ = core().RunPeim(boot_->ModuleEntry());
    profile_->Mark("platform module");
    PlatformModule platform(core(), scenario_, [this](std::string step) { profile_->Mark(std::move(step)); });
    platform.Run();
    platformOutcome_ = platform.outcome();
    profile_->Mark("end of PEI");
    boot_->EndOfPei();
    console_ = capture.Lines();
  } catch (const sim::ImageEngineError& e) {
    throw EngineError(e.what());
  }
  profile_->Stop();
  endPs_ = machine().NowPs();
  // What the analysis knows of the code: the native modules' symbols, or
  // the images' link maps and task table.
  std::unique_ptr<CodeInfo> images;
  if (boot_->images() != nullptr) images = ImageCodeInfo(*boot_->images());
  analysis_ = Analyse(*profile_, board_, initialBusNumbers_, images ? *images : NativeCodeInfo());
  warnings_ = analysis_.warnings;
  CheckEndState();
}

std::vector<int> BootRun::ExpectedRows() const {
  uint32_t bit = TaskOnNormalBoot;
  if (scenario_.bootMode == BOOT_ON_S3_RESUME) bit = TaskOnS3Resume;
  if (scenario_.bootMode == BOOT_ON_S4_RESUME) bit = TaskOnS4Resume;
  std::vector<int> rows;
  for (int i = 0; DKelTaskTable[i].Name != nullptr && std::string_view(DKelTaskTable[i].Name) != "END_OF_TASK"; ++i) {
    if (DKelTaskTable[i].Handler != nullptr && (DKelTaskTable[i].Mask & bit) != 0) rows.push_back(i + 1);
  }
  return rows;
}

std::vector<uint32_t> BootRun::CommandsOf(unsigned controller) {
  sim::DiscreteController* c = boot_->platform().rootPorts.Controller(controller);
  return c ? c->CommandWords() : std::vector<uint32_t>{};
}

void BootRun::CheckEndState() {
  char text[200];
  for (const auto& [at, port] : boot_->platform().rootPorts.Ports()) {
    const uint32_t now = port->BusNumbers();
    const uint32_t before = initialBusNumbers_[at];
    if (now == before) continue;
    std::snprintf(text, sizeof text, "root port %s: bus numbers 0x%08" PRIX32 " at end of PEI, 0x%08" PRIX32
                  " at the start (%s)", DevFnText(at).c_str(), now, before,
                  now == 0x00F0F000 ? "bus window left open" : "not restored");
    warnings_.push_back(text);
  }
  // Pads: the level the module wrote last against the level the pad has;
  // the locks the board set against those at the end.
  sim::Gpio& gpio = boot_->platform().gpio;
  for (const auto& [pad, changes] : analysis_.padLevels) {
    const uint32_t level = gpio.PadConfig(pad) & 1;
    if (!changes.empty() && changes.back().value != level) {
      std::snprintf(text, sizeof text, "pad 0x%08" PRIX32 ": written %" PRIu32 " last but at %" PRIu32
                    " at end of PEI (the write did not take effect)", pad, changes.back().value, level);
      warnings_.push_back(text);
    }
  }
  for (const GpioPadState& p : scenario_.pads) {
    if (gpio.ConfigLocked(p.pad) != p.configLock || gpio.OutputLocked(p.pad) != p.outputLock) {
      std::snprintf(text, sizeof text, "pad 0x%08" PRIX32 ": locks not restored (configuration %s, output %s at end "
                    "of PEI; %s, %s at the start)", p.pad, gpio.ConfigLocked(p.pad) ? "locked" : "open",
                    gpio.OutputLocked(p.pad) ? "locked" : "open", p.configLock ? "locked" : "open",
                    p.outputLock ? "locked" : "open");
      warnings_.push_back(text);
    }
  }
  for (const sim::ServiceCall& call : core().log().All()) {
    if (call.service == sim::Service::Unused) warnings_.push_back("a module called " + call.name + ", which it must not use");
  }
  // The walk ends at the first task error: rows the mode selects but that
  // never ran, after one that did.
  const std::vector<int> expected = ExpectedRows();
  if (!analysis_.tasks.empty()) {
    const int last = analysis_.tasks.back().row;
    std::vector<std::string> skipped;
    for (int row : expected) {
      if (row > last) skipped.push_back(DKelTaskTable[row - 1].Name);
    }
    if (!skipped.empty()) {
      std::string list;
      for (const std::string& s : skipped) list += (list.empty() ? "" : ", ") + s;
      warnings_.push_back("the task walk ended after " + analysis_.tasks.back().name +
                          " (it returned an error); not run: " + list);
    }
  }
}

}  // namespace peisim
