// What each device says it did: a table of cases per device, each row a few
// accesses as firmware makes them and the events the device must report,
// in order, with their typed fields.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controller_init/chipset_series_facts.h"
#include "sim/devices/function_map.h"
#include "sim/events.h"
#include "sim/pci.h"
#include "sim/platform.h"

namespace {

using sim::EventPayload;

// The board of every row: one controller on root port 00:1C.4, nothing on
// 00:1C.0, the series-1 chipset, and whatever the row changes.
constexpr sim::DevFn kPort{28, 4};
constexpr sim::DevFn kEmptyPort{28, 0};
// Value for a port's bus number register at 0x18: primary bus 0 in the low byte, then secondary
// and subordinate bus both 0xF0. It routes configuration accesses for bus 0xF0 to the link behind
// the port.
constexpr uint32_t kBusWindow = 0x00F0F000;
// Must equal the secondary bus in kBusWindow, or the controller's registers would not be reached
// through the window.
constexpr uint8_t kControllerBus = 0xF0;

uint32_t PortRegister(sim::DevFn port, uint16_t offset) { return sim::PciAddress(0, port.device, port.function, offset); }
// These addresses lead to a controller only while a port's window for bus 0xF0 is open, so rows
// write the port's register 0x18 first.
uint32_t Controller(uint16_t offset) { return sim::PciAddress(kControllerBus, 0, 0, offset); }
uint32_t Bridge(uint16_t offset) {
  return sim::PciAddress(0, sim::kSidebandBridgeDevice, sim::kSidebandBridgeFunction, offset);
}

// Pad 11 of group 1 of the series-1 layout, and its registers.
constexpr uint32_t kPad = 0x0301000B;
// The index must stay in step with the group in kPad, because the register addresses below come
// from this descriptor while the expected events name kPad.
const GpioGroupDescriptor& PadGroup() { return ChipsetSeriesFactsOf(kChipsetSeries1).GpioTable[1]; }
uint32_t PadRegister(uint32_t offset) { return sim::PrivatePortBase(static_cast<uint8_t>(PadGroup().PortId)) + offset; }
// Each 32-bit ownership register holds eight pads of four bits. Pad 11 falls in the second
// register (11 / 8 = 1, so 4 bytes on) as its fourth field, bits 12 to 15. An owner of 2 therefore
// reads as 0x00002000, and the register's first pad is kPad - 3.
uint32_t OwnershipRegister() { return PadRegister(PadGroup().PadOwnershipOffset + 4 * (11 / 8)); }
// Each pad has 16 bytes of configuration, so pad 11 starts 0xB0 past the group's offset.
uint32_t PadConfig() { return PadRegister(PadGroup().PadConfigOffset + 16 * 11); }
// The port that holds group 1.
constexpr uint8_t kPadPort = 0x6E;

struct DeviceCase {
  const char* what;
  // Changes the default board before the platform is built. It may be null, in which case the row
  // runs on the default board.
  std::function<void(sim::PlatformConfig&)> board;
  // Must be set in each row, since it is called without a check.
  std::function<void(sim::Machine&)> accesses;
  std::vector<EventPayload> events;
  friend void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.what; }
};

sim::PlatformConfig Board(const DeviceCase& c) {
  sim::PlatformConfig config;
  config.controllers[0] = sim::ControllerSetup{.rootPort = kPort, .behaviour = {.doneAfterPolls = 2}};
  // Runs after the defaults are in place, so a row can override controller 0 or reach into it
  // through the optional, which already holds a value here.
  if (c.board) c.board(config);
  return config;
}

std::vector<sim::Event> Observe(const DeviceCase& c) {
  sim::Platform platform(Board(c));
  std::vector<sim::Event> seen;
  // Registered before the accesses, because events are built only while someone is listening.
  platform.machine.AddEventObserver([&](const sim::Event& e) { seen.push_back(e); });
  c.accesses(platform.machine);
  // A run of waiting steps is reported only once something ends it. Flushing before the return
  // lets events still held back reach the list.
  platform.machine.FlushObservers();
  return seen;
}

std::string Lines(const std::vector<sim::Event>& events) {
  std::string text;
  for (const sim::Event& e : events) text += "  " + sim::Describe(e) + "\n";
  return text;
}

