// A scenario file read and parsed for a test, and the image engine's boot
// of its board: a file that does not parse fails the test with its
// diagnostic.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "sim/boot/boot.h"
#include "tools/pei-sim/board.h"
#include "tools/pei-sim/scenario.h"

namespace pei_test {

inline peisim::Scenario ScenarioFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  peisim::ParseResult parsed = peisim::ParseScenario(text.str(), path, {});
  if (!parsed) throw std::runtime_error(parsed.error().ToString());
  return parsed.value();
}

// The board of the scenario file, booted by the image engine.
inline sim::BootScenario ImageBootOf(const std::string& path, bool measure = false) {
  sim::BootScenario boot = peisim::MakeBoard(ScenarioFile(path)).boot;
  boot.engine = sim::Engine::Image;
  boot.measureImages = measure;
  return boot;
}

}  // namespace pei_test
