// rom_builder: lays out the ROM that boots both modules; see rom_builder_cli.h.
#include <iostream>
#include <string>
#include <vector>

#include "rom_builder_cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return rom_builder::RunRomBuilder(args, std::cout, std::cerr);
}
