// The image engine held by a debugger: where the boot starts, break and
// watch points carried out by the engine, steps over calls into the host,
// the memory a debugger may read and write, Ctrl-C, the boot's end and a
// kill, the shadow call stack, and the boot's trace unchanged by it all.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/boot/boot.h"
#include "sim/image/debug_target.h"
#include "tests/common/example_scenario.h"
#include "tools/pei-sim/board.h"

namespace {

using sim::gdb::PointKind;
using sim::gdb::PointResult;
using sim::gdb::Register;
using sim::gdb::ResumeMode;
using sim::gdb::StopReason;
using Kind = sim::gdb::StopReason::Kind;

// Builds the scenario anew on each call, so the debugged boot and the plain one it is compared
// with start from the same board.
sim::BootScenario NormalBoot() {
  sim::BootScenario boot = peisim::MakeBoard(tests::LoadExampleScenario("normal-boot.toml")).boot;
  boot.engine = sim::Engine::Image;
  return boot;
}

// What a reviewer compares of a finished boot: every trace entry and
// every service call, as lines, and the end time.
std::vector<std::string> Outcome(sim::Boot& boot) {
  std::vector<std::string> lines;
  for (const sim::Access& a : boot.machine().trace().Entries()) {
    std::ostringstream line;
    // The raw fields follow the description, so two boots that differ only in a count, a pause or
    // a time still give different lines. int{} prints the width as a number.
    line << a.Describe() << " kind=" << static_cast<int>(a.kind) << " width=" << int{a.width} << " address=" << a.address
         << " value=" << a.value << " count=" << a.count << " pauses=" << a.pauses << " ps=" << a.firstPs << ".."
         << a.lastPs << " claimed=" << a.claimed;
    lines.push_back(line.str());
  }
  for (const sim::ServiceCall& c : boot.core().log().All()) {
    std::ostringstream line;
    line << c.name << " result=" << c.result << " t=" << c.timePs << " " << c.detail;
    for (uint32_t a : c.args) line << " " << a;
    lines.push_back(line.str());
  }
  lines.push_back("end " + std::to_string(boot.machine().NowPs()));
  return lines;
}

// For runs that only a point, a finished step or the boot's end may stop.
class Never : public sim::gdb::InterruptPoll {
 public:
  bool Requested() override { return false; }
};

// Asks for a stop every time it is polled, as if Ctrl-C were held down.
class Always : public sim::gdb::InterruptPoll {
 public:
  bool Requested() override { return true; }
};

// A boot under a debugger, held before its first instruction. SetUp builds the boot and the target
// and starts the run; a test then moves it on with Go() and looks at it while it is held.
class HeldBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_ = std::make_unique<sim::Boot>(NormalBoot());
    images_ = boot_->images();
    ASSERT_NE(images_, nullptr);
    target_ = std::make_unique<sim::DebugTarget>(*images_, boot_->machine());
    // The target runs this function as the boot and takes its result as the exit status. An
    // exception is turned into status 3 and its text kept in failure_, so a boot that fails ends
    // like any other and the test can ask why.
    target_->Start([this]() -> uint8_t {
      try {
        boot_->Run();
        return 0;
      } catch (const std::exception& e) {
        failure_ = e.what();
        return 3;
      }
    });
  }
  // The target uses the engine and machine owned by boot_, and its callback writes failure_. As
  // failure_ is declared after target_, it would be destroyed first if the target were left to the
  // destructor, so the target goes here.
  void TearDown() override { target_.reset(); }

  // The enumerator's value is the index into the register list. The registers are read anew on
  // each call, so a value kept from before a resume is out of date.
  uint32_t Reg(Register reg) { return target_->ReadRegisters()[static_cast<size_t>(reg)]; }
  uint32_t Pc() { return Reg(Register::kEip); }
  StopReason Go(ResumeMode mode) {
    Never never;
    return target_->Resume(mode, never);
  }
  uint32_t Handler(const std::string& name) const {
    for (const sim::ImageTaskRow& row : images_->TaskRows()) {
      if (row.name == name) return row.handler;
    }
    // A function that returns a value cannot use FAIL or ASSERT. The failure is recorded, and 0 is
    // returned as an address that is no handler.
    ADD_FAILURE() << "no task row " << name;
    return 0;
  }
  bool InImages(uint32_t address) const { return images_->Runs(address); }

  std::unique_ptr<sim::Boot> boot_;
  sim::ImageEngine* images_ = nullptr;
  std::unique_ptr<sim::DebugTarget> target_;
  std::string failure_;
};

