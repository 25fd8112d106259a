// Reading a scenario for the command line: a file named on it, or standard
// input for "-", checked before any of it is parsed.
#pragma once

#include <istream>
#include <optional>
#include <string>

namespace peisim {

// What a read yields: the text, or what is wrong (a whole diagnostic line,
// naming the input).
struct ScenarioInput {
  std::string name;  // as diagnostics name it: the path, or "<stdin>"
  std::optional<std::string> text;
  std::string error;
};

// Reads the scenario at `path`, or from `standardInput` when the path is
// "-". Refused, each with its own message: a path that does not exist, a
// folder, anything but a regular file (a device, a pipe, a socket), a file
// that cannot be opened or read, and more than kMaxScenarioBytes of text.
// The size is checked before reading and again while reading, so an
// oversized file or stream is never read whole.
ScenarioInput ReadScenarioInput(const std::string& path, std::istream& standardInput);

}  // namespace peisim