class DeviceEvents : public ::testing::TestWithParam<DeviceCase> {};

// Compares the payloads alone, in order and in number. The times vary with the simulated clock and
// have their own test further down.
TEST_P(DeviceEvents, AreReportedInOrderWithTheirFields) {
  const DeviceCase& c = GetParam();
  const std::vector<sim::Event> seen = Observe(c);
  std::vector<EventPayload> payloads;
  for (const sim::Event& e : seen) payloads.push_back(e.what);
  // EXPECT_TRUE by itself would only say false, so the message adds a readable line for each event
  // seen.
  EXPECT_TRUE(payloads == c.events) << c.what << "; the devices reported:\n" << Lines(seen);
}

// Test names may hold only letters, digits and underscores, which the descriptions do not keep to,
// so rows are named by position. Inserting a row renumbers those after it.
std::string RowName(const ::testing::TestParamInfo<DeviceCase>& info) { return "Row" + std::to_string(info.index); }

using Phase = sim::MailboxPolled::Phase;
using Outcome = sim::MailboxCommandEnded::Outcome;
using Id = sim::ControllerIdRead::Register;

// The last field of the window events is the index of the controller the board puts on that port,
// or -1 if there is none. It tells what the board describes, not whether anything answers: an
// unfitted slot is named by index and its reads still find no function.
INSTANTIATE_TEST_SUITE_P(
    RootPort, DeviceEvents,
    ::testing::Values(
        DeviceCase{"a bus window opened and closed names the controller fitted on the link", nullptr,
                   [](sim::Machine& m) {
                     m.MemWrite(PortRegister(kPort, 0x18), 32, kBusWindow);
                     m.MemWrite(PortRegister(kPort, 0x18), 32, 0x00000000);
                   },
                   {sim::BusWindowOpened{28, 4, kBusWindow, 0}, sim::BusWindowClosed{28, 4, 0, 0, 0}}},
        DeviceCase{"a port with an empty link: the window reaches no controller", nullptr,
                   [](sim::Machine& m) {
                     m.MemWrite(PortRegister(kEmptyPort, 0x18), 32, kBusWindow);
                     // The window is open but nothing sits behind it, so the read returns all-ones
                     // and is reported as an absent function.
                     m.MemRead(Controller(0x548), 32);
                     m.MemWrite(PortRegister(kEmptyPort, 0x18), 32, 0x00000000);
                   },
                   {sim::BusWindowOpened{28, 0, kBusWindow, -1},
                    sim::FunctionAbsent{kControllerBus, 0, 0, 0x548, 32, false, 0xFFFFFFFF},
                    sim::BusWindowClosed{28, 0, 0, 0, -1}}},
        DeviceCase{"an empty slot of the board: the window names its controller, which does not answer",
                   [](sim::PlatformConfig& p) { p.controllers[1] = sim::ControllerSetup{.rootPort = kEmptyPort, .fitted = false}; },
                   [](sim::Machine& m) {
                     m.MemWrite(PortRegister(kEmptyPort, 0x18), 32, kBusWindow);
                     m.MemRead(Controller(0x548), 32);
                     m.MemWrite(PortRegister(kEmptyPort, 0x18), 32, 0x00000000);
                   },
                   {sim::BusWindowOpened{28, 0, kBusWindow, 1},
                    sim::FunctionAbsent{kControllerBus, 0, 0, 0x548, 32, false, 0xFFFFFFFF},
                    sim::BusWindowClosed{28, 0, 0, 0, 1}}},
        DeviceCase{"an empty slot on the port of a fitted controller: the fitted one is named",
                   [](sim::PlatformConfig& p) { p.controllers[1] = sim::ControllerSetup{.rootPort = kPort, .fitted = false}; },
                   [](sim::Machine& m) {
                     // Two slots share this port. The expected index is 0, so the fitted
                     // controller is chosen over the empty slot.
                     m.MemWrite(PortRegister(kPort, 0x18), 32, kBusWindow);
                     m.MemWrite(PortRegister(kPort, 0x18), 32, 0x00000000);
                   },
                   {sim::BusWindowOpened{28, 4, kBusWindow, 0}, sim::BusWindowClosed{28, 4, 0, 0, 0}}},
        DeviceCase{"restoring what the boot found closes the window and tells that value",
                   [](sim::PlatformConfig& p) { p.controllers[0]->rootPortBusNumbers = 0x00010100; },
                   [](sim::Machine& m) {
                     m.MemWrite(PortRegister(kPort, 0x18), 32, kBusWindow);
                     // Closing does not depend on writing zero: this value routes bus 1, so bus
                     // 0xF0 is no longer reached. The close event carries the value the boot left,
                     // which is zero in the other rows.
                     m.MemWrite(PortRegister(kPort, 0x18), 32, 0x00010100);
                   },
                   {sim::BusWindowOpened{28, 4, kBusWindow, 0}, sim::BusWindowClosed{28, 4, 0x00010100, 0x00010100, 0}}},
        DeviceCase{"the bridge control written: the value before and after",
                   [](sim::PlatformConfig& p) { p.controllers[0]->rootPortBridgeControl = 0x001B; },
                   [](sim::Machine& m) { m.MemWrite(PortRegister(kPort, 0x3E), 16, 0x0003); },
                   {sim::BridgeControlWritten{28, 4, 0x001B, 0x0003}}}),
    RowName);

