// guide_tables: prints the documentation's generated blocks; see guide_tables_cli.h.
#include <iostream>
#include <string>
#include <vector>

#include "tools/docs/guide_tables_cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return pei_docs::RunGuideTables(args, std::cout, std::cerr);
}