TEST_F(HeldBoot, StartsAtTheFirstInstructionOfTheFirstImageDispatched) {
  // The router is dispatched first when the board has one, otherwise the module is.
  const sim::LoadedImage& first = boot_->scenario().router ? images_->Router() : images_->Module();
  EXPECT_EQ(Pc(), first.entry);
  EXPECT_EQ(boot_->machine().NowPs(), 0u) << "nothing has run that costs time";
  // The only frame is the host's call into the image.
  ASSERT_EQ(target_->Frames().size(), 1u);
  EXPECT_EQ(target_->Frames()[0].kind, sim::DebugFrame::Kind::kFromHost);
}

TEST_F(HeldBoot, BreaksAtATaskHandlerWithItsFrameOnTopAndNamesTheTask) {
  const uint32_t handler = Handler("Send_Boot_On_Mailbox");
  ASSERT_EQ(target_->InsertPoint(PointKind::kSoftwareBreak, handler, 1), PointResult::kPlaced);
  const StopReason stop = Go(ResumeMode::kContinue);
  EXPECT_EQ(stop, (StopReason{Kind::kBreakpoint, PointKind::kSoftwareBreak}));
  EXPECT_EQ(Pc(), handler);
  ASSERT_FALSE(target_->Frames().empty());
  const sim::DebugFrame& top = target_->Frames().back();
  EXPECT_EQ(top.kind, sim::DebugFrame::Kind::kImage);
  EXPECT_EQ(top.function, handler);
  // At the first instruction the handler has pushed nothing yet, so the stack pointer is still the
  // one it was entered with.
  EXPECT_EQ(top.entrySp, Reg(Register::kEsp));
  EXPECT_TRUE(images_->Module().Contains(top.returnTo)) << "called by the module's dispatcher";
  EXPECT_NE(target_->Monitor("task").find("task 5 Send_Boot_On_Mailbox"), std::string::npos) << target_->Monitor("task");
  EXPECT_NE(target_->Monitor("frames").find("Send_Boot_On_Mailbox"), std::string::npos);
  // Removed, it stops no more: the boot runs to its end.
  ASSERT_EQ(target_->RemovePoint(PointKind::kSoftwareBreak, handler, 1), PointResult::kPlaced);
  EXPECT_EQ(Go(ResumeMode::kContinue).kind, Kind::kExited);
}

// What only the simulated board knows, read at a stop inside a task: each
// answer against the machine it describes.
TEST_F(HeldBoot, MonitorCommandsTellTheBoardAtTheStop) {
  ASSERT_EQ(target_->InsertPoint(PointKind::kSoftwareBreak, Handler("Send_USB_On_Mailbox"), 1), PointResult::kPlaced);
  ASSERT_EQ(Go(ResumeMode::kContinue).kind, Kind::kBreakpoint);
  const sim::Machine& machine = boot_->machine();
  const auto entries = machine.trace().Entries();
  // Positions in the trace count from 0 and the end of a range is exclusive. With 10 entries last
  // is 9, so "trace 2" must say entries 8 to 10 and show the row of entry 9.
  const size_t last = entries.size() - 1;
  struct Case {
    std::string command;
    std::vector<std::string> holds;
  };
  const std::vector<Case> cases = {
      {"time", {"(" + std::to_string(machine.NowPs()) + " ps)"}},
      {"trace 2", {"trace entries " + std::to_string(last - 1) + " to " + std::to_string(last + 1) + " of",
                   std::to_string(last) + ": " + entries[last].Describe() + "\n"}},
      {"events 1", {" device events so far, the last 1:\n"}},
      {"task", {"task 6 Send_USB_On_Mailbox", "controller 0 "}},
      {"windows", {"no bus window open"}},
      {"frames", {"image 0x", " Send_USB_On_Mailbox\n", "from-host 0x", " DKelOnEndOfPei\n"}},
      {"changes", {"nothing changed"}},
      {"help", {"monitor time", "monitor trace", "monitor events", "monitor task", "monitor windows", "monitor frames"}},
      {"trace ten", {"the count must be a number or all"}},
      {"reboot", {"unknown monitor command 'reboot'; monitor help lists them"}},
  };
  for (const Case& c : cases) {
    const std::string text = target_->Monitor(c.command);
    for (const std::string& part : c.holds) EXPECT_NE(text.find(part), std::string::npos) << c.command << ":\n" << text;
  }
  // Reading the board through the monitor must add no access to the trace, or a debugged boot
  // would differ from a plain one.
  EXPECT_EQ(machine.trace().Entries().size(), entries.size()) << "the monitor acts on no device";
}