// Each row opens the window first: its events lead every expected list.
void Open(sim::Machine& m) { m.MemWrite(PortRegister(kPort, 0x18), 32, kBusWindow); }
// Holds only for rows that keep controller 0 fitted on kPort. A row that moved it would need its
// own opening event.
const EventPayload kOpened = sim::BusWindowOpened{28, 4, kBusWindow, 0};

// In these rows 0x54C takes the command word and 0x548 gives the status. A command's end is
// reported once, with its word, the number of status reads it saw and the outcome. The end comes
// after the poll that revealed it, or before the write that gave the command up.
INSTANTIATE_TEST_SUITE_P(
    Mailbox, DeviceEvents,
    ::testing::Values(
        DeviceCase{"done after two polls, then withdrawn and the done bit clears", nullptr,
                   [](sim::Machine& m) {
                     Open(m);
                     m.MemWrite(Controller(0x54C), 32, 0x31);
                     // With doneAfterPolls = 2 the first two reads still say running and the third
                     // says done. The end event counts 3 polls because the read that sees done is
                     // included.
                     for (int i = 0; i < 3; ++i) m.MemRead(Controller(0x548), 32);
                     // Writing zero withdraws the command, and the event names the word that was
                     // there, 0x31. Only then does the done bit clear.
                     m.MemWrite(Controller(0x54C), 32, 0);
                     m.MemRead(Controller(0x548), 32);
                   },
                   {kOpened, sim::MailboxCommandWritten{0, 0x31}, sim::MailboxPolled{0, 0, Phase::Running},
                    sim::MailboxPolled{0, 0, Phase::Running}, sim::MailboxPolled{0, 1, Phase::Done},
                    sim::MailboxCommandEnded{0, 0x31, 3, Outcome::Done}, sim::MailboxCommandWithdrawn{0, 0x31},
                    sim::MailboxPolled{0, 0, Phase::Cleared}}},
        DeviceCase{"never done: withdrawn after its polls, the command timed out",
                   [](sim::PlatformConfig& p) { p.controllers[0]->behaviour.doneAfterPolls = std::nullopt; },
                   [](sim::Machine& m) {
                     Open(m);
                     m.MemWrite(Controller(0x54C), 32, 0x33);
                     m.MemRead(Controller(0x548), 32);
                     // The device has no deadline of its own: it is this withdrawal that turns the
                     // unfinished command into a timeout, after the single poll made so far.
                     m.MemWrite(Controller(0x54C), 32, 0);
                   },
                   {kOpened, sim::MailboxCommandWritten{0, 0x33}, sim::MailboxPolled{0, 0, Phase::Running},
                    sim::MailboxCommandEnded{0, 0x33, 1, Outcome::TimedOut}, sim::MailboxCommandWithdrawn{0, 0x33}}},
        DeviceCase{"replaced before done: the first command timed out",
                   [](sim::PlatformConfig& p) { p.controllers[0]->behaviour.doneAfterPolls = std::nullopt; },
                   [](sim::Machine& m) {
                     Open(m);
                     m.MemWrite(Controller(0x54C), 32, 0x31);
                     // The second word ends the first command before it is itself reported as
                     // written. No status read came between, hence the poll count of 0.
                     m.MemWrite(Controller(0x54C), 32, 0x33);
                   },
                   {kOpened, sim::MailboxCommandWritten{0, 0x31}, sim::MailboxCommandEnded{0, 0x31, 0, Outcome::TimedOut},
                    sim::MailboxCommandWritten{0, 0x33}}},
        DeviceCase{"the mailbox drops off its link: all-ones, no answer",
                   [](sim::PlatformConfig& p) { p.controllers[0]->behaviour.mailboxAnswersReads = 0; },
                   [](sim::Machine& m) {
                     Open(m);
                     m.MemWrite(Controller(0x54C), 32, 0x09);
                     // A status of all-ones has its done bit set as well, so the device model must
                     // report a lost link here rather than a finished command.
                     m.MemRead(Controller(0x548), 32);
                   },
                   {kOpened, sim::MailboxCommandWritten{0, 0x09}, sim::MailboxPolled{0, 0xFFFFFFFF, Phase::NoAnswer},
                    sim::MailboxCommandEnded{0, 0x09, 1, Outcome::NoAnswer}}},
        DeviceCase{"done stays set after withdrawal until its reads pass",
                   [](sim::PlatformConfig& p) {
                     p.controllers[0]->behaviour.doneAtStart = true;
                     // One more read shows done after the withdrawal, and the next shows it clear:
                     // phases Clearing, then Cleared.
                     p.controllers[0]->behaviour.doneClearsAfterReads = 1;
                   },
                   [](sim::Machine& m) {
                     Open(m);
                     // No command was ever written, so the withdrawal is reported with word 0.
                     m.MemWrite(Controller(0x54C), 32, 0);
                     m.MemRead(Controller(0x548), 32);
                     m.MemRead(Controller(0x548), 32);
                   },
                   {kOpened, sim::MailboxCommandWithdrawn{0, 0}, sim::MailboxPolled{0, 1, Phase::Clearing},
                    sim::MailboxPolled{0, 0, Phase::Cleared}}},
        DeviceCase{"presence: the identification answers after one read, the class at once",
                   [](sim::PlatformConfig& p) { p.controllers[0]->behaviour.identificationAfterReads = 1; },
                   [](sim::Machine& m) {
                     // The first identification read returns all-ones and is marked as not
                     // answered, the second returns the real value. The class register is not held
                     // back by that delay.
                     Open(m);
                     m.MemRead(Controller(0x000), 32);
                     m.MemRead(Controller(0x000), 32);
                     m.MemRead(Controller(0x008), 32);
                   },
                   {kOpened, sim::ControllerIdRead{0, Id::Identification, 0xFFFFFFFF, false},
                    sim::ControllerIdRead{0, Id::Identification, 0x5A1C1D0B, true},
                    sim::ControllerIdRead{0, Id::Class, 0x0C033002, true}}}),
    RowName);

