// docs/trace-format.md describes the trace that `pei-sim run --trace`
// writes: every field of the default board's trace is in its tables, every
// field in its tables is in that trace, and every kind the simulator's
// trace can hold is in its table of kinds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "sim/trace.h"
#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/pei-sim/outputs/outputs.h"

namespace peisim {
namespace {

const std::string kDoc = "docs/trace-format.md";

// The first column of the table under the heading, each a `name`.
std::set<std::string> Documented(const std::string& heading) {
  const std::string doc = ReadText(SourcePath(kDoc));
  const size_t from = doc.find("\n## " + heading + "\n");
  if (from == std::string::npos) return {"<no section " + heading + ">"};
  const size_t to = doc.find("\n## ", from + 1);
  const std::string section = doc.substr(from, to == std::string::npos ? std::string::npos : to - from);
  std::set<std::string> names;
  const std::regex row(R"(\n\| `([a-z_]+)` \|)");
  for (std::sregex_iterator it(section.begin(), section.end(), row), end; it != end; ++it) names.insert((*it)[1]);
  return names;
}

struct TraceFields {
  std::set<std::string> header, entries, kinds;
};

TraceFields FieldsOfTheDefaultBoardsTrace() {
  const ParseResult board = DefaultScenario();
  auto run = Boot(board.value());
  std::ostringstream out;
  WriteTraceJson(BootResult::Of(*run), out);
  TraceFields fields;
  std::istringstream lines(out.str());
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    const nlohmann::json object = nlohmann::json::parse(line);
    for (const auto& [key, value] : object.items()) (first ? fields.header : fields.entries).insert(key);
    if (!first) fields.kinds.insert(object.at("kind").get<std::string>());
    first = false;
  }
  return fields;
}

TEST(TraceFormat, EveryFieldOfTheTraceIsDocumentedAndNoOther) {
  const TraceFields trace = FieldsOfTheDefaultBoardsTrace();
  ASSERT_FALSE(trace.entries.empty());
  EXPECT_EQ(trace.header, Documented("The header line")) << kDoc << ": the header line's fields";
  EXPECT_EQ(trace.entries, Documented("Entry lines")) << kDoc << ": the entry lines' fields";
}

TEST(TraceFormat, EveryKindIsDocumented) {
  // Every value of the kind enumeration, whose last one is IdtBase.
  std::set<std::string> kinds;
  for (auto k = static_cast<int>(sim::AccessKind::MemRead); k <= static_cast<int>(sim::AccessKind::IdtBase); ++k) {
    kinds.insert(sim::ToString(static_cast<sim::AccessKind>(k)));
  }
  EXPECT_EQ(kinds, Documented("Kinds"));
  // The default board's trace holds only kinds of that set.
  for (const std::string& k : FieldsOfTheDefaultBoardsTrace().kinds) EXPECT_EQ(kinds.count(k), 1u) << k;
}

}  // namespace
}  // namespace peisim
