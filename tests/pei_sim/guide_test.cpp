// The documentation cannot drift from the code: its generated blocks equal
// what the code generates now (the sweep table: test_pei_sim_sweep; the
// images' blocks: the ctest test docs_images), every figure in the guide's
// prose is one of the modules' constants or a listed specification fact,
// the Setup table is checked by booting with each listed byte set, and the
// series, pool and HOB tables by booting.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include "chipset/chipset_series.h"
#include "chipset/gpio_pad.h"
#include "controller_init/chipset_series_facts.h"
#include "controller_init/config.h"
#include "controller_init/mailbox.h"
#include "controller_init/policy_block.h"
#include "controller_init/root_port.h"
#include "controller_init/setup_layout.h"
#include "controller_init/tasks.h"
#include "controller_init/timing_register.h"
#include "platform/cmos.h"
#include "platform/time_base.h"
#include "status_router/bounded_string.h"
#include "status_router/debug_record.h"
#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/docs/guide_tables.h"
#include "tools/pe_check/pe_image.h"
#include "tools/pei-sim/cli.h"
#include "tools/pei-sim/outputs/outputs.h"

namespace peisim {
namespace {

const std::string kGuide = "docs/integration-guide.md";

std::string Guide() { return ReadText(SourcePath(kGuide)); }

std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
  const size_t a = text.find(begin);
  if (a == std::string::npos) return "<" + begin + " missing>";
  const size_t from = a + begin.size();
  const size_t b = text.find(end, from);
  if (b == std::string::npos) return "<" + end + " missing>";
  return text.substr(from, b - from);
}

std::string Hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*" PRIX32, digits, v);
  return text;
}

TEST(Guide, GeneratedBlocksMatchTheCode) {
  for (const pei_docs::DocBlock& b : pei_docs::DocBlocks(false)) {
    const std::string doc = ReadText(SourcePath(b.file));
    EXPECT_EQ(Between(doc, "<!-- BEGIN GENERATED: " + b.name + " -->\n", "<!-- END GENERATED: " + b.name + " -->"),
              b.text)
        << b.file << " is out of date in block '" << b.name << "': scripts/update-docs.sh rewrites it";
  }
}

// The VCD's time unit, as the guide names it ("1 ps").
std::string VcdTimeUnit() {
  const ParseResult board = DefaultScenario();
  auto run = Boot(board.value());
  std::ostringstream vcd;
  WriteVcd(BootResult::Of(*run), vcd);
  std::smatch m;
  const std::string text = vcd.str();
  if (!std::regex_search(text, m, std::regex(R"(\$timescale\s+(\d+)\s*(\w+)\s+\$end)"))) return "<no timescale>";
  return m[1].str() + " " + m[2].str();
}

// A phrase of the guide's prose that states a figure, written here from
// the constant the figure comes from: the guide must hold the phrase.
struct Fact {
  std::string phrase;
  const char* source;
};

