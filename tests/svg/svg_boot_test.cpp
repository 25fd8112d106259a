// The boot pictures of the example scenarios: the lanes each boot gets,
// the waits named with their durations, the axis broken where the report's
// virtual times say one wait dwarfs the walk, the findings marked where
// they happened, the same bytes on every run, and text that stays well
// formed whatever a scenario holds. (Well-formedness by xmllint, rendering
// and the task spans against the trace are checked by check_picture.py.)
#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/boot/engine_choice.h"
#include "tests/pei_sim/pei_sim_fixture.h"
#include "tests/svg/layout_check.h"
#include "tools/pei-sim/outputs/svg/svg.h"

namespace peisim {
namespace {

std::string Picture(const Scenario& s) {
  auto run = Boot(s);
  std::ostringstream out;
  WriteBootSvg(BootResult::Of(*run), out);
  return out.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& i : items) text += (text.empty() ? "" : " ") + i;
  return text;
}

TEST(SvgBoot, LanesBreaksAndFindingsOfEachExample) {
  struct Case {
    const char* scenario;
    const char* ran;  // task rows with a span
    const char* notRun;  // rows the boot mode selects that the walk never reached
    const char* controllers;
    const char* pads;
    size_t breaks;
    const char* findings;  // kinds of the markers, in time order
  };
  const Case cases[] = {
      {"normal-boot", "1 2 3 4 5 6", "", "0", "0x0301000A 0x0301000B", 0, ""},
      {"s3-resume", "1 2 3 4 7", "", "0", "0x0301000B", 0, ""},
      {"s4-resume", "1 2 3 4 6 7", "", "0", "0x0301000A 0x0301000B", 0, ""},
      {"both-controllers", "1 2 3 4 5 6", "", "0 1", "0x0301000A 0x0301000B 0x0302000C 0x0302000D", 0, ""},
      // 2 x 5 s of polls beside 1.2 us of register tasks.
      {"controller-never-done", "1 2 3 4 5 6", "", "0", "", 2, "mailbox-timeout mailbox-timeout"},
      // The presence wait, the handshake and the after-command wait (41 ms, 500 ms, 4 s).
      {"controller-answers-late", "1 2 3 4 7", "", "0", "", 3, ""},
      // The 11 ms pulse beside 2.7 us of everything else.
      {"controller-absent", "1 2 3 4 5 6", "", "0", "0x0301000A", 1, "mailbox-no-answer mailbox-no-answer"},
      {"policy-ppi-missing", "1", "2 3 4 5 6", "", "", 0, "task-error ppi-not-found"},
      {"invalid-root-port", "1 2 3 4", "5 6", "0", "", 0, "task-error"},
      {"pad-not-host-owned", "1 2 3 4 5 6", "", "0", "0x0301000B", 2, "pad-not-driven"},
      {"allocation-fails", "", "1 2 3 4 5 6", "", "", 0, "service-error ppi-not-found"},
  };
  for (const Case& c : cases) {
    const std::string svg = Picture(Example(c.scenario));
    EXPECT_EQ(Joined(All(svg, "class=\"lane-task\" data-row=\"(\\d+)\" data-name=\"[^\"]*\" data-ran=\"1\"")), c.ran)
        << c.scenario;
    EXPECT_EQ(Joined(All(svg, "class=\"lane-task\" data-row=\"(\\d+)\" data-name=\"[^\"]*\" data-ran=\"0\"")), c.notRun)
        << c.scenario;
    EXPECT_EQ(Joined(All(svg, "class=\"lane-controller\" data-controller=\"(\\d)\"")), c.controllers) << c.scenario;
    EXPECT_EQ(Joined(All(svg, "class=\"lane-pad\" data-pad=\"(0x[0-9A-F]+)\"")), c.pads) << c.scenario;
    EXPECT_EQ(All(svg, "data-breaks=\"(\\d+)\""), std::vector<std::string>{std::to_string(c.breaks)}) << c.scenario;
    EXPECT_EQ(Joined(All(svg, "class=\"finding\" data-kind=\"([a-z-]+)\"")), c.findings) << c.scenario;
  }
}

// The commands as the picture labels them, with the words the protocol
// defines, and how long a controller that never reports done holds up
// Boot-On (its polls of 100 ms and the accesses' own time), written out once.
const std::string kBootOn = "Boot-On (0x31)";
const std::string kUsbOn = "USB-On (0x33)";
const std::string kBootOnTimeoutPolls = "50 polls";
const std::string kBootOnTimeoutTime = "5.003 s";

TEST(SvgBoot, WaitsAreNamedWithTheirDurations) {
  struct Case {
    const char* scenario;
    std::vector<std::string> labels;  // as the report's virtual times give them
  };
  const Case cases[] = {
      {"normal-boot",
       {">pulse 10.004 ms<", ">forced-power delay 20.016 ms<", ">Boot-On: 3 polls, 200.074 ms<",
        ">USB-On: 3 polls, 200.074 ms<", ">" + kBootOn + ": done, 3 polls<", ">" + kUsbOn + ": done, 3 polls<"}},
      {"controller-never-done",
       {">Boot-On: " + kBootOnTimeoutPolls + ", " + kBootOnTimeoutTime + "<",
        ">" + kBootOn + ": timed out, " + kBootOnTimeoutPolls + "<", ">" + kBootOnTimeoutTime + "<", ">5.002 s<"}},
      {"controller-answers-late", {">presence wait 41.050 ms<", ">after-command wait 4.001 s<", ">Sx-Exit (0x9): done, 6 polls<"}},
      {"controller-absent", {">" + kBootOn + ": no answer<"}},
      {"s4-resume", {">Sx-Exit-S4 (0x109): done, 2 polls<"}},
  };
  for (const Case& c : cases) {
    const std::string svg = Picture(Example(c.scenario));
    for (const std::string& label : c.labels) EXPECT_NE(svg.find(label), std::string::npos) << c.scenario << ": " << label;
  }
}

TEST(SvgBoot, FindingsAreMarkedWhenTheyHappenedAndListed) {
  // Both handshakes time out: each marked where its command was written.
  const Scenario never = Example("controller-never-done");
  auto run = Boot(never);
  std::ostringstream out;
  WriteBootSvg(BootResult::Of(*run), out);
  const std::string svg = out.str();
  std::vector<std::string> starts;
  for (const Exchange& x : run->analysis().exchanges) starts.push_back(std::to_string(x.startPs));
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(All(svg, "class=\"finding\" data-kind=\"mailbox-timeout\" data-ps=\"(\\d+)\""), starts);
  // Listed in the report's words.
  EXPECT_NE(svg.find(">mailbox-timeout: controller 0: Boot-On (0x00000031) not done after 50 poll(s), " +
                     kBootOnTimeoutTime + ", in Send_Boot_On_Mailbox<"),
            std::string::npos);
  EXPECT_NE(svg.find(">mailbox-timeout: controller 0: USB-On (0x00000033) not done after 50 poll(s), 5.002 s, in "
                     "Send_USB_On_Mailbox<"),
            std::string::npos);
  // An end-of-PEI check with no one moment is listed, not marked; the
  // refused sideband messages are marked once, folded as in the report.
  const std::string absent = Picture(Example("sideband-bridge-absent"));
  EXPECT_EQ(All(absent, "class=\"finding\" data-kind=\"([a-z-]+)\""), std::vector<std::string>{"sideband-error"});
  EXPECT_NE(absent.find(">pad-write-lost: pad 0x0301000B: written 1 last but at 0 at end of PEI"), std::string::npos);
  EXPECT_NE(absent.find(">end of PEI<"), std::string::npos);
  // None found: said so.
  EXPECT_NE(Picture(Example("normal-boot")).find(">Findings: none<"), std::string::npos);
}

// A finding's line longer than the list's width wraps onto lines of its
// own: read back, the list holds the report's whole line, never an ellipsis.
TEST(SvgBoot, LongFindingLinesWrapWhole) {
  auto run = Boot(Example("policy-ppi-missing"));
  const BootResult result = BootResult::Of(*run);
  std::ostringstream out;
  WriteBootSvg(result, out);
  const std::string svg = out.str();
  std::vector<std::string> listed;
  const std::regex item("<g class=\"finding-line\"[^>]*>(.*?)</g>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), item); it != std::sregex_iterator(); ++it) {
    const std::string body = (*it)[1].str();
    std::vector<std::string> texts = All(body, "<text[^>]*>([^<]*)</text>");
    ASSERT_GE(texts.size(), 3u);  // number, time, then the line in one or more pieces
    std::string line;
    for (size_t i = 2; i < texts.size(); ++i) line += (i > 2 ? " " : "") + texts[i];
    listed.push_back(line);
    EXPECT_GT(texts.size(), line.size() > 150 ? 3u : 2u) << line;
  }
  std::vector<std::string> expected;
  for (const Finding& f : result.findings()) expected.push_back(f.Line());
  std::sort(expected.begin(), expected.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(svg.find("\u2026"), std::string::npos);
}

TEST(SvgBoot, EverySpanIsAFewPixelsWideAndInsideThePicture) {
  for (const char* name : {"normal-boot", "controller-never-done", "controller-absent", "pad-not-host-owned",
                           "both-controllers", "policy-ppi-missing"}) {
    const std::string svg = Picture(Example(name));
    const std::regex rect("<rect class=\"(task|wait|cal|call|win|done|timeout|noanswer)\" x=\"([-0-9.]+)\" y=\"[-0-9.]+\" "
                          "width=\"([-0-9.]+)\"");
    size_t spans = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect); it != std::sregex_iterator(); ++it) {
      const double x = std::stod((*it)[2].str());
      const double width = std::stod((*it)[3].str());
      ++spans;
      EXPECT_GE(width, 2.95) << name << ": " << (*it)[0].str();
      EXPECT_GE(x, 0) << name;
      EXPECT_LE(x + width, 1200) << name;
    }
    EXPECT_GT(spans, 10u) << name;
  }
}

