// Every output that shows findings names the same ones: for every example
// scenario, every board of tests/pei_sim/findings/ and the boards that
// raise the finding kinds no example shows, the text report, the JSON
// report, the picture and the JUnit file each give every finding of the
// boot by kind and place (task, controller, pad, command), the JSON report
// and the picture at the same virtual time, and the JUnit file a case for
// each kind among them. One output that leaves a finding out, or moves it,
// fails here.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fuzz/whole_boot/board_input.h"
#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/pei-sim/outputs/json.h"
#include "tools/pei-sim/outputs/junit.h"
#include "tools/pei-sim/outputs/report.h"
#include "tools/pei-sim/outputs/svg/svg.h"

namespace peisim {
namespace {

// A finding as an output names it.
struct Named {
  std::string kind;
  std::optional<uint64_t> ps;
  std::optional<int> task;
  std::optional<int> controller;
  std::optional<uint32_t> pad;
  std::optional<uint32_t> command;
  bool operator==(const Named&) const = default;
};

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, v);
  return text;
}

std::ostream& operator<<(std::ostream& out, const Named& n) {
  out << n.kind << " at " << (n.ps ? std::to_string(*n.ps) : "end of PEI");
  if (n.task) out << " task " << *n.task;
  if (n.controller) out << " controller " << *n.controller;
  if (n.pad) out << " pad " << Hex(*n.pad);
  if (n.command) out << " command " << Hex(*n.command);
  return out;
}

Named Of(const Finding& f) {
  return Named{std::string(f.KindName()), f.ps, f.taskRow, f.controller, f.pad, f.command};
}

std::vector<Named> FromJson(const BootResult& r) {
  const nlohmann::json doc = nlohmann::json::parse(JsonText(RunReportJson(r, {})));
  std::vector<Named> out;
  for (const auto& f : doc["findings"]) {
    Named n{f["kind"].get<std::string>(), {}, {}, {}, {}, {}};
    if (f.contains("ps")) n.ps = f["ps"].get<uint64_t>();
    if (f.contains("task")) n.task = f["task"]["row"].get<int>();
    if (f.contains("controller")) n.controller = f["controller"].get<int>();
    if (f.contains("pad")) n.pad = f["pad"].get<uint32_t>();
    if (f.contains("command")) n.command = f["command"]["word"].get<uint32_t>();
    out.push_back(std::move(n));
  }
  return out;
}

std::optional<std::string> Attribute(const std::string& element, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(element, m, std::regex(" " + name + "=\"([^\"]*)\""))) return std::nullopt;
  return m[1].str();
}

// The picture's elements of a class, with their attributes.
std::vector<Named> FromPicture(const std::string& svg, const std::string& cls) {
  std::vector<Named> out;
  const std::regex element("<g class=\"" + cls + "\"[^>]*>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element); it != std::sregex_iterator(); ++it) {
    const std::string e = (*it)[0].str();
    Named n{*Attribute(e, "data-kind"), {}, {}, {}, {}, {}};
    if (auto v = Attribute(e, "data-ps")) n.ps = std::stoull(*v);
    if (auto v = Attribute(e, "data-task")) n.task = std::stoi(*v);
    if (auto v = Attribute(e, "data-controller")) n.controller = std::stoi(*v);
    if (auto v = Attribute(e, "data-pad")) n.pad = static_cast<uint32_t>(std::stoul(*v, nullptr, 16));
    if (auto v = Attribute(e, "data-command")) n.command = static_cast<uint32_t>(std::stoul(*v, nullptr, 16));
    out.push_back(std::move(n));
  }
  return out;
}

// Sorted the way the picture numbers them: by time, those without one last.
std::vector<Named> InTimeOrder(std::vector<Named> v) {
  std::stable_sort(v.begin(), v.end(), [](const Named& x, const Named& y) {
    if (x.ps.has_value() != y.ps.has_value()) return x.ps.has_value();
    return x.ps.value_or(0) < y.ps.value_or(0);
  });
  return v;
}

std::string ReportOf(const BootResult& r) { return Report(r, ReportStyle{false, 100000}); }