TEST_F(HeldBoot, ABreakPointOutsideTheImagesIsRefused) {
  EXPECT_EQ(target_->InsertPoint(PointKind::kSoftwareBreak, boot_->machine().ram().Base(), 1), PointResult::kRefused);
}

// A step of a CALL into the host (a PEI service) ends at the instruction
// after it; a CALL inside the images stops at the callee's first
// instruction, with its frame on the shadow stack.
TEST_F(HeldBoot, AStepOverACallIntoTheHostIsOneInstruction) {
  int hostCalls = 0, imageCalls = 0;
  // Steps until three calls of each sort have been seen. The bound keeps a boot that never makes
  // them from stepping on and on; the counts after the loop then fail.
  for (int i = 0; i < 20000 && (hostCalls < 3 || imageCalls < 3); ++i) {
    const uint32_t pc = Pc();
    // The images run at the same addresses they have in this process, so the instruction can be
    // read through a plain pointer.
    const auto* code = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(pc));
    // E8 is the direct CALL. FF is a CALL only when bits 3 to 5 of the next byte are 2: for FF 15,
    // 0x15 >> 3 is 2.
    const bool call = code[0] == 0xE8 || (code[0] == 0xFF && ((code[1] >> 3) & 7) == 2);
    const size_t framesBefore = target_->Frames().size();
    const uint64_t servicesBefore = boot_->core().log().All().size();
    const StopReason stop = Go(ResumeMode::kStep);
    if (stop.kind == Kind::kExited) break;
    ASSERT_EQ(stop.kind, Kind::kStepDone);
    ASSERT_TRUE(InImages(Pc()));
    // Other instructions are passed over, and so is a step that left fewer frames than before.
    if (!call || target_->Frames().size() < framesBefore) continue;
    if (target_->Frames().size() == framesBefore) {
      // Back at once: the call went to the host.
      ++hostCalls;
      EXPECT_GT(Pc(), pc);
      // The longest CALL expected is 7 bytes: opcode, ModRM, SIB and a 4-byte displacement.
      EXPECT_LE(Pc() - pc, 7u) << "the step ends right after the CALL";
      EXPECT_GT(boot_->core().log().All().size(), servicesBefore) << "a PEI service ran within the step";
    } else {
      ++imageCalls;
      // Stopped on entry to the callee: the new frame names the current instruction as its
      // function, and nothing has been pushed since.
      EXPECT_EQ(target_->Frames().back().function, Pc());
      EXPECT_EQ(target_->Frames().back().entrySp, Reg(Register::kEsp));
    }
  }
  EXPECT_GE(hostCalls, 3);
  EXPECT_GE(imageCalls, 3);
}

struct Access {
  const char* what;
  // A function and not a value, because the table is built before any boot exists and the
  // addresses are known only from the boot.
  uint32_t (*address)(sim::Boot&);
  uint32_t size;
  bool readable, writable;
};

class MemoryAccess : public HeldBoot, public ::testing::WithParamInterface<Access> {};

