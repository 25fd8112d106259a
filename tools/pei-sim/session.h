// One simulated boot of a scenario, start to end of PEI, through the
// simulator's one boot sequence (sim/boot): the PEI Foundation model
// dispatches RscRouterPei, then DKelInitPei, then the board's platform
// module, and finally installs the end-of-PEI PPI. Everything the boot did
// is kept for the report and the output files.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/boot/boot.h"
#include "sim/image/debug_target.h"
#include "tools/pei-sim/analysis.h"
#include "tools/pei-sim/board.h"
#include "tools/pei-sim/console.h"
#include "tools/pei-sim/profiler.h"
#include "tools/pei-sim/scenario.h"
#include "tools/pei-sim/task_reasons.h"
#include "tools/pei-sim/task_status.h"

namespace peisim {

// The scenario describes a board the machine model cannot build (two
// controllers on one root port, ...).
class BoardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The image engine cannot run (images missing, or it stopped on a fault).
class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The image folder was refused before the boot: an image missing, malformed
// or not the module its link map describes. Bad input, not a stopped boot.
class ImagesRefused : public EngineError {
 public:
  using EngineError::EngineError;
};

// Which code runs the modules, and what becomes of stores to module data.
struct EngineOptions {
  sim::Engine engine = sim::Engine::Native;
  sim::ModuleData moduleData = sim::ModuleData::Stick;
  std::filesystem::path imageDir = sim::DefaultImageDir();
  bool measure = false;  // the image engine's figures (instructions, stack use)
};

class BootRun {
 public:
  // Builds the board; throws BoardError when it cannot be built, and
  // EngineError when the engine cannot be set up.
  explicit BootRun(Scenario scenario, EngineOptions engine = {});
  // A board built elsewhere (a fuzz input's), its outputs named by
  // `described`; the engine options override the board's.
  BootRun(Board board, Scenario described, EngineOptions engine = {});
  ~BootRun();
  BootRun(const BootRun&) = delete;
  BootRun& operator=(const BootRun&) = delete;

  // Runs the boot to the end of PEI (once).
  void Run();

  // Where a boot is while it runs, for a progress line.
  struct Place {
    uint64_t ps = 0;  // the virtual time reached
    std::string step;  // the step of the boot ("DKelInitPei", "platform module: ...")
    std::optional<TaskRow> task;  // the task handler it is in, if any
  };
  // Called now and then while the boot runs: after every so many events of
  // the machine (device accesses, waits), so that the access path stays
  // cheap.
  // It may ask Where(); set before Run().
  void WhileRunning(std::function<void(BootRun&)> tick) { tick_ = std::move(tick); }
  // Reads the part of the recording not read before: cheap when asked
  // every so often, never needed by the boot itself.
  Place Where();

  const Scenario& scenario() const { return scenario_; }
  const EngineOptions& engine() const { return engine_; }
  const Board& board() const { return board_; }
  sim::Boot& boot() { return *boot_; }
  sim::Machine& machine() { return boot_->machine(); }
  sim::PeiCore& core() { return boot_->core(); }
  const Profile& profile() const { return *profile_; }
  const BootAnalysis& analysis() const { return analysis_; }
  const std::vector<ConsoleLine>& console() const { return console_; }
  const sim::PlatformOutcome& platformOutcome() const { return platformOutcome_; }
  EFI_STATUS routerStatus() const { return routerStatus_; }
  EFI_STATUS moduleStatus() const { return moduleStatus_; }
  uint64_t endPs() const { return endPs_; }
  // Each root port's bus-number register as the boot found it.
  const std::map<sim::DevFn, uint32_t>& initialBusNumbers() const { return initialBusNumbers_; }
  // Which rows the dispatcher calls and why a row does nothing, by the
  // boot mode the module read (task_reasons.h).
  const TaskReasons& taskReasons() const { return taskReasons_; }
  // The mailbox command words a controller received (zeros left out).
  std::vector<uint32_t> CommandsOf(unsigned controller);

  // A debugger's target on the image engine (made on the first call,
  // before Run()); null until then, and always on the native engine.
  sim::DebugTarget& Debugger();
  const sim::DebugTarget* debugger() const { return debugger_.get(); }

 private:
  void TakeTaskStatuses(const std::vector<FunctionReturn>& returns, const CodeInfo& code);
  TaskFacts FactsOfTasks();

  Scenario scenario_;
  EngineOptions engine_;
  Board board_;
  // Declared before the boot: the machine's observer refers to it, so it
  // must outlive the machine.
  std::unique_ptr<Profile> profile_;
  std::unique_ptr<sim::Boot> boot_;
  // Holds the boot's thread while a debugger is attached: it goes first.
  std::unique_ptr<sim::DebugTarget> debugger_;
  std::map<sim::DevFn, uint32_t> initialBusNumbers_;
  std::vector<ConsoleLine> console_;
  sim::PlatformOutcome platformOutcome_;
  BootAnalysis analysis_;
  std::vector<FunctionReturn> taskReturns_;
  TaskReasons taskReasons_;
  uint64_t endOfPeiPs_ = 0;  // when the end-of-PEI step began
  EFI_STATUS routerStatus_ = EFI_NOT_FOUND;
  EFI_STATUS moduleStatus_ = EFI_NOT_FOUND;
  uint64_t endPs_ = 0;
  bool ran_ = false;
  // Progress while the boot runs.
  std::function<void(BootRun&)> tick_;
  uint32_t untilTick_ = 0;
  std::string step_;  // the step begun last
  std::unique_ptr<CodeInfo> placeCode_;  // the images' task rows, for Where()
  size_t placeRead_ = 0;  // events of the recording read by Where()
  std::vector<std::pair<uint32_t, TaskRow>> openTasks_;  // task frames entered and not left
};

}  // namespace peisim
