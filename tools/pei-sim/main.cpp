/*
 * Hands the arguments and standard streams to RunCli and returns its result.
 */
#include <iostream>

#include "tools/pei-sim/cli.h"

int main(int argc, char** argv) { return peisim::RunCli(argc, argv, std::cout, std::cerr); }
