// Boots of the shipped images one after another in one process: the
// emulated processor of a RAM slot serves boot after boot, so whatever one
// boot leaves in it (registers, device windows, hooked returns, translated
// code) must not reach the next. A boot after another board's boot must
// give exactly what the same board gives in a fresh process: the machine
// trace (every field of every entry), the service call log, the end time,
// and the engine's notes, findings and figures.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/boot/boot.h"
#include "sim/image/image_engine.h"
#include "tests/image_engine/engine_rig.h"
#include "tools/pei-sim/board.h"
#include "tools/pei-sim/scenario.h"

namespace {

sim::BootScenario Board(const std::string& name, bool measure) {
  const std::string path = std::string(PEI_SCENARIO_DIR) + "/" + name + ".toml";
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  peisim::ParseResult parsed = peisim::ParseScenario(text.str(), path, {});
  if (!parsed) throw std::runtime_error(parsed.error().ToString());
  sim::BootScenario boot = peisim::MakeBoard(parsed.value()).boot;
  boot.engine = sim::Engine::Image;
  boot.measureImages = measure;
  return boot;
}

// All a reviewer compares of a finished boot, as lines.
struct Outcome {
  std::vector<std::string> trace;
  std::vector<std::string> calls;
  uint64_t endPs = 0;
  std::vector<std::string> notes, findings;
  sim::ImageFigures figures;
  uint32_t imageBase = 0;
};

Outcome Capture(sim::Boot& boot) {
  Outcome o;
  o.trace = image_engine_test::Rows(boot.machine().trace().Entries());
  for (const sim::ServiceCall& c : boot.core().log().All()) {
    std::ostringstream line;
    line << c.name << " result=" << c.result << " injected=" << c.injected << " t=" << c.timePs << " " << c.detail
         << " wrote=" << (c.wroteOutputs ? std::to_string(*c.wroteOutputs) : "-") << " args";
    for (uint32_t a : c.args) line << " " << a;
    o.calls.push_back(line.str());
  }
  o.endPs = boot.machine().NowPs();
  o.notes = boot.images()->Notes();
  o.findings = boot.images()->Findings();
  o.figures = boot.images()->Figures();
  o.imageBase = boot.images()->Module().base;
  return o;
}

Outcome BootOnce(const sim::BootScenario& scenario) {
  sim::Boot boot(scenario);
  boot.Run();
  return Capture(boot);
}

void ExpectSame(const Outcome& fresh, const Outcome& again) {
  EXPECT_EQ(fresh.imageBase, again.imageBase) << "the boots ran in different RAM slots";
  EXPECT_EQ(fresh.trace, again.trace);
  EXPECT_EQ(fresh.calls, again.calls);
  EXPECT_EQ(fresh.endPs, again.endPs);
  EXPECT_EQ(fresh.notes, again.notes);
  EXPECT_EQ(fresh.findings, again.findings);
  EXPECT_EQ(fresh.figures.instructions, again.figures.instructions);
  EXPECT_EQ(fresh.figures.spinInstructions, again.figures.spinInstructions);
  EXPECT_EQ(fresh.figures.stackBytes[0], again.figures.stackBytes[0]);
  EXPECT_EQ(fresh.figures.stackBytes[1], again.figures.stackBytes[1]);
}

struct Pair {
  const char* a;
  const char* b;  // another board: other controllers, devices or answers
  bool measure;
};

class BootsInOneProcess : public ::testing::TestWithParam<Pair> {};

// A, B, A: the second A equals the first, which ran on a processor set up
// for it (the pool holds nothing for these images before the test's first
// boot in this process of its own).
TEST_P(BootsInOneProcess, ABoardAfterAnotherBootsAsFresh) {
  const Pair& pair = GetParam();
  const sim::BootScenario a = Board(pair.a, pair.measure), b = Board(pair.b, pair.measure);
  const Outcome first = BootOnce(a);
  const Outcome other = BootOnce(b);
  const Outcome second = BootOnce(a);
  ASSERT_FALSE(first.trace.empty());
  EXPECT_NE(first.trace, other.trace) << "the two boards must differ for the test to show anything";
  ExpectSame(first, second);
}

// Two engines alive at once, in two RAM slots, each on a processor of its
// own: a boot in the second slot while the first slot's engine is halfway
// through another board gives what it gives with a native boot beside it;
// and the halfway boot, finished, gives what it gives alone.
TEST_P(BootsInOneProcess, ABoardBesideAnotherLiveEngineBootsAsFresh) {
  const Pair& pair = GetParam();
  const sim::BootScenario a = Board(pair.a, pair.measure), b = Board(pair.b, pair.measure);
  const Outcome bAlone = BootOnce(b);
  Outcome aBesideNative;
  {
    sim::BootScenario native = b;
    native.engine = sim::Engine::Native;
    sim::Boot occupant(native);  // holds the first slot
    aBesideNative = BootOnce(a);
  }
  sim::Boot half(b);
  half.EnterRouter();  // holds the first slot's processor between its modules
  const Outcome aBesideImage = BootOnce(a);
  half.EnterModule();
  half.PlatformModule();
  half.EndOfPei();
  EXPECT_NE(aBesideNative.imageBase, bAlone.imageBase) << "the second live machine takes the next RAM slot";
  ExpectSame(aBesideNative, aBesideImage);
  ExpectSame(bAlone, Capture(half));
}

INSTANTIATE_TEST_SUITE_P(Boards, BootsInOneProcess,
                         ::testing::Values(Pair{"normal-boot", "both-controllers", false},
                                           Pair{"both-controllers", "controller-absent", false},
                                           Pair{"s3-resume", "controller-answers-late", false},
                                           Pair{"normal-boot", "sideband-bridge-absent", true}),
                         [](const ::testing::TestParamInfo<Pair>& info) {
                           std::string name = std::string(info.param.a) + "_then_" + info.param.b +
                                              (info.param.measure ? "_measured" : "");
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