std::vector<Fact> ProseFacts() {
  const auto n = [](auto v) { return std::to_string(v); };
  const std::string pulseMs = n(kTogglePulseUs / 1000);
  return {
      // Section 1: the image format the checker holds the images to.
      {"machine " + Hex(pe_check::kMachineI386, 4), "pe_check: kMachineI386"},
      {"subsystem " + n(pe_check::kSubsystemEfiBootServiceDriver), "pe_check: kSubsystemEfiBootServiceDriver"},
      // Section 2: the debug-record conversion.
      {"need more than\n" + n(kDebugArgumentsSize) + " bytes", "kDebugArgumentsSize"},
      {"format longer than " + n(kFormatStringMaxLength) + " characters is cut to " + n(kFormatStringMaxLength),
       "kFormatStringMaxLength"},
      // Section 3.3: the record and what a board writes into it.
      {"the " + n(sizeof(DKelConfig)) + "-byte\n`DKelConfig` record", "sizeof(DKelConfig)"},
      {"chipset root ports 1 to " + n(kChipsetRootPortCount) + ", 1\nto " + n(kChipsetRootPortCountSeries2) +
           " on series-2 chipsets; processor root ports 1 to " + n(kProcessorRootPortCount),
       "kChipsetRootPortCount, kChipsetRootPortCountSeries2, kProcessorRootPortCount"},
      {"GPIO pads are " + n(sizeof(GpioPad) * 8) + "-bit identifiers", "sizeof(GpioPad)"},
      {"bits " + n(kGpioPadSeriesShift + 7) + "-" + n(kGpioPadSeriesShift) + " the series id",
       "kGpioPadSeriesShift"},
      {"bits " + n(kGpioPadGroupShift + 7) + "-" + n(kGpioPadGroupShift) + " the group index, bits\n" +
           n(kGpioPadGroupShift - 1) + "-0 the pad number",
       "kGpioPadGroupShift, kGpioPadNumberMask"},
      {"(" + n(kGpioSeriesIdTable1) + " on series-1\nand unrecognised chipsets, " + n(kGpioSeriesIdTable2) +
           " on series 2)",
       "kGpioSeriesIdTable1, kGpioSeriesIdTable2"},
      // Section 3.4: "Setup".
      {"The module reads at most " + n(kSetupReadSize) + " bytes", "kSetupReadSize"},
      {"when byte " + n(kSetupRootPortOverride) + " is non-zero and byte " + n(kSetupRootPortSelector) +
           " + i is " + n(kSelectorProcessorRootPort),
       "kSetupRootPortOverride, kSetupRootPortSelector, kSelectorProcessorRootPort"},
      // Section 3.8: the time base.
      {"I/O port " + Hex(kPmTimerPort, 4) + " (about 1 ms)", "kPmTimerPort"},
      {"(" + n(sizeof(TscFrequencyHob)) + " bytes; the frequency in ticks per\nsecond at offset " +
           n(offsetof(TscFrequencyHob, TicksPerSecond)) + ")",
       "sizeof(TscFrequencyHob)"},
      // Section 4: the tasks.
      {"pulses `TogglePad` high for " + pulseMs + " ms", "kTogglePulseUs"},
      {"chipset timing register at " + Hex(kTimingRegister, 8), "kTimingRegister"},
      {"lends bus " + Hex(kControllerBus, 2) + " to the root port", "kControllerBus"},
      {"waits up to " + n((kPresenceWaitBudget * kPresenceWaitStallUs) / 1000000) + " s (shared by both controllers)",
       "kPresenceWaitBudget, kPresenceWaitStallUs"},
      // Section 5.
      {"a poll interval is " + n(kMailboxPollIntervalUs / 1000) + " ms", "kMailboxPollIntervalUs"},
      // Section 7: the waveform.
      {"time unit " + VcdTimeUnit(), "the VCD writer's timescale"},
      {"pulsed " + pulseMs + " ms at end of PEI", "kTogglePulseUs"},
      // Section 8.
      {"leave bus " + Hex(kControllerBus, 2) + " to them", "kControllerBus"},
      {"Bus " + Hex(kControllerBus, 2) + " must not be assigned", "kControllerBus"},
      {"forward bus " + Hex(kControllerBus, 2) + " at once", "kControllerBus"},
      {"must decode it (the whole window\nof 256 buses is assumed)", "the 8-bit bus number of kPciExpressBusShift"},
  };
}

// Phrases whose figures are facts of the PI, PE or PCI specifications or of
// the language, not of this code: listed so that every other figure must
// come from a fact above.
const char* const kSpecificationFigures[] = {
    "32-bit x86", "IA-32", "PE32", "0x06", "FFS2", "UTF-16", "section 2", "section 4", "section 6",
    "section 8", "(section 8.4)", "64-bit", "VGA 16-bit Decode", "C99", "16-byte",
};