// A sideband message to the pad's port: address, data, then the status word
// with the write opcode and busy.
void Send(sim::Machine& m, uint32_t offset, uint32_t data) {
  // The port goes in the top byte and the register offset below it: port 0x6E with offset 0x0100
  // gives 0x6E000100. The conversion to uint32_t comes before the shift, so the shift is done on
  // 32 unsigned bits.
  m.MemWrite(Bridge(0xD0), 32, uint32_t{PadGroup().PortId} << 24 | offset);
  m.MemWrite(Bridge(0xD4), 32, data);
  // This write starts the message, so it must come last: the address and data are taken from the
  // two registers set above. 0x1301 is opcode 0x13 in the high byte with the busy bit, bit 0.
  m.MemWrite(Bridge(0xD8), 16, 0x1301);
}

INSTANTIATE_TEST_SUITE_P(
    Sideband, DeviceEvents,
    ::testing::Values(
        DeviceCase{"a message completes after one busy read with its response",
                   [](sim::PlatformConfig& p) { p.sideband.reply = {.busyReads = 1, .response = 2}; },
                   [](sim::Machine& m) {
                     m.MemRead(Bridge(0x00), 16);
                     Send(m, 0x0100, 0x5);
                     m.MemRead(Bridge(0xD8), 16);
                     // The second read finds the message finished, and its completion is reported
                     // before the poll itself. The status 0x1304 keeps the opcode, has busy clear
                     // and holds response 2 from bit 1 upwards (2 << 1 = 4).
                     m.MemRead(Bridge(0xD8), 16);
                   },
                   {sim::SidebandBridgeProbed{0x1D0B}, sim::SidebandStarted{kPadPort, 0x0100, 0x5, 0x13},
                    sim::SidebandPolled{0x1301, true}, sim::SidebandCompleted{kPadPort, 0x0100, 0x5, 2, false},
                    sim::SidebandPolled{0x1304, false}}},
        DeviceCase{"a message that never completes stays busy", [](sim::PlatformConfig& p) {
                     p.sideband.reply = {.busyReads = std::nullopt};
                   },
                   [](sim::Machine& m) {
                     Send(m, 0x0100, 0x5);
                     // Without a number of busy reads the status stays at 0x1301, and no
                     // completion event may appear.
                     m.MemRead(Bridge(0xD8), 16);
                   },
                   {sim::SidebandStarted{kPadPort, 0x0100, 0x5, 0x13}, sim::SidebandPolled{0x1301, true}}},
        DeviceCase{"no bridge: its vendor ID read finds no function",
                   [](sim::PlatformConfig& p) { p.sideband.vendorId = std::nullopt; },
                   [](sim::Machine& m) { m.MemRead(Bridge(0x00), 16); },
                   {sim::FunctionAbsent{0, 31, 1, 0x00, 16, false, 0xFFFFFFFF}}}),
    RowName);

