// Boots of the example scenarios through pei-sim's own pipeline.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tools/pei-sim/scenario.h"
#include "tools/pei-sim/session.h"

namespace peisim {

inline std::filesystem::path SourcePath(const std::string& relative) {
  return std::filesystem::path(PEI_SOURCE_DIR) / relative;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The example scenario scenarios/NAME.toml, parsed with the overrides.
inline Scenario Example(const std::string& name, const std::vector<std::string>& overrides = {}) {
  const std::filesystem::path path = SourcePath("scenarios/" + name + ".toml");
  const ParseResult r = ParseScenario(ReadText(path), path.string(), overrides);
  if (!r.ok()) ADD_FAILURE() << r.error().ToString();
  return r.ok() ? r.value() : Scenario{};
}

// A boot of the example, run to the end of PEI.
inline std::unique_ptr<BootRun> Boot(const Scenario& s) {
  auto run = std::make_unique<BootRun>(s);
  run->Run();
  return run;
}

}  // namespace peisim