TEST(Guide, EveryProseFigureIsAModuleConstant) {
  const std::string guide = Guide();
  // Section 3.3's prose names the root-port limit and the pad series id of
  // series 1 and series 2 (the facts below); a further series in the
  // description needs its own words there as well as its generated row.
  ASSERT_EQ(std::size(kChipsetSeriesFacts), 2u) << "name the new series in section 3.3 and in the facts below";
  // Where the figures of the prose lie that a fact or a specification
  // phrase accounts for.
  std::vector<bool> covered(guide.size(), false);
  auto cover = [&](const std::string& phrase) {
    size_t found = 0;
    for (size_t at = guide.find(phrase); at != std::string::npos; at = guide.find(phrase, at + 1), ++found) {
      std::fill(covered.begin() + at, covered.begin() + at + phrase.size(), true);
    }
    return found;
  };
  for (const Fact& f : ProseFacts()) {
    EXPECT_GT(cover(f.phrase), 0u) << kGuide << " no longer says \"" << f.phrase << "\" (from " << f.source
                                   << "): say it again, or change this fact with the prose";
  }
  for (const char* phrase : kSpecificationFigures) cover(phrase);
  // Generated and checked blocks are compared whole; section 6 records how
  // points were settled and is worded freely; headings number sections.
  for (const std::regex& block : {std::regex(R"(<!-- BEGIN (GENERATED|CHECKED): ([\w.-]+) -->[\s\S]*?<!-- END \1: \2 -->)"),
                                 std::regex(R"(## 6\. [\s\S]*?(?=\n## 7\.))"), std::regex(R"(\n#+ [^\n]*)")}) {
    for (std::sregex_iterator it(guide.begin(), guide.end(), block), end; it != end; ++it) {
      std::fill(covered.begin() + it->position(), covered.begin() + it->position() + it->length(), true);
    }
  }
  // A figure: a hexadecimal number, or a decimal one of two digits or more
  // or with a fraction. Single digits name fields and modes.
  const std::regex figure(R"(\b(0x[0-9A-Fa-f]+|\d+\.\d+|\d{2,})\b)");
  for (std::sregex_iterator it(guide.begin(), guide.end(), figure), end; it != end; ++it) {
    if (covered[it->position()]) continue;
    const size_t line = std::count(guide.begin(), guide.begin() + it->position(), '\n') + 1;
    ADD_FAILURE() << kGuide << ":" << line << ": the figure " << it->str()
                  << " is checked against nothing: put it in a generated block, or add a fact for it to "
                     "ProseFacts() in tests/pei_sim/guide_test.cpp";
  }
}

TEST(Guide, EverySetupByteItListsReachesItsRecordField) {
  // Rows of the checked table: | Setup offset | width | field | record offset |
  const std::string table = Between(Guide(), "<!-- BEGIN CHECKED: setup-bytes -->\n", "<!-- END CHECKED: setup-bytes -->");
  const std::regex row(R"(\| (\d+) \| (\d) \| `(\w+(?:\[\d\]\.\w+)?)` \| (\d+) \|)");
  size_t rows = 0;
  for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it) {
    ++rows;
    const unsigned offset = std::stoul((*it)[1]);
    const unsigned width = std::stoul((*it)[2]);
    const unsigned recordOffset = std::stoul((*it)[4]);
    // Each byte of the field gets a distinct value; controller 0 stays
    // enabled so that the mapping runs on a real board.
    std::vector<std::string> sets = {"setup.controller-enabled=[1, 0]"};
    std::string bytes = "setup.bytes." + std::to_string(offset) + "=[";
    for (unsigned i = 0; i < width; ++i) bytes += (i ? ", " : "") + std::to_string(0x41 + i);
    sets.push_back(bytes + "]");
    auto run = Boot(Example("normal-boot", sets));
    const auto* record = reinterpret_cast<const uint8_t*>(run->boot().Record());
    ASSERT_NE(record, nullptr);
    for (unsigned i = 0; i < width; ++i) {
      EXPECT_EQ(record[recordOffset + i], 0x41 + i) << (*it)[3] << ": Setup byte " << offset + i;
    }
  }
  EXPECT_EQ(rows, 7u);
}

