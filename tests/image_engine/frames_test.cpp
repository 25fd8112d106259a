// Frame reports: a frame observer sees every call from the host into an
// image enter and exit, nested calls inside their callers, and the task
// handlers of the module's task table (rows of handler, mask, name up to
// the row named END_OF_TASK) enter and exit as the image's own dispatcher
// calls them, with or without measure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pi/uefi_types.h"
#include "sim/code_runner.h"
#include "tests/image_engine/engine_rig.h"

namespace image_engine_test {
namespace {

using Events = std::vector<std::string>;

// The observer's reports, as "enter Name" and "exit Name".
Events* Watch(Rig& rig, Events& events) {
  sim::ImageEngine& engine = *rig.engine;
  engine.AddFrameObserver([&events, &engine](bool enter, uint32_t function) {
    events.push_back(std::string(enter ? "enter " : "exit ") + engine.NameOf(function));
  });
  return &events;
}

// Helper, an image function the host calls from inside a call into the host.
uint32_t gHelper = 0;

uint32_t EFIAPI HostCallsHelper(uint32_t x) {
  auto* helper = reinterpret_cast<uint32_t(EFIAPI*)(uint32_t)>(static_cast<uintptr_t>(gHelper));
  return sim::CallModule(sim::Machine::Current(), helper, x) + 1;
}

// The task table and its names, in .rdata.
constexpr uint32_t kTaskTableRva = kRdataRva;
constexpr uint32_t kRowSize = 12;
constexpr uint32_t kNameA = kRdataRva + 0x70, kNameB = kRdataRva + 0x48, kNameEnd = kRdataRva + 0x50,
                   kNameIdle = kRdataRva + 0x60;
// A row name longer than a short string holds in place, so that a row
// read with a wrong length spills into the row after it.
constexpr char kLongNameA[] = "TaskA, named past sixteen characters";

class ImageEngineFrames : public ::testing::TestWithParam<bool /*measure*/> {
 protected:
  void SetUp() override {
    helper = rig.module.Function("Helper", {
                                               0x8B, 0x44, 0x24, 0x04,  // mov eax, [esp+4]
                                               0x40,                    // inc eax
                                               0xC3,
                                           });
    outer = rig.module.Function("Outer", {
                                             0xFF, 0x74, 0x24, 0x04,        // push dword [esp+4]
                                             0xB8, Host(HostCallsHelper),  // mov eax, HostCallsHelper
                                             0xFF, 0xD0,                    // call eax
                                             0x83, 0xC4, 0x04,              // add esp, 4
                                             0xC3,
                                         });
    taskA = rig.module.Function("TaskA", {
                                             0x6A, 0x0A,                    // push 10
                                             0xB8, Host(HostCallsHelper),  // mov eax, HostCallsHelper
                                             0xFF, 0xD0,                    // call eax
                                             0x83, 0xC4, 0x04,              // add esp, 4
                                             0xC3,
                                         });
    taskB = rig.module.Function("TaskB", {
                                             0xB8, Imm32(2),  // mov eax, 2
                                             0xC3,
                                         });
    // TaskA once, then TaskB twice from the same call site, each through
    // its row of the table (rows 1 and 3: row 2 has no handler).
    dispatcher = rig.module.Function("Dispatcher", {
                                                       0x53,                                // push ebx
                                                       0xFF, 0x15, At(kTaskTableRva),       // call [row 0]
                                                       0xBB, Imm32(2),                      // mov ebx, 2
                                                       Label("again"),
                                                       0xFF, 0x15, At(kTaskTableRva + 2 * kRowSize),  // call [row 2]
                                                       0x4B,                                // dec ebx
                                                       Jnz8("again"),
                                                       0x5B,                                // pop ebx
                                                       0xC3,
                                                   });
    rig.module.Put(kTaskTableRva, {At(taskA), Imm32(0x1), At(kNameA),  // handler, mask, name
                                   Imm32(0), Imm32(0x4), At(kNameIdle),
                                   At(taskB), Imm32(0x2), At(kNameB),
                                   Imm32(0), Imm32(0), At(kNameEnd)});
    rig.module.PutString(kNameA, kLongNameA);
    rig.module.PutString(kNameB, "TaskB");
    rig.module.PutString(kNameEnd, "END_OF_TASK");
    rig.module.PutString(kNameIdle, "Idle");
    rig.module.Symbol("DKelTaskTable", kTaskTableRva);
    rig.Load({.measure = GetParam()});
    gHelper = rig.Address(helper);
    Watch(rig, events);
  }

