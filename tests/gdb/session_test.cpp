// The commands and the session's life against the fake target: what each
// packet answers and what it asks of the target, acknowledgements,
// corrupt and lost input, running, Ctrl-C and the ends of a session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/gdb/i386_description.h"
#include "sim/gdb/session.h"
#include "tests/gdb/session_rig.h"

namespace sim::gdb::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Kind = ReaderEvent::Kind;
using EndKind = SessionEnd::Kind;

// The fake target's registers as the 'g' packet carries them, written out.
constexpr std::string_view kInitialRegisters =
    "44332211"   // eax
    "00000000"   // ecx
    "00000000"   // edx
    "00000000"   // ebx
    "38100000"   // esp
    "00000000"   // ebp
    "00000000"   // esi
    "00000000"   // edi
    "00100000"   // eip
    "02000000"   // eflags
    "10000000"   // cs
    "18000000"   // ss
    "18000000"   // ds
    "18000000"   // es
    "18000000"   // fs
    "18000000";  // gs
// ... followed by the x87 registers, unavailable: st0..st7 of 10 bytes,
// then eight of 4 bytes.
const std::string kUnavailableX87 = std::string(8 * 20 + 8 * 8, 'x');

// Each test gets its own target, which outlives a rig made in the test body. The table tests use a
// new target per row instead.
class GdbSession : public ::testing::Test {
 protected:
  FakeTarget target;
};

// Each row is one request to a stopped target, with the exact reply and everything the target was
// asked to do. An empty log is a check too: refused or malformed requests must leave no trace
// there.
TEST_F(GdbSession, AnswersEachCommandAndAsksTheTargetOnlyWhatItNeeds) {
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
    std::vector<std::string> target_log;
  };
  std::string new_registers(kInitialRegisters);
  // Each register takes eight hex digits, lowest byte first. Register 1 thus starts at offset 8,
  // and "efbeadde" is the value 0xdeadbeef seen in the log.
  new_registers.replace(8, 8, "efbeadde");  // ecx
  std::string cs_changed(kInitialRegisters);
  // cs is register 10, hence offset 80. Its value goes from 0x10 to 0x08, a change that must be
  // refused.
  cs_changed.replace(80, 8, "08000000");
  // Numbers in requests are hex: "pf" is register 15, and "mfffffff0,10" ends exactly at 2^32,
  // where a 32-bit sum would wrap to 0. E02 answers what cannot be parsed or is not offered as a
  // resume action, E01 a well-formed request that is refused. The length of an X write counts the
  // bytes after the escapes are undone: "}\x03}]a" is five bytes on the wire but three in memory.
  const Case cases[] = {
      {"why stopped: at the start", "?", "T05", {}},
      {"all registers", "g", std::string(kInitialRegisters) + kUnavailableX87, {}},
      {"all registers written: only the changed one reaches the target", "G" + new_registers, "OK",
       {"register 1 deadbeef"}},
      {"all registers written, one refused", "G" + cs_changed, "E01", {}},
      {"all registers written with the x87 part, which is passed over", "G" + new_registers + kUnavailableX87, "OK",
       {"register 1 deadbeef"}},
      {"all registers, too short", "G0011", "E02", {}},
      {"one register: eip", "p8", "00100000", {}},
      {"one register: gs, the last", "pf", "18000000", {}},
      {"an x87 stack register: unavailable", "p10", std::string(20, 'x'), {}},
      {"an x87 control register: unavailable", "p1f", std::string(8, 'x'), {}},
      {"a register the description does not have", "p20", "E01", {}},
      {"an x87 register is not written", "P10=00000000", "E01", {}},
      {"a register number that is no number", "pz", "E02", {}},
      {"one register written", "P0=78563412", "OK", {"register 0 12345678"}},
      {"the code segment is refused", "Pa=08000000", "E01", {}},
      {"one register, value too short", "P0=7856", "E02", {}},
      {"memory read", "m100e,4", "90900000", {}},
      {"memory read past the mapped bytes is refused", "m103e,4", "E01", {}},
      {"memory read outside", "mfffffff0,10", "E01", {}},
      {"memory read without length", "m1000", "E02", {}},
      {"memory written in hex", "M1020,2:abcd", "OK", {"write 1020 2"}},
      {"memory in hex, length and data disagree", "M1020,3:abcd", "E02", {}},
      {"memory written in binary, escapes undone", "X1020,3:}\x03}]a", "OK", {"write 1020 3"}},
      {"the empty binary write that probes for X", "X1000,0:", "OK", {}},
      {"binary write refused outside", "X2000,1:a", "E01", {}},
      {"software breakpoint: the target's, no memory write", "Z0,1008,1", "OK", {"insert 0 1008 1"}},
      {"hardware breakpoint", "Z1,1008,1", "OK", {"insert 1 1008 1"}},
      {"write watchpoint", "Z2,1024,4", "OK", {"insert 2 1024 4"}},
      {"a point kind the target lacks", "Z3,1024,4", "", {}},
      {"access watchpoint", "Z4,1024,1", "OK", {"insert 4 1024 1"}},
      {"a point kind the protocol lacks", "Z5,1024,1", "", {}},
      {"a point the target refuses", "Z0,2000,1", "E01", {}},
      {"removing a point never placed", "z0,1008,1", "E01", {}},
      {"a point without address", "Z0", "E02", {}},
      {"features offered", "qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+;xmlRegisters=i386",
       "PacketSize=1000;qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+", {}},
      {"the description's first bytes", "qXfer:features:read:target.xml:0,15", "m<?xml version=\"1.0\"?>", {}},
      {"past the description's end", "qXfer:features:read:target.xml:fffff,100", "l", {}},
      {"another annex", "qXfer:features:read:i386-core.xml:0,100", "E00", {}},
      {"resume actions", "vCont?", "vCont;c;s", {}},
      {"a resume action not offered", "vCont;t", "E02", {}},
      {"a resume without actions", "vCont;", "E02", {}},
      {"current thread", "qC", "QC1", {}},
      {"thread list", "qfThreadInfo", "m1", {}},
      {"thread list end", "qsThreadInfo", "l", {}},
      {"attached, so quitting detaches", "qAttached", "1", {}},
      {"thread for registers", "Hg0", "OK", {}},
      {"thread for running", "Hc-1", "OK", {}},
      {"the one thread is alive", "T1", "OK", {}},
      {"no other thread", "T2", "E01", {}},
      {"unknown packets get the empty reply", "vMustReplyEmpty", "", {}},
      {"an empty packet too", "", "", {}},
      {"a step from an address that is no number", "sxyz", "E02", {}},
  };
  for (const Case& c : cases) {
    // A new target and session per row, so that neither the log nor a changed register carries
    // over into the next.
    FakeTarget fresh;
    SessionRig rig(fresh);
    EXPECT_EQ(rig.client().Command(c.request), c.reply) << c.name;
    // Closing is what ends the session here. Finish() then joins the server thread, and only after
    // that is the log compared.
    rig.client().Close();
    EXPECT_EQ(rig.Finish().kind, EndKind::kConnectionLost) << c.name;
    EXPECT_EQ(fresh.log, c.target_log) << c.name;
  }
}

