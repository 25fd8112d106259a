// Where the analysis places what the devices reported, over every example
// board and every board of the whole-boot fuzz corpus: each line of a task
// lies inside the task's span and after the line before it; each handshake,
// wait, stall, sideband message, undriven pad and lost write given to a
// task lies inside that task; a wait that follows a command starts once its
// command is over (the Sx-exit after-command wait after the handshake that
// saw the command done), and the presence wait before the command it
// precedes. And the events themselves: the same on both engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/whole_boot/board_input.h"
#include "sim/events.h"
#include "tests/boot/engine_choice.h"
#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/pei-sim/analysis.h"
#include "tools/pei-sim/profiler.h"

namespace peisim {
namespace {

std::string At(uint64_t ps) { return std::to_string(ps) + " ps"; }

struct Checker {
  const BootAnalysis& a;
  std::vector<std::string> problems;

  // Whether a task of the row holds [startPs, endPs].
  bool InTask(int row, uint64_t startPs, uint64_t endPs) const {
    return std::any_of(a.tasks.begin(), a.tasks.end(), [&](const TaskRun& t) {
      return t.row == row && t.startPs <= startPs && endPs <= t.endPs;
    });
  }
  void Placed(const char* what, int row, uint64_t startPs, uint64_t endPs) {
    if (row == 0 || InTask(row, startPs, endPs)) return;
    problems.push_back(std::string(what) + " at " + At(startPs) + " lies outside every run of task row " +
                       std::to_string(row));
  }

  // Every line inside its task. A line that tells of the wait after a
  // command (or of its absence) comes once that command's handshake is
  // over: after the end of the exchange its command line stands for.
  void Lines() {
    for (const TaskRun& t : a.tasks) {
      const Exchange* command = nullptr;
      for (const Action& line : t.actions) {
        if (line.ps < t.startPs || line.ps > t.endPs) {
          problems.push_back(t.name + ": \"" + line.text + "\" at " + At(line.ps) + " lies outside the task");
        }
        for (const Exchange& x : a.exchanges) {
          if (x.startPs == line.ps && line.text.rfind(CommandName(x.word) + " (", 0) == 0) command = &x;
        }
        if (line.text.find("after-command wait") == std::string::npos) continue;
        if (command == nullptr || line.ps < command->endPs) {
          problems.push_back(t.name + ": \"" + line.text + "\" at " + At(line.ps) + " comes before its command is over" +
                             (command != nullptr ? " (at " + At(command->endPs) + ")" : std::string()));
        }
      }
    }
  }

  void Records() {
    for (const Exchange& x : a.exchanges) Placed(CommandName(x.word).c_str(), x.taskRow, x.startPs, x.endPs);
    for (const Stall& s : a.stalls) Placed("a stall", s.taskRow, s.startPs, s.endPs);
    for (const SidebandExchange& m : a.sideband) Placed("a sideband message", m.taskRow, m.startPs, m.startPs);
    for (const UndrivenPad& p : a.undrivenPads) Placed("an undriven pad", p.taskRow, p.ps, p.ps);
    for (const LostWrite& w : a.lostWrites) Placed("a lost write", w.taskRow, w.ps, w.ps);
    for (const ControllerWait& w : a.waits) Placed("a controller wait", w.taskRow, w.startPs, w.startPs);
  }

