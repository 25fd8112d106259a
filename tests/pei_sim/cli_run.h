// pei-sim's command line run in-process: its exit status and what it wrote.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/pei-sim/cli.h"

namespace peisim {

struct CliResult {
  int code;
  std::string out;
  std::string err;
};

// `pei-sim ARGS...` with `standardInput` on its standard input.
inline CliResult Cli(std::vector<std::string> args, const std::string& standardInput = "") {
  args.insert(args.begin(), "pei-sim");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::istringstream in(standardInput);
  std::ostringstream out, err;
  const int code = RunCli(static_cast<int>(argv.size()), argv.data(), in, out, err);
  return {code, out.str(), err.str()};
}

}  // namespace peisim