// Reads the description as a debugger does, asking for 0x40 bytes at a time from the offset
// reached so far. An 'm' reply means that more follows, an 'l' reply is the last.
TEST_F(GdbSession, SendsTheWholeTargetDescriptionInPieces) {
  SessionRig rig(target);
  std::string document;
  for (;;) {
    char request[64];
    std::snprintf(request, sizeof request, "qXfer:features:read:target.xml:%zx,40", document.size());
    const std::string reply = rig.client().Command(request);
    ASSERT_FALSE(reply.empty());
    ASSERT_TRUE(reply[0] == 'm' || reply[0] == 'l') << reply;
    // The offset has to grow by the unescaped size, because escapes make the reply longer than the
    // piece of the document it carries.
    const auto piece = Unescape(std::string_view(reply).substr(1));
    ASSERT_TRUE(piece.has_value());
    document.append(piece->begin(), piece->end());
    if (reply[0] == 'l') break;
    // Checked for 'm' replies only, since the last piece may be shorter.
    EXPECT_EQ(piece->size(), 0x40u);
  }
  EXPECT_EQ(document, TargetDescription());
}

TEST_F(GdbSession, AcknowledgesEachPacketUntilNoAckMode) {
  SessionRig rig(target);
  Client& client = rig.client();
  EXPECT_EQ(client.Command("QStartNoAckMode"), "OK") << "the switch itself is acknowledged";
  // Changed only after Command() has returned, because the switch itself is still acknowledged in
  // both directions.
  client.acknowledge = false;
  // From here on the reply comes without a '+' before it: Next() sees the packet first.
  client.Send(Frame("p0"));
  EXPECT_EQ(client.Next(), (ReaderEvent{Kind::kPacket, "44332211"}));
  // A '-' is no longer an ask for the reply again, and a corrupt packet
  // gets an error instead of a '-'.
  client.Send("-$g#00");
  // The first event after both inputs must be the error: a reply repeated for the '-' would show
  // up here as "44332211". The sum of "g" is 0x67, so "#00" makes that packet corrupt.
  EXPECT_EQ(client.Next(), (ReaderEvent{Kind::kPacket, "E03"}));
  EXPECT_EQ(client.Command("p8"), "00100000");
}

