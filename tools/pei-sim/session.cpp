#include "tools/pei-sim/session.h"

#include "tools/pei-sim/symbols.h"

namespace peisim {

BootRun::BootRun(Scenario scenario, EngineOptions engine)
    : BootRun(MakeBoard(scenario), scenario, std::move(engine)) {}

BootRun::BootRun(Board board, Scenario described, EngineOptions engine)
    : scenario_(std::move(described)), engine_(std::move(engine)), board_(std::move(board)) {
  board_.boot.engine = engine_.engine;
  board_.boot.moduleData = engine_.moduleData;
  board_.boot.imageDir = engine_.imageDir;
  board_.boot.measureImages = engine_.measure;
  try {
    boot_ = std::make_unique<sim::Boot>(board_.boot);
  } catch (const sim::ImageRefusedError& e) {
    throw ImagesRefused(e.what());
  } catch (const sim::ImageEngineError& e) {
    throw EngineError(e.what());
  } catch (const std::exception& e) {
    throw BoardError(std::string("the board cannot be built: ") + e.what());
  }
  for (const auto& [at, port] : boot_->platform().rootPorts.Ports()) initialBusNumbers_[at] = port->BusNumbers();
}

BootRun::~BootRun() {
  // The boot (and its machine) goes first; the profile it reports to after.
  debugger_.reset();
  boot_.reset();
  profile_.reset();
}

void BootRun::Run() {
  if (ran_) return;
  ran_ = true;
  profile_ = std::make_unique<Profile>(machine());
  TaskStatusRecorder statuses(taskReturns_);
  if (sim::ImageEngine* images = boot_->images()) {
    Profile* profile = profile_.get();
    images->AddFrameObserver([profile](bool enter, uint32_t fn) {
      void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(fn));
      enter ? profile->OnEnter(p) : profile->OnExit(p);
    });
    images->AddReturnObserver([this](uint32_t fn, uint32_t eax) { taskReturns_.push_back(FunctionReturn{fn, eax}); });
  }
  boot_->AddStepObserver([this](std::string_view step) {
    if (step == sim::kStepEndOfPei) endOfPeiPs_ = machine().NowPs();
    profile_->Mark(std::string(step));
    if (tick_) step_ = step;
  });
  if (tick_) {
    // A countdown, not the host clock, on each of the machine's events (the
    // profile listens to them already, so the machine builds nothing more
    // for it): the caller's tick reads the clock only every so many.
    constexpr uint32_t kEventsPerTick = 1024;
    machine().AddEventObserver([this](const sim::Event&) {
      if (untilTick_-- != 0) return;
      untilTick_ = kEventsPerTick;
      tick_(*this);
    });
  }
  try {
    ConsoleCapture capture;
    boot_->Run();
    console_ = capture.Lines();
  } catch (const sim::ImageEngineError& e) {
    throw EngineError(e.what());
  }
  routerStatus_ = boot_->routerStatus();
  moduleStatus_ = boot_->entryStatus();
  platformOutcome_ = boot_->platformOutcome();
  profile_->Stop();
  endPs_ = machine().NowPs();
  // What the analysis knows of the code: the native modules' symbols, or
  // the images' link maps and task table.
  std::unique_ptr<CodeInfo> images;
  if (boot_->images() != nullptr) images = ImageCodeInfo(*boot_->images());
  const CodeInfo& code = images ? *images : NativeCodeInfo();
  analysis_ = Analyse(*profile_, code);
  TakeTaskStatuses(taskReturns_, code);
  taskReasons_ = ExplainTasks(FactsOfTasks());
}

BootRun::Place BootRun::Where() {
  const CodeInfo* code = &NativeCodeInfo();
  if (boot_->images() != nullptr) {
    if (!placeCode_) placeCode_ = ImageCodeInfo(*boot_->images());
    code = placeCode_.get();
  }
  if (profile_) {
    const std::vector<ProfileEvent>& events = profile_->Events();
    for (; placeRead_ < events.size(); ++placeRead_) {
      const ProfileEvent& e = events[placeRead_];
      if (e.kind == ProfileEvent::Kind::Enter) {
        if (std::optional<TaskRow> row = code->TaskAt(e.index)) openTasks_.emplace_back(e.index, std::move(*row));
      } else if (e.kind == ProfileEvent::Kind::Exit && !openTasks_.empty() && openTasks_.back().first == e.index) {
        openTasks_.pop_back();
      }
    }
  }
  Place place;
  place.ps = machine().NowPs();
  place.step = step_;
  if (!openTasks_.empty()) place.task = openTasks_.back().second;
  return place;
}

TaskFacts BootRun::FactsOfTasks() {
  TaskFacts facts;
  facts.read = DispatcherBootModeRead(core().log().All(), endOfPeiPs_, core().BootMode());
  facts.scenarioMode = scenario_.bootMode;
  if (const DKelConfig* record = boot_->Record()) facts.record = *record;
  // The record holds "Setup" once a GetVariable of it answered.
  facts.setupRead = false;
  for (const sim::ServiceCall& call : core().log().Of(sim::Service::GetVariable)) {
    if (!EFI_ERROR(call.result)) facts.setupRead = true;
  }
  facts.cmosFlags = scenario_.cmosFlagByte;
  if (scenario_.policyPresent) facts.policyByte = scenario_.pulseOnS4Resume;
  for (const TaskRun& t : analysis_.tasks) facts.ran.emplace_back(t.row, t.status);
  return facts;
}

sim::DebugTarget& BootRun::Debugger() {
  if (!debugger_) {
    if (boot_->images() == nullptr) throw EngineError("a debugger needs the image engine");
    debugger_ = std::make_unique<sim::DebugTarget>(*boot_->images(), machine());
  }
  return *debugger_;
}

std::vector<uint32_t> BootRun::CommandsOf(unsigned controller) {
  sim::DiscreteController* c = boot_->platform().rootPorts.Controller(controller);
  return c ? c->CommandWords() : std::vector<uint32_t>{};
}

void BootRun::TakeTaskStatuses(const std::vector<FunctionReturn>& returns, const CodeInfo& code) {
  // Returns come in the order the calls ended; each task handler's return
  // belongs to the first task of its row that has none yet.
  for (const FunctionReturn& r : returns) {
    const std::optional<TaskRow> row = code.TaskAt(r.function);
    if (!row) continue;
    for (TaskRun& t : analysis_.tasks) {
      // If a row ran twice, its first return fills the first entry and its second the next; a
      // return with no open entry is dropped.
      if (t.row == row->row && !t.status) {
        t.status = r.status;
        break;
      }
    }
  }
}

}  // namespace peisim