TEST_P(MemoryAccess, IsReadOrRefusedAsMapped) {
  const Access& a = GetParam();
  const uint32_t address = a.address(*boot_);
  std::vector<uint8_t> bytes(a.size);
  EXPECT_EQ(target_->ReadMemory(address, bytes), a.readable) << a.what;
  // Writes back the bytes just read, so a write that is allowed leaves the memory as it was.
  EXPECT_EQ(target_->WriteMemory(address, bytes), a.writable) << a.what;
  // A refused write must leave no entry, so the list holds exactly the writes that took place.
  EXPECT_EQ(target_->Changes().size(), a.writable ? 1u : 0u) << "every write is told";
  EXPECT_EQ(boot_->machine().trace().Entries().size(), 0u) << "no device was accessed";
}

uint32_t ImagesEnd(sim::Boot& b) {
  const sim::LoadedImage& module = b.images()->Module();
  // Rounds the module's end up to the next 4 KiB page, since memory is mapped in whole pages. An
  // end of 0x12345 becomes 0x13000, and one already on a page boundary stays.
  return (module.base + module.size + 0xFFF) & ~0xFFFu;
}

// A range has to be allowed as a whole. The one across the RAM's end has 8 bytes on each side:
// both can be read, but the part in the images cannot be written, so the write is refused. The one
// across the images' end has only its first 2 bytes mapped and is refused for both.
INSTANTIATE_TEST_SUITE_P(
    HeldBoot, MemoryAccess,
    ::testing::Values(
        Access{"RAM", [](sim::Boot& b) { return b.machine().ram().Base(); }, 64, true, true},
        Access{"the emulated stack", [](sim::Boot& b) { return b.machine().ram().StackTop() - 64; }, 64, true, true},
        Access{"across the RAM's end into the images",
               [](sim::Boot& b) { return b.machine().ram().ProcessorArea() - 8; }, 16, true, false},
        Access{"the router's code", [](sim::Boot& b) { return b.images()->Router().entry; }, 16, true, false},
        Access{"the module's data", [](sim::Boot& b) { return b.images()->Module().dataBegin; }, 1, true, true},
        Access{"a device window", [](sim::Boot& b) { return b.machine().MmioWindows().front().base; }, 4, false, false},
        Access{"past the images' end", ImagesEnd, 4, false, false},
        Access{"across the images' end", [](sim::Boot& b) { return ImagesEnd(b) - 2; }, 4, false, false},
        Access{"below the RAM", [](sim::Boot& b) { return b.machine().ram().Base() - 0x1000; }, 4, false, false}),
    [](const ::testing::TestParamInfo<Access>& info) {
      std::string name;
      for (const char* c = info.param.what; *c; ++c) {
        // Test names may hold no spaces or apostrophes, so only letters and digits are kept: "the
        // router's code" becomes therouterscode. Two descriptions must still differ after that.
        // The cast is needed because isalnum is undefined for negative values.
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name;
    });

TEST_F(HeldBoot, RegistersAreSetExceptTheSegmentsAndEveryWriteIsTold) {
  const uint32_t eax = Reg(Register::kEax);
  EXPECT_FALSE(target_->WriteRegister(Register::kCs, 0x10));
  EXPECT_TRUE(target_->Changes().empty());
  // Flipping one bit makes sure the new value differs from the old one, whatever the register
  // held.
  EXPECT_TRUE(target_->WriteRegister(Register::kEax, eax ^ 1));
  EXPECT_EQ(Reg(Register::kEax), eax ^ 1);
  ASSERT_EQ(target_->Changes().size(), 1u);
  EXPECT_NE(target_->Changes()[0].find("register eax"), std::string::npos);
}

TEST_F(HeldBoot, AWriteWatchStopsAfterTheStoringInstruction) {
  // A push lowers ESP by 4 and then stores there, so this is the word the first push writes.
  const uint32_t slot = Reg(Register::kEsp) - 4;  // the first push's
  const uint32_t start = Pc();
  ASSERT_EQ(target_->InsertPoint(PointKind::kWriteWatch, slot, 4), PointResult::kPlaced);
  const StopReason stop = Go(ResumeMode::kContinue);
  EXPECT_EQ(stop, (StopReason{Kind::kWatchpoint, PointKind::kWriteWatch, slot}));
  EXPECT_NE(Pc(), start);
  EXPECT_LE(Reg(Register::kEsp), slot) << "the store is done";
  // Devices cannot be watched, just as they cannot be read or written by the debugger.
  EXPECT_EQ(target_->InsertPoint(PointKind::kWriteWatch, boot_->machine().MmioWindows().front().base, 4),
            PointResult::kRefused);
}

TEST_F(HeldBoot, AnInterruptStopsAtTheNextInstruction) {
  Always interrupt;
  const uint32_t start = Pc();
  // The request is already pending when the boot resumes, so the shortest possible run is
  // expected.
  EXPECT_EQ(target_->Resume(ResumeMode::kContinue, interrupt).kind, Kind::kInterrupted);
  // At the next instruction: the entry's first instruction is no jump.
  const uint32_t interrupted = Pc();
  EXPECT_GT(interrupted, start);
  // An x86 instruction is at most 15 bytes, so a greater distance means that several ran.
  EXPECT_LE(interrupted - start, 15u) << "more than one instruction ran";
  EXPECT_EQ(Go(ResumeMode::kContinue).kind, Kind::kExited);
}

TEST_F(HeldBoot, TheBootsEndEndsTheRunWithItsStatus) {
  const StopReason stop = Go(ResumeMode::kContinue);
  EXPECT_EQ(stop.kind, Kind::kExited);
  EXPECT_EQ(stop.exit_code, 0);
  EXPECT_TRUE(target_->Ended());
  // Once the boot has ended, RunOn has nothing left to run and gives the same status again.
  EXPECT_EQ(target_->RunOn(), 0);
  EXPECT_EQ(failure_, "");
}

TEST_F(HeldBoot, AKillStopsTheBootAsAnEngineFault) {
  // The 3 comes from the catch in SetUp: the kill reaches the boot as an exception thrown out of
  // Run(), whose text lands in failure_.
  EXPECT_EQ(target_->Kill(), 3);
  EXPECT_NE(failure_.find("the debugger ended the boot"), std::string::npos) << failure_;
}

// Held at break points, stepped, read and watched: the boot's trace, its
// service calls and its end time are those of the same boot undebugged.
TEST_F(HeldBoot, LeavesTheBootAsItIsWithoutADebugger) {
  for (const char* task : {"DKelToggleGPIO", "Send_Boot_On_Mailbox", "Send_USB_On_Mailbox"}) {
    ASSERT_EQ(target_->InsertPoint(PointKind::kHardwareBreak, Handler(task), 1), PointResult::kPlaced);
  }
  // Watches the 64 bytes just below the stack pointer, which the first pushes and calls write, so
  // the boot is stopped often.
  ASSERT_EQ(target_->InsertPoint(PointKind::kAccessWatch, Reg(Register::kEsp) - 64, 64), PointResult::kPlaced);
  std::vector<uint8_t> bytes(256);
  // Every third resume continues to the next point and the two after it step one instruction, so
  // both ways of running are mixed with reads and monitor commands. The loop ends early if the
  // boot does.
  for (int stops = 0; stops < 200; ++stops) {
    target_->ReadMemory(Reg(Register::kEsp), bytes);
    target_->Monitor("trace 5");
    target_->Monitor("frames");
    const StopReason stop = Go(stops % 3 == 0 ? ResumeMode::kContinue : ResumeMode::kStep);
    if (stop.kind == Kind::kExited) break;
  }
  for (PointKind kind : {PointKind::kHardwareBreak}) {
    for (const char* task : {"DKelToggleGPIO", "Send_Boot_On_Mailbox", "Send_USB_On_Mailbox"}) {
      target_->RemovePoint(kind, Handler(task), 1);
    }
  }
  // Lets the boot go to its end without stopping for the debugger, although the access watch is
  // still placed.
  EXPECT_EQ(target_->RunOn(), 0);
  const std::vector<std::string> debugged = Outcome(*boot_);
  // The same RAM slot for the boot without: the addresses in the trace agree.
  target_.reset();
  boot_.reset();
  sim::Boot plain(NormalBoot());
  plain.Run();
  EXPECT_EQ(debugged, Outcome(plain));
}

}  // namespace