  Rig rig;
  Events events;
  uint32_t helper = 0, outer = 0, taskA = 0, taskB = 0, dispatcher = 0;
};

TEST_P(ImageEngineFrames, TaskTableGivesTheHandlers) {
  EXPECT_THAT(rig.engine->TaskHandlers(), ::testing::ElementsAre(rig.Address(taskA), rig.Address(taskB)));
  // Rows are numbered from 1 in table order, the row without a handler
  // counted but not listed.
  const auto& rows = rig.engine->TaskRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].row, 1);
  EXPECT_EQ(rows[0].handler, rig.Address(taskA));
  EXPECT_EQ(rows[0].name, kLongNameA);
  EXPECT_EQ(rows[1].row, 3);
  EXPECT_EQ(rows[1].handler, rig.Address(taskB));
  EXPECT_EQ(rows[1].name, "TaskB");
}

TEST_P(ImageEngineFrames, CallsFromTheHostEnterAndExitNested) {
  EXPECT_EQ(static_cast<uint32_t>(rig.Call(outer, {5})), 7u);
  EXPECT_EQ(static_cast<uint32_t>(rig.Call(helper, {1})), 2u);
  EXPECT_EQ(events, (Events{"enter Outer", "enter Helper", "exit Helper", "exit Outer",  //
                            "enter Helper", "exit Helper"}));
}

// The dispatcher's calls of the task handlers, in both modes.
class ImageEngineTaskFrames : public ImageEngineFrames {};

TEST_P(ImageEngineTaskFrames, TaskHandlersEnterAndExitInsideTheirDispatcher) {
  rig.Call(dispatcher);
  EXPECT_EQ(events, (Events{"enter Dispatcher",                                  //
                            "enter TaskA", "enter Helper", "exit Helper", "exit TaskA",  //
                            "enter TaskB", "exit TaskB",                         //
                            "enter TaskB", "exit TaskB",                         //
                            "exit Dispatcher"}));
}

TEST_P(ImageEngineTaskFrames, DispatchingAgainReportsTheSame) {
  rig.Call(dispatcher);
  const Events first = events;
  events.clear();
  rig.Call(dispatcher);
  EXPECT_EQ(events, first);
}

// A task handler the host calls directly is one frame: the call from the
// host and the hook on the handler's first instruction must not both
// report it, and its exit is the return to the host's trap.
TEST_P(ImageEngineFrames, TaskHandlerCalledByTheHostIsOneFrame) {
  EXPECT_EQ(static_cast<uint32_t>(rig.Call(taskB)), 2u);
  EXPECT_EQ(events, (Events{"enter TaskB", "exit TaskB"}));
}

std::string ModeName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "measured" : "unmeasured"; }

INSTANTIATE_TEST_SUITE_P(Modes, ImageEngineFrames, ::testing::Bool(), ModeName);
INSTANTIATE_TEST_SUITE_P(Measured, ImageEngineTaskFrames, ::testing::Values(true), ModeName);
// Without measure, the engine hooks a task handler's return address when
// it first sees the handler called and drops the code already translated
// there; a return site translated before must still report the exit.
INSTANTIATE_TEST_SUITE_P(Unmeasured, ImageEngineTaskFrames, ::testing::Values(false), ModeName);

}  // namespace
}  // namespace image_engine_test
