// The output files: the waveform parses as a Value Change Dump and its
// signals change at the virtual times of the trace; the timeline is valid
// trace-event JSON whose spans hold the accesses the trace places in them;
// the trace file has one JSON object per trace entry.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "controller_init/mailbox_commands.h"
#include "sim/pci.h"
#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/pei-sim/outputs/outputs.h"
#include "tools/pei-sim/outputs/report.h"

namespace peisim {
namespace {

// The Boot-On word, whichever it is: these tests place its write in the
// outputs, they do not check the protocol.
constexpr uint32_t kBootOnWord = MailboxCommandWord(MailboxCmdBootOn);
// Ten characters and the terminating zero fit in the 16 bytes. The eight upper-case digits must
// match how the trace file writes values, because the trace test compares the two as text.
std::string WordText(uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", word);
  return text;
}
const std::string kBootOnWordText = WordText(kBootOnWord);

// A small Value Change Dump reader: signal name (scope.name) -> changes.
struct Vcd {
  // Read as one word, such as 1ps; the reader takes the next word to be the closing $end.
  std::string timescale;
  std::map<std::string, std::vector<std::pair<uint64_t, std::string>>> signals;
};

// Reads the dump word by word in two phases: declarations up to $enddefinitions, which map each
// short id to a name, then value changes, each stamped with the latest # time. Signals are looked
// up by that name, never by id.
Vcd ReadVcd(const std::string& text) {
  Vcd vcd;
  std::map<std::string, std::string> names;  // id -> scope.name
  std::istringstream in(text);
  std::vector<std::string> scopes;
  std::string word;
  bool body = false;
  uint64_t time = 0;
  while (in >> word) {
    if (!body) {
      if (word == "$scope") {
        std::string kind, name, end;
        in >> kind >> name >> end;
        scopes.push_back(name);
      } else if (word == "$upscope") {
        in >> word;
        scopes.pop_back();
      } else if (word == "$var") {
        std::string type, width, id, name;
        in >> type >> width >> id >> name;
        // The name may be followed by a bit range such as [31:0]; everything up to $end is
        // skipped, so the range does not become part of the name.
        std::string rest;
        while (in >> rest && rest != "$end") {
        }
        // Only the innermost scope goes into the name, so an outer scope around pei would still
        // give pei.task.
        names[id] = scopes.back() + "." + name;
        // Indexing creates an empty list, so a signal that is declared but never changes is still
        // found by name.
        vcd.signals[names[id]];
      } else if (word == "$timescale") {
        in >> vcd.timescale;
        in >> word;
      } else if (word == "$enddefinitions") {
        in >> word;
        body = true;
      } else if (word[0] == '$') {
        // Skips a section the reader has no use for. The second condition ends the loop if the
        // text runs out before $end.
        while (word != "$end" && in >> word) {
        }
      }
      continue;
    }
    // Only the markers are dropped. The values between them are recorded like other changes, at
    // the current time, which is 0 until a # word is read.
    if (word == "$dumpvars" || word == "$end") continue;
    if (word[0] == '#') {
      time = std::stoull(word.substr(1));
    } else if (word[0] == 'b') {
      // A vector change is two words, the value and then the id: "b101 !" stores 101 for the id !.
      std::string id;
      in >> id;
      // The check does not stop the reader. The lookup below then enters the id with an empty
      // name, so an undeclared id is reported once and not for every change.
      EXPECT_TRUE(names.count(id)) << "undeclared id " << id;
      vcd.signals[names[id]].push_back({time, word.substr(1)});
    } else {
      // A scalar change is one word with the value in front: "1!" sets the id ! to 1.
      const std::string id = word.substr(1);
      EXPECT_TRUE(names.count(id)) << "undeclared id " << id;
      vcd.signals[names[id]].push_back({time, word.substr(0, 1)});
    }
  }
  return vcd;
}

// Leading zeros are dropped to match the dump's vector values: 5 gives 101, and 0 gives a single
// 0.
std::string Bits(uint32_t v) {
  std::string bits;
  for (int b = 31; b >= 0; --b) bits += ((v >> b) & 1) ? '1' : '0';
  const size_t first = bits.find('1');
  return first == std::string::npos ? "0" : bits.substr(first);
}

// Changes of a signal after time 0, consecutive equal values dropped.
std::vector<std::pair<uint64_t, std::string>> Transitions(std::vector<std::pair<uint64_t, std::string>> in,
                                                          const std::string& initial) {
  std::vector<std::pair<uint64_t, std::string>> out;
  std::string last = initial;
  // With initial 0, the changes (0, 0), (5, 1), (7, 1), (9, 0) become (5, 1), (9, 0): the value at
  // time 0 only sets the starting point, and the repeat at 7 is dropped. Both sides of a
  // comparison go through this, so a writer may repeat values or leave repeats out.
  for (const auto& [t, v] : in) {
    if (t == 0) {
      last = v;
      continue;
    }
    if (v != last) out.push_back({t, v});
    last = v;
  }
  return out;
}

class OutputsTest : public ::testing::Test {
 protected:
  void SetUp() override { run_ = Boot(Example("both-controllers")); }
  std::unique_ptr<BootRun> run_;
};

TEST_F(OutputsTest, WaveformSignalsChangeWhereTheTraceSays) {
  std::ostringstream out;
  WriteVcd(BootResult::Of(*run_), out);
  const Vcd vcd = ReadVcd(out.str());
  EXPECT_EQ(vcd.timescale, "1ps");
  for (const char* name : {"pei.interrupts_enabled", "pei.task", "pei.stall", "controller0.bus_window",
                           "controller0.mailbox_command", "controller0.done", "controller1.bus_window",
                           "gpio.pad_0301000A", "gpio.pad_0302000C"}) {
    EXPECT_TRUE(vcd.signals.count(name)) << name;
  }
  // From the trace alone: the mailbox command register and the bus window
  // of controller 0 (root port 00:1C.4), and its toggle pad's dword.
  const uint32_t busNumbers = sim::PciAddress(0, 28, 4, 0x18);
  const uint32_t command = sim::PciAddress(0xF0, 0, 0, 0x54C);
  const uint32_t padConfig = 0xFD6E0000 + 0x0790 + 16 * 10;  // group 1 of port 0x6E, pad 10
  std::vector<std::pair<uint64_t, std::string>> window, commands, pad;
  bool open = false;
  for (const sim::Access& a : run_->machine().trace().Entries()) {
    if (a.kind != sim::AccessKind::MemWrite) continue;
    if (a.address == busNumbers) {
      open = a.value == 0x00F0F000;
      window.push_back({a.firstPs, open ? "1" : "0"});
    }
    if (a.address == command && open) commands.push_back({a.firstPs, Bits(static_cast<uint32_t>(a.value))});
    if (a.address == padConfig) pad.push_back({a.firstPs, (a.value & 1) ? "1" : "0"});
  }
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(Transitions(vcd.signals.at("controller0.bus_window"), "0"), Transitions(window, "0"));
  EXPECT_EQ(Transitions(vcd.signals.at("controller0.mailbox_command"), "0"), Transitions(commands, "0"));
  EXPECT_EQ(Transitions(vcd.signals.at("gpio.pad_0301000A"), "x"), Transitions(pad, "x"));
  // The running task: Send_Boot_On_Mailbox (row 5) while its first command is written.
  const auto& task = vcd.signals.at("pei.task");
  std::string running = "0";
  for (const auto& [t, v] : task) {
    if (t <= commands.front().first) running = v;
  }
  EXPECT_EQ(running, Bits(5));
}

TEST_F(OutputsTest, InterruptFlagFollowsTheCmosRead) {
  auto run = Boot(Example("s3-resume"));
  std::ostringstream out;
  WriteVcd(BootResult::Of(*run), out);
  const Vcd vcd = ReadVcd(out.str());
  std::vector<std::pair<uint64_t, std::string>> expected;
  for (const sim::Access& a : run->machine().trace().Entries()) {
    if (a.kind == sim::AccessKind::IrqOff) expected.push_back({a.firstPs, "0"});
    if (a.kind == sim::AccessKind::IrqOn) expected.push_back({a.firstPs, "1"});
  }
  ASSERT_EQ(expected.size(), 2u) << "one CMOS read: off, then on again";
  EXPECT_EQ(Transitions(vcd.signals.at("pei.interrupts_enabled"), "1"), expected);
}

TEST_F(OutputsTest, TimelineIsTraceEventJsonWhoseSpansHoldTheirAccesses) {
  std::ostringstream out;
  WriteTimeline(BootResult::Of(*run_), out);
  const nlohmann::json doc = nlohmann::json::parse(out.str());
  ASSERT_TRUE(doc.contains("traceEvents"));
  std::map<std::string, std::pair<double, double>> tasks;
  std::vector<std::pair<double, double>> mailboxes;
  for (const auto& e : doc["traceEvents"]) {
    ASSERT_TRUE(e.contains("ph"));
    if (e["ph"] != "X") continue;
    ASSERT_TRUE(e["ts"].is_number() && e["dur"].is_number() && e["dur"].get<double>() >= 0);
    if (e["cat"] == "task") tasks[e["name"]] = {e["ts"], e["dur"]};
    if (e["cat"] == "mailbox") mailboxes.push_back({e["ts"], e["dur"]});
  }
  EXPECT_EQ(tasks.size(), 6u);
  ASSERT_EQ(mailboxes.size(), 4u) << "Boot-On and USB-On for each of two controllers";
  // Every command word the trace shows lies inside one mailbox span, and
  // inside the span of the task that sent it.
  const uint32_t command = sim::PciAddress(0xF0, 0, 0, 0x54C);
  size_t inside = 0;
  for (const sim::Access& a : run_->machine().trace().Entries()) {
    if (a.kind != sim::AccessKind::MemWrite || a.address != command || a.value == 0) continue;
    const double us = a.firstPs / 1e6;
    for (const auto& [ts, dur] : mailboxes) inside += us >= ts && us <= ts + dur;
    const auto& [taskTs, taskDur] = tasks.at(a.value == kBootOnWord ? "Send_Boot_On_Mailbox" : "Send_USB_On_Mailbox");
    EXPECT_GE(us, taskTs);
    EXPECT_LE(us, taskTs + taskDur);
  }
  EXPECT_EQ(inside, 4u);
}

TEST_F(OutputsTest, TraceFileHasAHeaderThenOneObjectPerTraceEntry) {
  std::ostringstream out;
  WriteTraceJson(BootResult::Of(*run_), out);
  std::istringstream in(out.str());
  std::string first;
  ASSERT_TRUE(std::getline(in, first));
  const nlohmann::json header = nlohmann::json::parse(first);
  EXPECT_EQ(header["engine"], "native");
  EXPECT_EQ(header["module_data"], "stick");
  EXPECT_FALSE(header.contains("kind"));
  size_t lines = 0;
  bool sawBootOn = false;
  for (std::string line; std::getline(in, line); ++lines) {
    const nlohmann::json j = nlohmann::json::parse(line);
    ASSERT_TRUE(j.contains("kind") && j.contains("first_ps") && j.contains("count"));
    if (j.value("address", "") == "0xEF00054C" && j["value"] == kBootOnWordText) {
      sawBootOn = true;
      EXPECT_EQ(j["task"], "Send_Boot_On_Mailbox");
    }
    if (j["device"] == true) {
      EXPECT_EQ(j["claimed"], true) << line;
    }
  }
  EXPECT_EQ(lines, run_->machine().trace().Entries().size());
  EXPECT_TRUE(sawBootOn);
}

}  // namespace
// A name and description beyond ASCII: the report shows them as written and
// wraps by characters; the VCD header stays ASCII, with the rest escaped.
TEST(OutputsText, ReportWrapsByCharactersAndVcdHeaderStaysAscii) {
  // 39 characters of two bytes each, a space, then 39 more: 79 characters.
  std::string word;
  for (int i = 0; i < 39; ++i) word += "\xC3\xA9";
  const auto run = Boot(Example("both-controllers", {"name=m\xC3\xA8re $end \\", "description=" + word + " " + word}));
  const std::string report = Report(BootResult::Of(*run), ReportStyle{false, 80});
  EXPECT_NE(report.find("\n" + word + " " + word + "\n"), std::string::npos) << report;
  std::ostringstream vcd;
  WriteVcd(BootResult::Of(*run), vcd);
  EXPECT_NE(vcd.str().find("  scenario m\\u00E8re \\u0024end \\\\; task codes:"), std::string::npos) << vcd.str();
  for (char c : vcd.str()) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

}  // namespace peisim