// A pad write is reported with the level asked for and the level that resulted. They differ when
// the output lock is set (1 asked, 0 kept), and a lost-write event follows with the reason.
INSTANTIATE_TEST_SUITE_P(
    Gpio, DeviceEvents,
    ::testing::Values(
        DeviceCase{"an ownership read names the pads the host does not own",
                   [](sim::PlatformConfig& p) { p.gpio.pads = {{.pad = kPad, .owner = 2}}; },
                   [](sim::Machine& m) { m.MemRead(OwnershipRegister(), 32); },
                   {sim::PadOwnershipRead{OwnershipRegister(), 0x00002000, kPad - 3, 8}}},
        DeviceCase{"a pad write takes effect", nullptr, [](sim::Machine& m) { m.MemWrite(PadConfig(), 32, 1); },
                   {sim::PadConfigured{kPad, 1, 1}}},
        DeviceCase{"the output lock keeps the level: the write is lost",
                   [](sim::PlatformConfig& p) { p.gpio.pads = {{.pad = kPad, .outputLocked = true}}; },
                   [](sim::Machine& m) { m.MemWrite(PadConfig(), 32, 1); },
                   {sim::PadConfigured{kPad, 1, 0}, sim::WriteLost{kPad, 1, 0, sim::WriteLost::Why::OutputLocked}}},
        DeviceCase{"a sideband message clears the output lock, then the write takes effect",
                   [](sim::PlatformConfig& p) { p.gpio.pads = {{.pad = kPad, .outputLocked = true}}; },
                   [](sim::Machine& m) {
                     // Writing zero to the lock register frees the pad. It has to happen before
                     // the pad write, which would otherwise be lost as in the row above.
                     Send(m, PadGroup().PadOutputLockOffset, 0);
                     // One read is enough, since this row sets no busy reads: 0x1300 means not
                     // busy, with response 0.
                     m.MemRead(Bridge(0xD8), 16);
                     m.MemWrite(PadConfig(), 32, 1);
                   },
                   {sim::SidebandStarted{kPadPort, PadGroup().PadOutputLockOffset, 0, 0x13},
                    sim::PadLockChanged{kPad, sim::PadLockChanged::Lock::Output, false},
                    sim::SidebandCompleted{kPadPort, PadGroup().PadOutputLockOffset, 0, 0, true},
                    sim::SidebandPolled{0x1300, false}, sim::PadConfigured{kPad, 1, 1}}}),
    RowName);