TEST_F(GdbSession, SendsTheLastReplyAgainOnANak) {
  SessionRig rig(target);
  Client& client = rig.client();
  // Sent by hand, since Command() would acknowledge the reply with a '+' before the '-' could ask
  // for it again.
  client.Send(Frame("p8"));
  EXPECT_EQ(client.Next().kind, Kind::kAck);
  EXPECT_EQ(client.Next(), (ReaderEvent{Kind::kPacket, "00100000"}));
  client.Send("-");
  // The reply comes back without a '+' in front, as a '-' is not a packet that could be
  // acknowledged.
  EXPECT_EQ(client.Next(), (ReaderEvent{Kind::kPacket, "00100000"}));
  client.Send("+");
  EXPECT_EQ(client.Command("p0"), "44332211");
}

TEST_F(GdbSession, RecoversFromCorruptNoisyAndOversizedInput) {
  SessionRig rig(target);
  Client& client = rig.client();
  // The right checksum would be 0x70 + 0x38 = a8.
  client.Send("$p8#00");  // wrong checksum
  EXPECT_EQ(client.Next().kind, Kind::kNak);
  client.Send("noise\r\n\x7f");
  client.Send("$m1000,");  // cut off by the next packet
  // Command() expects a '+' as the very next event, so this also shows that neither the noise nor
  // the cut-off packet was answered.
  EXPECT_EQ(client.Command("p8"), "00100000");
  // The checksum is right and only the length is at fault: eight characters of header plus twice
  // kPacketSize.
  client.Send(Frame("M1000,1:" + std::string(2 * kPacketSize, '0')));
  EXPECT_EQ(client.Next().kind, Kind::kAck) << "taken, so that it is not sent again";
  EXPECT_EQ(client.Next(), (ReaderEvent{Kind::kPacket, "E03"}));
  client.Send("+");
  // The bytes at 0x1000 are as before, so no part of the oversized write was carried out.
  EXPECT_EQ(client.Command("m1000,2"), "9090");
  EXPECT_THAT(target.log, IsEmpty()) << "no corrupt packet reached the target";
}

TEST_F(GdbSession, ReportsEachKindOfStop) {
  struct Case {
    const char* name;
    std::vector<std::string> setup;
    std::string resume;
    std::string stop;
    // Where eip must stand after the stop. A breakpoint stops before its instruction, so eip
    // equals its address. A watchpoint reports the watched address but stops after the access, so
    // the write to 0x1024 leaves eip at 0x100a.
    uint32_t pc_after;
  };
  const Case cases[] = {
      {"a step", {}, "s", "T05", 0x1002},
      {"a step from an address", {}, "s1004", "T05", 0x1006},
      {"a step by vCont", {}, "vCont;s:1", "T05", 0x1002},
      {"a step for one thread, the rest continue", {}, "vCont;s:1;c", "T05", 0x1002},
      {"software breakpoint", {"Z0,1008,1"}, "c", "T05swbreak:;", 0x1008},
      {"hardware breakpoint", {"Z1,100a,1"}, "vCont;c", "T05hwbreak:;", 0x100a},
      {"continue from an address to a breakpoint", {"Z0,1006,1"}, "c1004", "T05swbreak:;", 0x1006},
      {"write watchpoint: the stored address", {"Z2,1024,4"}, "c", "T05watch:00001024;", 0x100a},
      {"access watchpoint", {"Z4,1023,1"}, "c", "T05awatch:00001023;", 0x1008},
      {"the end: exit code", {}, "c", "W03", 0x1010},
  };
  // Points are placed first and the target is then resumed, so Command() returns the stop reply
  // itself. Where the stop has a reason, '?' must repeat that too, not just the signal number.
  for (const Case& c : cases) {
    FakeTarget fresh;
    SessionRig rig(fresh);
    for (const std::string& setup : c.setup) EXPECT_EQ(rig.client().Command(setup), "OK") << c.name;
    EXPECT_EQ(rig.client().Command(c.resume), c.stop) << c.name;
    // After an exit the server closes the connection on its own; after any other stop the session
    // waits for more, and the client has to close before Finish() can return.
    if (c.stop[0] == 'W') {
      EXPECT_TRUE(rig.client().ServerClosed()) << c.name << ": the session ends with the target";
      EXPECT_EQ(rig.Finish(), (SessionEnd{EndKind::kTargetExited, "the target exited with code 3"})) << c.name;
    } else {
      EXPECT_EQ(rig.client().Command("?"), c.stop) << c.name << ": '?' repeats the last stop";
      rig.client().Close();
      rig.Finish();
    }
    // Read only after Finish(), when the server thread no longer runs the target.
    EXPECT_EQ(fresh.registers[static_cast<size_t>(Register::kEip)], c.pc_after) << c.name;
  }
}

