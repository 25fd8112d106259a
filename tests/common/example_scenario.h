// An example scenario of scenarios/ read and parsed as pei-sim reads it, for
// tests that boot the example boards (PEI_SOURCE_DIR names the tree).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/pei-sim/scenario.h"

namespace tests {

// scenarios/FILE, or the built-in default board for "". Throws
// std::runtime_error with the parser's diagnostic.
inline peisim::Scenario LoadExampleScenario(const std::string& file) {
  if (file.empty()) return peisim::DefaultScenario().value();
  const std::filesystem::path path = std::filesystem::path(PEI_SOURCE_DIR) / "scenarios" / file;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const peisim::ParseResult r = peisim::ParseScenario(text.str(), path.string());
  if (!r.ok()) throw std::runtime_error(r.error().ToString());
  return r.value();
}

}  // namespace tests