TEST(SvgBoot, SameScenarioSameBytes) {
  for (const char* name : {"normal-boot", "controller-answers-late", "pad-not-host-owned"}) {
    const std::string first = Picture(Example(name));
    EXPECT_EQ(first, Picture(Example(name))) << name;
    // Nothing of the host: none of the pointers the report shows (the
    // console callback's code at 0x08..., the HOB arena at 0x60...).
    EXPECT_EQ(first.find("0x08"), std::string::npos) << name;
    EXPECT_EQ(first.find("0x60"), std::string::npos) << name;
  }
}

TEST(SvgBoot, TheShippedImagesDrawTheSamePicture) {
  // The engines agree on the trace and its virtual times (pei-sim
  // compare), so the pictures differ in the engine's name alone.
  boot::RequireEngine(sim::Engine::Image);
  for (const char* name : {"normal-boot", "controller-answers-late", "pad-not-host-owned"}) {
    EngineOptions image;
    image.engine = sim::Engine::Image;
    BootRun run(Example(name), image);
    run.Run();
    std::ostringstream out;
    WriteBootSvg(BootResult::Of(run), out);
    std::string native = Picture(Example(name));
    const std::string word = ", engine native, ";
    ASSERT_NE(native.find(word), std::string::npos) << name;
    native.replace(native.find(word), word.size(), ", engine image, ");
    EXPECT_EQ(out.str(), native) << name;
  }
}