TEST_F(GdbSession, StopsARunningTargetOnCtrlC) {
  // Keeps the target running, so that only the interrupt can stop it.
  target.loop = true;
  SessionRig rig(target);
  Client& client = rig.client();
  // Sent by hand: Command() would wait for the stop reply, which cannot come before the interrupt
  // is sent.
  client.Send(Frame("c"));
  EXPECT_EQ(client.Next().kind, Kind::kAck);
  // The interrupt is a bare byte, neither framed nor acknowledged. The stop it causes is reported
  // as signal 2 (SIGINT), where steps and breakpoints give 5 (SIGTRAP).
  client.Send("\x03");
  EXPECT_EQ(client.Next(), (ReaderEvent{Kind::kPacket, "T02"}));
  client.Send("+");
  EXPECT_EQ(client.Command("?"), "T02");
  client.Close();
  rig.Finish();
  // How often the target polls before the byte arrives depends on timing, so only a lower bound is
  // checked.
  EXPECT_GE(target.polls, 1);
  EXPECT_EQ(target.log, (std::vector<std::string>{"resume continue"}));
}

TEST_F(GdbSession, TakesAnInterruptSentTogetherWithTheContinue) {
  target.loop = true;
  SessionRig rig(target);
  Client& client = rig.client();
  // Both go out in one write, so the interrupt can be read along with the packet before the target
  // runs. It must be kept until then, not dropped as one that arrives while stopped.
  client.Send(Frame("c") + "\x03");
  EXPECT_EQ(client.Next().kind, Kind::kAck);
  EXPECT_EQ(client.Next(), (ReaderEvent{Kind::kPacket, "T02"}));
  client.Close();
  rig.Finish();
  EXPECT_EQ(target.polls, 1) << "the first poll sees the interrupt already read";
}

TEST_F(GdbSession, IgnoresAnInterruptWhileStopped) {
  SessionRig rig(target);
  rig.client().Send("\x03");
  // The next event has to be the '+' for this packet, so an answer to the stray interrupt would
  // fail the check. T05 shows that the last stop was not changed to T02 either.
  EXPECT_EQ(rig.client().Command("?"), "T05");
}

// The end must say what the session was doing at the time: between packets, inside one, or running
// the target. A reset also carries the system's error text, an orderly close does not.
TEST_F(GdbSession, EndsCleanlyWhenTheConnectionIsLost) {
  // What the debugger did before the end; each leaves nothing unread at
  // the debugger's end, so that its close is an orderly one.
  enum class Before { kCommand, kHalfPacket, kContinue };
  struct Case {
    const char* name;
    Before before;
    bool reset;
    std::string detail;
  };
  const Case cases[] = {
      {"closed between packets", Before::kCommand, false, "the debugger closed the connection"},
      {"reset between packets", Before::kCommand, true, "receiving from the debugger: Connection reset by peer"},
      {"closed in the middle of a packet", Before::kHalfPacket, false,
       "the debugger closed the connection in the middle of a packet"},
      {"closed while the target ran", Before::kContinue, false,
       "the debugger closed the connection while the target ran"},
      {"reset while the target ran", Before::kContinue, true,
       "receiving from the debugger: Connection reset by peer while the target ran"},
  };
  for (const Case& c : cases) {
    FakeTarget fresh;
    // Without the loop the target could exit by itself before the connection ends, and the session
    // would report that instead.
    fresh.loop = true;
    SessionRig rig(fresh);
    Client& client = rig.client();
    switch (c.before) {
      case Before::kCommand:
        EXPECT_EQ(client.Command("p8"), "00100000") << c.name;
        break;
      case Before::kHalfPacket:
        // Nothing is awaited here, because the server does not answer an unfinished packet.
        client.Send("$m1000,");
        break;
      case Before::kContinue:
        client.Send(Frame("c"));
        // The '+' comes before the target runs: the end comes while it runs.
        EXPECT_EQ(client.Next().kind, Kind::kAck) << c.name;
        break;
    }
    c.reset ? client.Reset() : client.Close();
    EXPECT_EQ(rig.Finish(), (SessionEnd{EndKind::kConnectionLost, c.detail})) << c.name;
    // Losing the connection asks nothing more of the target: the log holds the continue if there
    // was one, and is otherwise empty.
    EXPECT_EQ(fresh.log, c.before == Before::kContinue ? std::vector<std::string>{"resume continue"}
                                                      : std::vector<std::string>{})
        << c.name;
  }
}

