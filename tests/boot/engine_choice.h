// Which code runs the modules in a whole-boot test: the native build linked
// into the test, or the shipped images on the emulated processor; and what
// becomes of stores to module data (the series cache byte sticks, or is
// lost as in an image executing in place from flash).
//
// The image engine needs the target build's images. Without them its cases
// are skipped, or fail when PEI_IMAGES_REQUIRED=1 (as in CI), with a message
// that says how to build them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "sim/boot/boot.h"

namespace boot {

struct EngineChoice {
  sim::Engine engine = sim::Engine::Native;
  sim::ModuleData moduleData = sim::ModuleData::Stick;
};

// Every engine with both module-data choices.
inline constexpr EngineChoice kEngineChoices[] = {
    {sim::Engine::Native, sim::ModuleData::Stick},
    {sim::Engine::Native, sim::ModuleData::Drop},
    {sim::Engine::Image, sim::ModuleData::Stick},
    {sim::Engine::Image, sim::ModuleData::Drop},
};

// "native", "native_drop", "image", "image_drop": for test names.
inline std::string NameOf(const EngineChoice& choice) {
  std::string name = sim::ToString(choice.engine);
  if (choice.moduleData == sim::ModuleData::Drop) name += "_drop";
  return name;
}

// How gtest shows the choice in a test's parameters.
inline void PrintTo(const EngineChoice& choice, std::ostream* out) { *out << NameOf(choice); }

inline void Apply(const EngineChoice& choice, sim::BootScenario& scenario) {
  scenario.engine = choice.engine;
  scenario.moduleData = choice.moduleData;
}

// What keeps the image engine from running with the images in `dir`, or ""
// when nothing does (and always "" for the native engine).
inline std::string MissingImages(sim::Engine engine, const std::filesystem::path& dir = sim::DefaultImageDir()) {
  if (engine != sim::Engine::Image) return {};
  std::string missing;
  for (const char* file : {"RscRouterPei.efi", "RscRouterPei.map", "DKelInitPei.efi", "DKelInitPei.map"}) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(dir / file, ec)) missing += std::string(missing.empty() ? "" : ", ") + file;
  }
  if (missing.empty()) return {};
  return "the image engine's images are missing from " + dir.string() + " (" + missing +
         "); build them with scripts/build.sh, or cmake --preset target && cmake --build --preset target";
}

inline bool ImagesRequired() {
  const char* value = std::getenv("PEI_IMAGES_REQUIRED");
  return value != nullptr && std::string_view(value) == "1";
}

// For a fixture's SetUp(): skips the test (or fails it, when the images are
// required) when the engine cannot run. Either way the test body does not run.
inline void RequireEngine(sim::Engine engine, const std::filesystem::path& imageDir = sim::DefaultImageDir()) {
  const std::string missing = MissingImages(engine, imageDir);
  if (missing.empty()) return;
  if (ImagesRequired()) FAIL() << missing << " (PEI_IMAGES_REQUIRED=1)";
  GTEST_SKIP() << missing << " (skipped; with PEI_IMAGES_REQUIRED=1 this fails)";
}

}  // namespace boot
