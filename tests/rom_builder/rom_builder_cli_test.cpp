#include "rom_builder_cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_images.h"

namespace rom_builder {
namespace {

namespace fs = std::filesystem;

class RomBuilderCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("rom_builder_cli_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    Write("a.efi", rom_test::RelocatableImage());
    Write("b.efi", rom_test::RelocatableImage());
    Write("harness.bin", rom_test::TestHarness(4096));
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  int Run(std::vector<std::string> args) { return RunRomBuilder(args, out_, err_); }

  fs::path dir_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(RomBuilderCli, WritesTheRomAndListsItsLayout) {
  EXPECT_EQ(Run({"--output", Path("rom.bin"), "--size", "128K", "--harness", Path("harness.bin"), "--peim",
                 "RscRouterPei=" + Path("a.efi"), "--peim", "DKelInitPei=" + Path("b.efi")}),
            kExitBuilt)
      << err_.str();
  EXPECT_EQ(fs::file_size(dir_ / "rom.bin"), 128u * 1024);
  const std::string layout = out_.str();
  EXPECT_NE(layout.find("ROM of 131072 bytes at 0xFFFE0000-0xFFFFFFFF"), std::string::npos) << layout;
  EXPECT_NE(layout.find("PEIM RscRouterPei {"), std::string::npos) << layout;
  EXPECT_NE(layout.find("PEIM DKelInitPei {"), std::string::npos) << layout;
  EXPECT_NE(layout.find("1 relocations applied"), std::string::npos) << layout;
  EXPECT_NE(layout.find("volume top file BootHarness {1BA0062E-C779-4582-8566-336AE8F78F09}"), std::string::npos)
      << layout;
  EXPECT_TRUE(err_.str().empty());
}

TEST_F(RomBuilderCli, SizeTakesBytesOrKibibytesOrMebibytes) {
  for (const std::string size : {"65536", "64K", "1M"}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(
        Run({"-o", Path("rom.bin"), "--size", size, "--harness", Path("harness.bin"), "--peim", "A=" + Path("a.efi")}),
        kExitBuilt)
        << err_.str();
  }
  EXPECT_EQ(fs::file_size(dir_ / "rom.bin"), 1024u * 1024);
}

struct Misuse {
  const char* shows;
  std::vector<std::string> args;  // "{dir}/" is replaced by the test directory
  int exit;
  const char* message;
};

TEST_F(RomBuilderCli, MisuseAndBadInputAreClearErrors) {
  const std::vector<Misuse> rows = {
      {"no output", {"--harness", "{dir}/harness.bin", "--peim", "A={dir}/a.efi"}, kExitUsage, "--output is required"},
      {"no module", {"-o", "{dir}/rom.bin", "--harness", "{dir}/harness.bin"}, kExitUsage, "--peim is required"},
      {"bad size",
       {"-o", "{dir}/rom.bin", "--size", "big", "--harness", "{dir}/harness.bin", "--peim", "A={dir}/a.efi"},
       kExitUsage,
       "--size \"big\""},
      {"module without a name",
       {"-o", "{dir}/rom.bin", "--harness", "{dir}/harness.bin", "--peim", "{dir}/a.efi"},
       kExitBadInput,
       "expected NAME=IMAGE"},
      {"missing image",
       {"-o", "{dir}/rom.bin", "--harness", "{dir}/harness.bin", "--peim", "A={dir}/none.efi"},
       kExitBadInput,
       "none.efi: cannot open"},
      {"harness is not a PE32 image but a module is",
       {"-o", "{dir}/rom.bin", "--harness", "{dir}/harness.bin", "--peim", "A={dir}/harness.bin"},
       kExitBadInput,
       "harness.bin: not a PE32 image"},
  };
  for (const Misuse& row : rows) {
    SCOPED_TRACE(row.shows);
    std::vector<std::string> args;
    for (std::string arg : row.args) {
      const std::size_t at = arg.find("{dir}");
      if (at != std::string::npos) arg.replace(at, 5, dir_.string());
      args.push_back(arg);
    }
    err_.str("");
    EXPECT_EQ(Run(args), row.exit);
    EXPECT_NE(err_.str().find(row.message), std::string::npos) << err_.str();
  }
  EXPECT_FALSE(fs::exists(dir_ / "rom.bin")) << "nothing is written on an error";
}

}  // namespace
}  // namespace rom_builder