// The series table's device-ID ranges, booted at their ends and just past
// them: the module's own series cache says which series it found.
TEST(Guide, TheSeriesOfEachListedDeviceIdIsTheModulesOwn) {
  const std::string table = Between(Guide(), "<!-- BEGIN GENERATED: chipset-series -->\n",
                                    "<!-- END GENERATED: chipset-series -->");
  const std::regex range(R"(0x([0-9A-F]{4})-0x([0-9A-F]{4}))");
  struct Probe {
    uint16_t deviceId;
    ChipsetSeries series;
  };
  std::vector<Probe> probes;
  // Which series a row's ranges belong to: the first figure after them.
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    const std::regex rowSeries(R"(\| ([^|]*) \| (\d) \|)");
    if (!std::regex_search(line, m, rowSeries)) continue;
    const std::string ranges = m[1];
    const auto series = static_cast<ChipsetSeries>(std::stoul(m[2]));
    for (std::sregex_iterator it(ranges.begin(), ranges.end(), range), end; it != end; ++it) {
      const auto first = static_cast<uint16_t>(std::stoul((*it)[1], nullptr, 16));
      const auto last = static_cast<uint16_t>(std::stoul((*it)[2], nullptr, 16));
      probes.push_back({first, series});
      probes.push_back({last, series});
      // Just outside the range: another family, not listed for this series.
      probes.push_back({static_cast<uint16_t>(first - 1), kChipsetSeriesUnknown});
      probes.push_back({static_cast<uint16_t>(last + 1), kChipsetSeriesUnknown});
    }
  }
  size_t families = 0;
  for (const ChipsetSeriesFacts& f : kChipsetSeriesFacts) families += std::size(f.LpcFamilies);
  ASSERT_EQ(probes.size(), 4 * families) << "every family of every series is listed, each as one range";
  for (const Probe& p : probes) {
    auto run = Boot(Example("normal-boot", {"chipset.lpc-device-id=" + std::to_string(p.deviceId)}));
    EXPECT_EQ(ChipsetSeriesCache, p.series) << "LPC device ID " << Hex(p.deviceId, 4);
  }
}

// The pool and HOB table: the requests a normal boot makes, in order.
TEST(Guide, ThePoolAndHobTableListsEveryRequestOfANormalBoot) {
  const std::string table = Between(Guide(), "<!-- BEGIN GENERATED: temporary-ram -->\n",
                                    "<!-- END GENERATED: temporary-ram -->");
  const std::regex row(R"(\| (\w+) \| [^|]+ \| (CreateHob|AllocatePool) \| (\d+) \|)");
  std::vector<std::string> listed;
  for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it) {
    listed.push_back((*it)[2].str() + " " + (*it)[3].str());
  }
  auto run = Boot(Example("normal-boot"));
  std::vector<std::string> made;
  for (const sim::ServiceCall& c : run->core().log().All()) {
    if (c.service == sim::Service::CreateHob) made.push_back("CreateHob " + std::to_string(c.args.at(1)));
    if (c.service == sim::Service::AllocatePool) made.push_back("AllocatePool " + std::to_string(c.args.at(0)));
  }
  EXPECT_EQ(listed, made);
}