TEST(SvgBoot, ScenarioTextStaysWellFormed) {
  Scenario s = Example("normal-boot");
  s.name = "x<y>&\"'";
  s.description = std::string("bad \x01 byte \xFF end, and a long tail ") + std::string(400, 'z');
  const std::string svg = Picture(s);
  EXPECT_NE(svg.find("<title>pei-sim: x&lt;y&gt;&amp;&quot;&apos;</title>"), std::string::npos);
  EXPECT_NE(svg.find(">bad ? byte ? end, and a long tail zzz"), std::string::npos);
  EXPECT_EQ(svg.find('\x01'), std::string::npos);
  EXPECT_EQ(svg.find('\xFF'), std::string::npos);
  EXPECT_EQ(svg.find(std::string(200, 'z')), std::string::npos) << "the description is cut to one line";
  EXPECT_EQ(svg.find("x<y"), std::string::npos);
}

TEST(SvgSweep, LinesShareOneOutcomeWithTheTasksThatRan) {
  // Four boots of one boot mode that differ only in the CMOS flags and
  // agree: one line; a fifth with another outcome: a line of its own.
  std::vector<SweepRow> rows;
  for (uint8_t cmos = 0; cmos < 4; ++cmos) {
    rows.push_back(SweepRow{0x00, 1, 1, 0, cmos, {"Boot-On USB-On", ""}, 431'172'000'000ull, {1, 2, 3, 4, 5, 6}});
  }
  rows.push_back(SweepRow{0x11, 0, 0, 0, 1, {"Sx-Exit?", ""}, 5'021'000'000'000ull, {1, 2, 3, 4, 7}});
  std::ostringstream out;
  WriteSweepSvg("grid <test>", rows, out);
  const std::string svg = out.str();
  EXPECT_EQ(All(svg, "class=\"row\" data-boot-mode=\"(0x[0-9A-F]+)\""), (std::vector<std::string>{"0x00", "0x11"}));
  EXPECT_EQ(All(svg, "data-tasks=\"([0-9 ]*)\""), (std::vector<std::string>{"1 2 3 4 5 6", "1 2 3 4 7"}));
  EXPECT_EQ(Count(svg, "<rect class=\"ran\""), 11u);
  EXPECT_EQ(Count(svg, "<rect class=\"idle\""), 3u);
  EXPECT_NE(svg.find(">Sx-Exit?<"), std::string::npos);
  EXPECT_NE(svg.find(">431.2 ms<"), std::string::npos);
  EXPECT_NE(svg.find(">5021.0 ms<"), std::string::npos);
  EXPECT_NE(svg.find("pei-sim sweep: grid &lt;test&gt;"), std::string::npos);
  // The CMOS column of the merged line stands for every value.
  EXPECT_EQ(Count(svg, ">*<"), 1u);
  EXPECT_NE(svg.find(">normal (0x00)<"), std::string::npos);
}

}  // namespace
}  // namespace peisim
