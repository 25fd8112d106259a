// pe_check: checks a PEI module image; see pe_check_cli.h.
#include <iostream>
#include <string_view>
#include <vector>

#include "pe_check_cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return pe_check::RunPeCheck(args, std::cout, std::cerr);
}