void ExpectOutputsAgree(const BootResult& r, const std::string& board) {
  SCOPED_TRACE(board);
  std::vector<Named> expected;
  for (const Finding& f : r.findings()) expected.push_back(Of(f));

  // The text report: the finding's line, which says its place in words.
  const std::string report = ReportOf(r);
  const size_t section = report.find("\nFindings\n");
  ASSERT_NE(section, std::string::npos);
  const std::string listed = report.substr(section);
  for (const Finding& f : r.findings()) {
    const std::string line = "  ! " + f.Line() + "\n";
    EXPECT_NE(listed.find(line), std::string::npos) << "the text report leaves out " << Of(f);
    if (!f.task.empty()) {
      EXPECT_NE(line.find(f.task), std::string::npos) << "no task in: " << line;
    }
    if (f.controller) {
      EXPECT_NE(line.find("controller " + std::to_string(*f.controller)), std::string::npos) << line;
    }
    if (f.pad) {
      EXPECT_NE(line.find(Hex(*f.pad)), std::string::npos) << line;
    }
    if (f.command) {
      EXPECT_NE(line.find(Hex(*f.command)), std::string::npos) << line;
    }
  }
  EXPECT_EQ(r.findings().empty(), listed.find("\nFindings\n  none\n") == 0);

  EXPECT_EQ(FromJson(r), expected) << "the JSON report";

  std::ostringstream svg;
  WriteBootSvg(r, svg);
  const std::string picture = svg.str();
  EXPECT_EQ(FromPicture(picture, "finding-line"), InTimeOrder(expected)) << "the picture's list";
  std::vector<Named> timed;
  for (const Named& n : InTimeOrder(expected)) {
    if (n.ps) timed.push_back(n);
  }
  EXPECT_EQ(FromPicture(picture, "finding"), timed) << "the picture's markers";
  const std::string count = std::to_string(expected.size()) + (expected.size() == 1 ? " finding," : " findings,");
  EXPECT_NE(picture.find(", " + count.substr(0, count.size() - 1) + "<"), std::string::npos)
      << "the picture's header does not say " << count;
  EXPECT_EQ(picture.find("Findings: none") == std::string::npos, !expected.empty());

  // JUnit: a case per kind, failing when named, holding every line.
  std::vector<std::string> all;
  for (const FindingKindInfo& k : kFindingKinds) all.emplace_back(k.name);
  std::ostringstream junit;
  WriteJunit(r, all, junit);
  const std::string xml = junit.str();
  std::set<std::string> kinds;
  for (const Named& n : expected) kinds.insert(n.kind);
  std::set<std::string> cases;
  const std::regex testcase("<testcase name=\"finding ([a-z-]+)\"");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), testcase); it != std::sregex_iterator(); ++it) {
    cases.insert((*it)[1].str());
  }
  EXPECT_EQ(cases, kinds) << "the JUnit file's cases";
  EXPECT_NE(xml.find("failures=\"" + std::to_string(kinds.size()) + "\""), std::string::npos) << xml;
  for (const Finding& f : r.findings()) {
    std::ostringstream escaped;
    std::string line = f.Line();
    // The lines as XML text.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}, {"'", "&apos;"}}) {
      for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size())) {
        line.replace(at, from.size(), to);
      }
    }
    EXPECT_NE(xml.find(line), std::string::npos) << "the JUnit file leaves out " << Of(f);
  }
}

struct Board {
  std::string name;
  Scenario scenario;
};

std::vector<Board> Boards() {
  std::vector<Board> boards;
  for (const char* folder : {"scenarios", "tests/pei_sim/findings"}) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(SourcePath(folder))) {
      if (e.path().extension() == ".toml") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      const ParseResult r = ParseScenario(ReadText(path), path.string(), {});
      if (!r.ok()) ADD_FAILURE() << r.error().ToString();
      if (r.ok()) boards.push_back({path.filename().string(), r.value()});
    }
  }
  // The kinds of finding no example shows.
  for (const std::vector<std::string>& overrides : std::vector<std::vector<std::string>>{
           {"controller.0.toggle-pad=0x0399000A", "controller.0.force-power-pad=0x04010001"},
           {"chipset.lpc-device-id=0x9D84"},
           {"pm-timer=stuck"}}) {
    std::string name = "normal-boot.toml";
    for (const std::string& o : overrides) name += " --set " + o;
    boards.push_back({name, Example("normal-boot", overrides)});
  }
  return boards;
}

TEST(OutputsAgree, EveryOutputNamesEveryFindingOfEveryBoard) {
  size_t findings = 0;
  for (const Board& b : Boards()) {
    BootRun run(b.scenario);
    run.Run();
    const BootResult r = BootResult::Of(run);
    findings += r.findings().size();
    ExpectOutputsAgree(r, b.name);
  }
  EXPECT_GT(findings, 0u) << "the boards show findings";
}

// The boards of the whole-boot fuzz corpus, with their faults, booted as
// pei-sim boots a scenario: whatever a fuzz input makes the modules do,
// every output names the same findings.
TEST(OutputsAgree, EveryBoardOfTheWholeBootCorpus) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(SourcePath("fuzz/whole_boot/corpus"))) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  size_t booted = 0, findings = 0;
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fuzz::WholeBootInput input = fuzz::DecodeWholeBoot(bytes);
    peisim::Board board;
    board.boot = std::move(input.scenario);
    board.series = ChipsetSeriesOf(board.boot.platform.lpc.deviceId);
    Scenario described;
    described.name = file.filename().string();
    std::unique_ptr<BootRun> run;
    try {
      run = std::make_unique<BootRun>(std::move(board), described);
    } catch (const BoardError&) {
      continue;  // a board the platform model cannot build
    }
    fuzz::AddFaults(run->boot(), input.faults);
    run->Run();
    const BootResult r = BootResult::Of(*run);
    findings += r.findings().size();
    ExpectOutputsAgree(r, described.name + input.faultText);
    ++booted;
  }
  EXPECT_GT(booted, files.size() / 2) << "most corpus boards build";
  EXPECT_GT(findings, 0u) << "the corpus boards show findings";
}

}  // namespace
}  // namespace peisim