INSTANTIATE_TEST_SUITE_P(
    FixedFunction, DeviceEvents,
    ::testing::Values(
        DeviceCase{"a CMOS read names the index selected and the byte",
                   [](sim::PlatformConfig& p) { p.cmos.flagByte = 0x03; },
                   [](sim::Machine& m) {
                     // Bit 7 of port 0x70 is the NMI mask and not part of the index, so the event
                     // must name 0x58 and not 0xD8.
                     m.PortOut(0x70, 8, 0x80 | 0x58);
                     m.PortIn(0x71, 8);
                   },
                   {sim::CmosRead{0x58, 0x03}}},
        DeviceCase{"the timing register changed: before and after",
                   [](sim::PlatformConfig& p) { p.timingRegister = 0x10; },
                   [](sim::Machine& m) { m.MemWrite(0xFE001818, 32, 0x13); }, {sim::TimingRegisterChanged{0x10, 0x13}}},
        DeviceCase{"the LPC bridge's device ID read", nullptr, [](sim::Machine& m) { m.MemRead(0xE00F8002, 16); },
                   {sim::LpcDeviceIdRead{sim::kLpcDeviceIdSeries1}}},
        DeviceCase{"a stuck PM timer gives the same count on every read",
                   [](sim::PlatformConfig& p) { p.pmTimer = {.mode = sim::PmTimerMode::Stuck, .countAtStart = 0x123}; },
                   [](sim::Machine& m) {
                     m.PortIn(0x1808, 32);
                     // Moves the clock on by 1 ms. A running PM timer at about 3.58 MHz would have
                     // counted some 3,580 ticks, so equal counts show that it is stuck.
                     m.AdvancePs(1'000'000'000);
                     m.PortIn(0x1808, 32);
                   },
                   {sim::PmTimerRead{0x123}, sim::PmTimerRead{0x123}}},
        DeviceCase{"the processor: a SIDT, then a wait of TSC reads and pauses ended by a device access", nullptr,
                   [](sim::Machine& m) {
                     // The two TSC reads below take these values in order. The wait run reports
                     // two reads, two pauses and the last value, 200.
                     m.ScriptTscReads({100, 200});
                     // Reported as a step of its own and not counted into the wait that follows.
                     m.IdtBase();
                     m.TscRead();
                     m.Pause();
                     m.Pause();
                     m.TscRead();
                     // This device access ends the wait, so the run is reported ahead of it. No
                     // index was written to port 0x70 first, hence index 0.
                     m.PortIn(0x71, 8);
                   },
                   {sim::ProcessorStep{sim::ProcessorStep::Kind::IdtBase}, sim::WaitRun{2, 2, 200},
                    sim::CmosRead{0x00, 0x00}}}),
    RowName);

// Every event carries the time its access began and the time the trace
// gives that access; a wait run, its first and last step.
TEST(DeviceEventTimes, MatchTheTrace) {
  sim::Platform platform;
  std::vector<sim::Event> seen;
  platform.machine.AddEventObserver([&](const sim::Event& e) { seen.push_back(e); });
  sim::Machine& m = platform.machine;
  m.PortIn(0x1808, 32);
  // The clock is noted between the accesses, so each event can be checked against the moment
  // before and after its own access.
  const uint64_t readPs = m.NowPs();
  m.TscRead();
  m.Pause();
  const uint64_t waitEndPs = m.NowPs();
  m.MemWrite(0xFE001818, 32, 3);
  // Four steps give three events, because the TSC read and the pause merge into one wait run. The
  // assertion stops the test here, as the lines below index the list.
  ASSERT_EQ(seen.size(), 3u) << Lines(seen);
  EXPECT_EQ(seen[0].startPs, 0u);
  EXPECT_EQ(seen[0].ps, readPs);
  EXPECT_EQ(m.trace().Entries()[0].lastPs, readPs);
  EXPECT_EQ(seen[1].startPs, readPs);
  // The run ends with its last pause, not with the later access that causes it to be reported.
  EXPECT_EQ(seen[1].lastPs, waitEndPs);
  EXPECT_EQ(seen[2].startPs, waitEndPs);
  EXPECT_EQ(seen[2].ps, m.NowPs());
}

// No observer, no event: the devices answer as before and build nothing.
TEST(DeviceEventTimes, NoneWithoutAnObserver) {
  sim::Platform platform;
  EXPECT_FALSE(platform.machine.Listening());
  platform.machine.MemWrite(0xFE001818, 32, 3);
  // The write still reaches the register with nobody listening: events only describe what devices
  // do and play no part in it.
  EXPECT_EQ(platform.timingRegister.Value(), 3u);
}

}  // namespace
