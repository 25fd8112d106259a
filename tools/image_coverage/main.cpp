// image-coverage: the object-code coverage of the shipped images; see
// image_coverage_cli.h.
#include <iostream>
#include <string_view>
#include <vector>

#include "tools/image_coverage/image_coverage_cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return image_coverage::RunImageCoverage(args, std::cout, std::cerr);
}