  void Waits() {
    for (const ControllerWait& w : a.waits) {
      // No wait starts while a handshake is still under way.
      for (const Exchange& x : a.exchanges) {
        if (x.startPs <= w.startPs && w.startPs < x.endPs) {
          problems.push_back("a wait at " + At(w.startPs) + " starts inside " + CommandName(x.word) + " (" +
                             At(x.startPs) + " to " + At(x.endPs) + ")");
        }
      }
      if (w.kind == WaitKind::SxExitAnswer) {
        // After the handshake of its command, which saw the command done.
        const Exchange* before = nullptr;
        for (const Exchange& x : a.exchanges) {
          if (x.word == w.word && x.controller == w.controller && x.startPs <= w.startPs) before = &x;
        }
        if (before == nullptr || before->outcome != Outcome::Done || w.startPs < before->endPs) {
          problems.push_back("the after-command wait at " + At(w.startPs) + " does not follow the completion of " +
                             CommandName(w.word) +
                             (before != nullptr ? " (done at " + At(before->endPs) + ")" : std::string(" (none before it)")));
        }
      }
      if (w.kind == WaitKind::Presence && w.word != 0) {
        const bool precedes = std::any_of(a.exchanges.begin(), a.exchanges.end(), [&](const Exchange& x) {
          return x.word == w.word && x.controller == w.controller && w.startPs <= x.startPs;
        });
        if (!precedes) problems.push_back("the presence wait at " + At(w.startPs) + " comes after its command");
      }
    }
  }
};

std::vector<std::string> Problems(const BootAnalysis& a) {
  Checker c{a, {}};
  c.Lines();
  c.Records();
  c.Waits();
  return c.problems;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

// The examples, and boards beside them that reach the waits the examples
// do not: a controller that never answers its presence reads, one that
// drops off after the Sx exit, an Sx exit that never reports done.
TEST(AnalysisPlacement, EveryExampleBoard) {
  std::vector<std::pair<std::string, Scenario>> boards;
  for (const auto& entry : std::filesystem::directory_iterator(SourcePath("scenarios"))) {
    if (entry.path().extension() == ".toml") boards.emplace_back(entry.path().stem(), Example(entry.path().stem()));
  }
  std::sort(boards.begin(), boards.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  boards.emplace_back("presence never answers",
                      Example("s3-resume", {"controller.0.device.presence-after-reads=\"never\""}));
  boards.emplace_back("mailbox drops after the Sx exit",
                      Example("s3-resume", {"controller.0.device.mailbox-drops-after-reads=3"}));
  boards.emplace_back("Sx exit never done", Example("s3-resume", {"controller.0.device.done-after-polls=\"never\""}));
  boards.emplace_back("done never clears",
                      Example("normal-boot", {"controller.0.device.done-clears-after-reads=\"never\""}));
  for (const auto& [name, scenario] : boards) {
    const auto run = Boot(scenario);
    EXPECT_EQ(Joined(Problems(run->analysis())), "") << name;
  }
}

// The analysis of the example whose Sx-exit wait the report once placed
// before its command: the wait starts where the handshake saw done.
TEST(AnalysisPlacement, TheSxExitWaitStartsWhenItsCommandIsDone) {
  const auto run = Boot(Example("s3-resume"));
  const BootAnalysis& a = run->analysis();
  ASSERT_EQ(a.exchanges.size(), 1u);
  ASSERT_EQ(a.waits.size(), 1u);
  const Exchange& sxExit = a.exchanges[0];
  EXPECT_EQ(sxExit.outcome, Outcome::Done);
  EXPECT_EQ(a.waits[0].kind, WaitKind::SxExitAnswer);
  EXPECT_EQ(a.waits[0].startPs, sxExit.endPs);
  // 200 ms of polls after the command was written at 21.018 ms.
  EXPECT_GT(a.waits[0].startPs, sxExit.startPs + 200'000'000'000ull);
}

std::vector<uint8_t> Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A corpus board booted natively with a profile, as pei-sim records a boot.
TEST(AnalysisPlacement, EveryBoardOfTheWholeBootCorpus) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(SourcePath("fuzz/whole_boot/corpus"))) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  size_t booted = 0;
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    fuzz::WholeBootInput input = fuzz::DecodeWholeBoot(Read(file));
    std::unique_ptr<sim::Boot> boot;
    try {
      boot = std::make_unique<sim::Boot>(std::move(input.scenario));
    } catch (const std::exception&) {
      continue;  // a board the platform model cannot build
    }
    fuzz::AddFaults(*boot, input.faults);
    Profile profile(boot->machine());
    boot->Run();
    profile.Stop();
    EXPECT_EQ(Joined(Problems(Analyse(profile.recording()))), "");
    ++booted;
  }
  EXPECT_GT(booted, files.size() / 2) << "most corpus boards build";
}

}  // namespace
}  // namespace peisim

namespace peisim {
namespace {

// Every event of a boot, as the devices and the machine reported it.
std::vector<sim::Event> EventsOf(const Scenario& scenario, const boot::EngineChoice& choice) {
  BootRun run(scenario, EngineOptions{choice.engine, choice.moduleData});
  std::vector<sim::Event> events;
  run.machine().AddEventObserver([&](const sim::Event& e) { events.push_back(e); });
  run.Run();
  return events;
}

// The engines share the devices, so the shipped images make the devices
// report what the module sources do: the same events, fields and times,
// with module data that keeps its stores and with module data that drops
// them (each compared with its own kind).
TEST(DeviceEventsOnBothEngines, AreTheSameForEveryExample) {
  boot::RequireEngine(sim::Engine::Image);
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(SourcePath("scenarios"))) {
    if (entry.path().extension() == ".toml") names.push_back(entry.path().stem());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    for (const sim::ModuleData data : {sim::ModuleData::Stick, sim::ModuleData::Drop}) {
      SCOPED_TRACE(name + (data == sim::ModuleData::Drop ? ", module data dropped" : ""));
      const Scenario scenario = Example(name);
      const std::vector<sim::Event> native = EventsOf(scenario, {sim::Engine::Native, data});
      const std::vector<sim::Event> image = EventsOf(scenario, {sim::Engine::Image, data});
      EXPECT_FALSE(native.empty());
      ASSERT_EQ(native.size(), image.size());
      for (size_t i = 0; i < native.size(); ++i) {
        const sim::Event& n = native[i];
        const sim::Event& m = image[i];
        ASSERT_TRUE(n.what == m.what && n.startPs == m.startPs && n.ps == m.ps && n.lastPs == m.lastPs)
            << "event " << i << ": native " << sim::Describe(n) << " at " << n.ps << " ps, image " << sim::Describe(m)
            << " at " << m.ps << " ps";
      }
    }
  }
}

}  // namespace
}  // namespace peisim