// Two sessions, one after the other, on the same target. Each block destroys its rig, and so joins
// its thread, before the next begins.
TEST_F(GdbSession, EndsOnKillAndDetach) {
  {
    SessionRig rig(target);
    // Sent by hand because a kill is acknowledged but has no reply packet, which Command() would
    // wait for; a detach does get its "OK".
    rig.client().Send(Frame("k"));
    EXPECT_EQ(rig.client().Next().kind, Kind::kAck);
    EXPECT_TRUE(rig.client().ServerClosed());
    EXPECT_EQ(rig.Finish(), (SessionEnd{EndKind::kKilled, "the debugger killed the target"}));
  }
  {
    SessionRig rig(target);
    EXPECT_EQ(rig.client().Command("D"), "OK");
    EXPECT_TRUE(rig.client().ServerClosed());
    EXPECT_EQ(rig.Finish(), (SessionEnd{EndKind::kDetached, "the debugger detached"}));
  }
  // Covers both sessions: neither a kill nor a detach resumes or changes the target.
  EXPECT_THAT(target.log, IsEmpty());
}

TEST_F(GdbSession, RunsMonitorCommandsAndSendsTheirTextAsConsoleOutput) {
  // Longer than one packet holds: two output packets.
  const std::string long_text = std::string(kPacketSize, 'x') + "\n";
  target.monitor_reply = long_text;
  SessionRig rig(target);
  Client& client = rig.client();
  // Sent by hand because the answer is a series of packets: 'O' and the text in hex, as often as
  // needed, then a final "OK".
  client.Send(Frame("qRcmd," + ToHex(std::string_view("trace 5"))));
  EXPECT_EQ(client.Next().kind, Kind::kAck);
  std::string shown;
  for (;;) {
    const ReaderEvent event = client.Next();
    ASSERT_EQ(event.kind, Kind::kPacket);
    client.Send("+");
    // Has to be tested before the 'O' prefix, since "OK" starts with the same letter. The two
    // cannot be confused, as 'K' is no hex digit.
    if (event.payload == "OK") break;
    ASSERT_EQ(event.payload[0], 'O') << event.payload;
    // The limit is on the whole payload, the 'O' included, and each byte of text takes two hex
    // digits of it.
    EXPECT_LE(event.payload.size(), kPacketSize);
    const auto text = FromHex(std::string_view(event.payload).substr(1));
    ASSERT_TRUE(text.has_value());
    shown.append(text->begin(), text->end());
  }
  EXPECT_EQ(shown, long_text);
  EXPECT_EQ(client.Command("qRcmd,zz"), "E02") << "a command that is no hex";
  target.monitor_reply.clear();
  EXPECT_EQ(client.Command("qRcmd," + ToHex(std::string_view("quiet"))), "OK") << "no text, no output packet";
  client.Close();
  rig.Finish();
  // The command that was not hex is missing from the log, so it was turned down before reaching
  // the target.
  EXPECT_THAT(target.log, ElementsAre("monitor trace 5", "monitor quiet"));
}

// Built without SessionRig, which always serves with the long guard. Here the session runs on the
// test's own thread with a guard of 0 ms, so it gives up at its first wait.
TEST_F(GdbSession, GivesUpWhenTheDebuggerSaysNothingWithinTheGuard) {
  Listener listener = Listener::Open("127.0.0.1", 0);
  // Stays open and silent until Serve() returns; if it closed, the end would be kConnectionLost
  // rather than kIdle.
  Client client(listener.Port());
  auto connection = listener.Accept(kGuard);
  ASSERT_TRUE(connection.has_value());
  Session session(*connection, target, SessionOptions{std::chrono::milliseconds(0)});
  EXPECT_EQ(session.Serve().kind, EndKind::kIdle);
}

}  // namespace
}  // namespace sim::gdb::testing
