// The image engine's folder is checked before the boot: each image against
// the image checker's rules and against its own link map, and every refusal
// names the file. Each row copies the target build's images into a folder
// of its own and breaks one thing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "sim/image/image_engine.h"
#include "sim/machine.h"
#include "tests/boot/engine_choice.h"

namespace boot {
namespace {

namespace fs = std::filesystem;

struct FolderCase {
  const char* what;
  std::function<void(const fs::path&)> breakIt;
  const char* file;  // the file the refusal names
  const char* message;  // a part of it
  friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.what; }
};

void Truncate(const fs::path& path, uintmax_t size) { fs::resize_file(path, size); }

const FolderCase kCases[] = {
    {"the router's image copied over the module's",
     [](const fs::path& d) { fs::copy_file(d / "RscRouterPei.efi", d / "DKelInitPei.efi", fs::copy_options::overwrite_existing); },
     "DKelInitPei.efi", "the map is not this image's"},
    {"the router's link map copied over the module's",
     [](const fs::path& d) { fs::copy_file(d / "RscRouterPei.map", d / "DKelInitPei.map", fs::copy_options::overwrite_existing); },
     "DKelInitPei.efi", "its link map DKelInitPei.map is the map of RscRouterPei, not of DKelInitPei"},
    {"an image of three bytes", [](const fs::path& d) { Truncate(d / "RscRouterPei.efi", 3); }, "RscRouterPei.efi",
     "not a PE32 image: the DOS header needs 64 bytes"},
    {"an image cut short", [](const fs::path& d) { Truncate(d / "DKelInitPei.efi", 1024); }, "DKelInitPei.efi", ""},
    {"a link map missing", [](const fs::path& d) { fs::remove(d / "RscRouterPei.map"); }, "RscRouterPei.efi",
     "its link map RscRouterPei.map is missing beside it"},
    {"an image missing", [](const fs::path& d) { fs::remove(d / "DKelInitPei.efi"); }, "DKelInitPei.efi",
     "is missing; build the images first"},
    {"an image of another subsystem", [](const fs::path& d) {
       // The subsystem field: e_lfanew, then 4 + 20 bytes to the optional header, and 68 into it.
       std::fstream f(d / "DKelInitPei.efi", std::ios::in | std::ios::out | std::ios::binary);
       uint32_t peHeader = 0;
       f.seekg(0x3C);
       f.read(reinterpret_cast<char*>(&peHeader), 4);
       f.seekp(peHeader + 24 + 68);
       const uint16_t application = 10;  // an EFI application, which pe_check refuses
       f.write(reinterpret_cast<const char*>(&application), 2);
     },
     "DKelInitPei.efi", "cannot execute in place (subsystem)"},
};

class ImageFolder : public ::testing::TestWithParam<FolderCase> {
 protected:
  void SetUp() override { RequireEngine(sim::Engine::Image); }
};

TEST_P(ImageFolder, IsRefusedBeforeTheBootNamingTheFile) {
  const FolderCase& c = GetParam();
  const fs::path dir = fs::path(::testing::TempDir()) /
                       ("image_folder_" + std::to_string(::getpid()) + "_" + testing::PrintToString(c).substr(0, 24));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* name : {"RscRouterPei", "DKelInitPei"}) {
    for (const char* ending : {".efi", ".map", ".lldmap"}) {
      const fs::path from = sim::DefaultImageDir() / (std::string(name) + ending);
      if (fs::exists(from)) fs::copy_file(from, dir / from.filename());
    }
  }
  c.breakIt(dir);
  sim::Machine machine;
  try {
    sim::ImageEngine engine(machine, dir, sim::ModuleData::Stick, false);
    ADD_FAILURE() << "the engine started on the broken folder";
  } catch (const sim::ImageRefusedError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find((dir / c.file).string()), std::string::npos) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  EXPECT_EQ(machine.trace().Size(), 0u) << "nothing ran";
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageFolder, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "Row" + std::to_string(info.index); });

}  // namespace
}  // namespace boot
