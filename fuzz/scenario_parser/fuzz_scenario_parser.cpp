// The pei-sim scenario parser on arbitrary text and command-line overrides.
//
// The parser promises never to throw and never to crash; a failure is a
// diagnostic that names the file and a place inside the text (or no place),
// and a success resolves to a scenario file that parses back to the same
// scenario.
//
// Input layout: the scenario text, then optionally a NUL byte followed by
// overrides, one "key=value" per line. The committed corpus holds examples;
// scripts/fuzz-ci.sh also replays scenarios/*.toml.
#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/common/fuzz_input.h"
#include "fuzz/common/heap_check.h"
#include "tools/pei-sim/scenario.h"

namespace {

constexpr const char* kTarget = "fuzz_scenario_parser";
constexpr std::string_view kFileName = "fuzzed.toml";

peisim::ParseResult Parse(std::string_view text, const std::vector<std::string>& overrides) {
  try {
    return peisim::ParseScenario(text, kFileName, overrides);
  } catch (const std::exception& e) {
    fuzz::Broken(kTarget, std::string("the parser threw: ") + e.what());
  } catch (...) {
    fuzz::Broken(kTarget, "the parser threw something that is not an exception");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::HeapCheck heap(kTarget);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view text = input.substr(0, split);
  std::vector<std::string> overrides;
  if (split != std::string_view::npos) {
    std::string_view rest = input.substr(split + 1);
    while (!rest.empty() && overrides.size() < 16) {
      const size_t end = rest.find('\n');
      overrides.emplace_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
  }

  const peisim::ParseResult result = Parse(text, overrides);
  if (!result.ok()) {
    const peisim::Diagnostic& d = result.error();
    const size_t lines = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    if (d.message.empty()) fuzz::Broken(kTarget, "a diagnostic without a message");
    // A fault in an override is put down to the command line's --set.
    if (d.file != kFileName && !(d.file.starts_with("--set ") && !overrides.empty())) {
      fuzz::Broken(kTarget, "a diagnostic naming the file \"" + d.file + "\"");
    }
    // Overrides are text of their own: only a place in the file is checked.
    if (overrides.empty() && d.line > lines + 1) {
      fuzz::Broken(kTarget, fuzz::Text("diagnostic at line %u of a %zu-line text: ", d.line, lines) + d.message);
    }
    return 0;
  }
  const std::string resolved = peisim::ResolvedScenarioText(result.value());
  const peisim::ParseResult again = Parse(resolved, {});
  if (!again.ok()) {
    fuzz::Broken(kTarget, "the resolved scenario does not parse: " + again.error().ToString() + "\n" + resolved);
  }
  if (!(again.value() == result.value())) {
    fuzz::Broken(kTarget, "the resolved scenario parses to another scenario:\n" + resolved);
  }
  return 0;
}
