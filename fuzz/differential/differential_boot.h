// One fuzzer-chosen board booted on the native engine and then on the image
// engine, with the same module-data choice: the runs must agree in every
// respect sim/compare/engine_comparison.h compares, and the image
// engine's boot must pass the checks of tests/reliability/boot_invariants.h.
//
// Input layout: one byte (bit 0: module data drops its stores, as in an
// image executing in place from flash; else they stick), then a whole-boot
// input (fuzz/whole_boot/board_input.h). A whole-boot seed thus becomes a
// differential one by putting 0x00 or 0x01 in front of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "sim/boot/boot.h"

namespace fuzz {

struct DifferentialOutcome {
  bool built = false;  // false: a board the platform model cannot build
  std::string board;  // boot mode, module data and faults, for messages
  std::string difference;  // the first difference between the engines, "" when they agree
  std::vector<std::string> problems;  // broken invariants of the image engine's boot
};

// The module-data choice of an input.
sim::ModuleData ModuleDataOf(std::span<const uint8_t> input);

DifferentialOutcome BootOnBothEngines(std::span<const uint8_t> input,
                                      const std::filesystem::path& imageDir = sim::DefaultImageDir());

}  // namespace fuzz