// Section 8.3: the modules need no permanent memory. On every example
// boot they call only these services: no AllocatePages, InstallPeiMemory
// or RegisterForShadow (the model records any other slot as Unused).
TEST(Guide, TheModulesCallNoMemoryServiceButPoolAndHobs) {
  const std::set<sim::Service> allowed = {
      sim::Service::InstallPpi, sim::Service::ReInstallPpi, sim::Service::LocatePpi,   sim::Service::NotifyPpi,
      sim::Service::GetBootMode, sim::Service::GetHobList,  sim::Service::CreateHob,   sim::Service::AllocatePool,
      sim::Service::GetVariable};
  for (const char* name : {"normal-boot", "s3-resume", "s4-resume", "both-controllers", "controller-answers-late"}) {
    auto run = Boot(Example(name));
    for (const sim::ServiceCall& c : run->core().log().All()) {
      EXPECT_EQ(allowed.count(c.service), 1u) << name << ": " << c.name;
    }
  }
}

// The README's prose figures: the scenario size limit and the exit
// statuses are pei-sim's own.
TEST(Readme, ProseFiguresArePeiSimsOwn) {
  const std::string readme = ReadText(SourcePath("README.md"));
  const auto n = [](auto v) { return std::to_string(v); };
  const std::string phrases[] = {
      "not a regular file, over " + n(kMaxScenarioBytes >> 20) + " MiB or not valid",
      "(`pei-sim --help`): " + n(kExitOk) + " done as asked, " + n(kExitFindings) + " a finding of a kind named by",
      "engines that differ (`compare`), " + n(kExitUsage) + " bad\nusage or input, " + n(kExitError) +
          " the command could not finish",
      "| " + n(kExitOk) + " | the boot ran as expected",
      "| " + n(kExitFindings) + " | a finding of a kind named by `--fail-on`",
      "| " + n(kExitUsage) + " | bad usage or input",
      "| " + n(kExitError) + " | the command could not finish",
  };
  for (const std::string& p : phrases) EXPECT_NE(readme.find(p), std::string::npos) << "README.md lacks: " << p;
  EXPECT_EQ(kMaxScenarioBytes % (1u << 20), 0u) << "the limit is stated in whole MiB";
}

// scenarios/README.md's defaults and limits are the parser's and the
// modules' own.
TEST(ScenarioReadme, DefaultsAndLimitsAreTheParsersAndTheModules) {
  const std::string readme = ReadText(SourcePath("scenarios/README.md"));
  const Scenario defaults;
  const auto n = [](auto v) { return std::to_string(v); };
  const char* const kCountWords[] = {"no", "one", "two", "three", "four", "five", "six", "seven", "eight"};
  const std::string phrases[] = {
      "| time-stamp counter rate | " + n(defaults.tscHz) + " |",
      "| bytes for HOBs and pool together | " + n(defaults.hobSpace) + " |",
      "or `\"absent\"` | " + Hex(*defaults.lpcDeviceId, 4) + " |",
      "| " + std::string(kCountWords[defaults.functionMaps.size()]) + " function-map registers",
      "| true, " + n(defaults.setup.size) + " |",
      "the flag byte at index " + Hex(kCmosFlagIndex, 2) + ", and what port " + Hex(kCmosIndexPort, 2) + " reads back",
      "controller-answers-late.toml` | a missing controller, " + n(kBootOnPolls * kMailboxPollIntervalUs / 1000000) +
          " s timeouts",
      "so is a file over " + n(kMaxScenarioBytes >> 20) + " MiB",
      "and byte " + n(kPolicyPulseOnS4ResumeOffset) + " of its block",
  };
  for (const std::string& p : phrases) EXPECT_NE(readme.find(p), std::string::npos) << "scenarios/README.md lacks: " << p;
  EXPECT_EQ(defaults.setup.size, kSetupReadSize) << "the default Setup is as large as the module reads";
  // "its size in bytes (up to N)": N parses, N + 1 does not.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(readme, m, std::regex(R"(its size in bytes \(up to (\d+)\))")));
  const unsigned long limit = std::stoul(m[1]);
  EXPECT_TRUE(DefaultScenario({"setup.size=" + n(limit)}).ok());
  EXPECT_FALSE(DefaultScenario({"setup.size=" + n(limit + 1)}).ok());
}

}  // namespace
}  // namespace peisim
