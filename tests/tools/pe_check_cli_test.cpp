// The pe_check command line: exit status and messages for each kind of
// argument and file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pe_check_cli.h"
#include "pe_image_builder.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(stream.good()) << path;
}

class PeCheckCli : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / "pe_check_cli";
    fs::create_directories(dir_);
    WriteFile(Path("good.efi"), pe_test::BuildImage(pe_test::TestImage{}));
    pe_test::TestImage with_data;
    with_data.Append(".data", 0x1, 0x20, pe_test::kData);
    WriteFile(Path("data.efi"), pe_test::BuildImage(with_data));
    pe_test::TestImage with_import;
    with_import.directories[1] = {0x220, 0x28};
    WriteFile(Path("import.efi"), pe_test::BuildImage(with_import));
    const std::string_view text = "this is a text file, long enough to hold a DOS header, but no image\n";
    WriteFile(Path("garbage.bin"), std::vector<std::uint8_t>(text.begin(), text.end()));
  }

  std::string Path(std::string_view name) const { return (dir_ / name).string(); }

  // Runs the command line with "@name" replaced by the path of that file.
  int Run(std::vector<std::string> args) {
    for (std::string& arg : args) {
      if (arg.starts_with("@")) {
        arg = Path(arg.substr(1));
      }
    }
    const std::vector<std::string_view> views(args.begin(), args.end());
    out_.str("");
    err_.str("");
    return pe_check::RunPeCheck(views, out_, err_);
  }

  fs::path dir_;
  std::ostringstream out_;
  std::ostringstream err_;
};

struct CliCase {
  const char* what;
  std::vector<std::string> args;
  int exit_status;
  std::string out;  // text that standard output holds (empty: not checked)
  std::string err;  // text that standard error holds (empty: it must be empty)
};

const CliCase kCliCases[] = {
    {"a good image passes", {"@good.efi"}, 0, "good.efi: ok\n", ""},
    {"the report lists the sections", {"@good.efi"}, 0, "  .reloc        0x240", ""},
    {"a good image within the writable limit", {"--max-writable", "32", "@data.efi"}, 0, "data.efi: ok", ""},
    {"writable data where none is allowed", {"--max-writable", "0", "@data.efi"}, 1, ".data",
     "data.efi: FAIL [writable] writable sections .data (0x1) are present"},
    {"an import", {"@import.efi"}, 1, "", "import.efi: FAIL [imports] the import directory is not empty"},
    {"not an image", {"@garbage.bin"}, 1, "", "garbage.bin: FAIL [format] not a PE32 image: no DOS signature"},
    {"no arguments", {}, 2, "", "pe_check: no image given\nusage: pe_check"},
    {"limit without a value", {"@good.efi", "--max-writable"}, 2, "", "--max-writable needs a byte count"},
    {"limit that is not a number", {"--max-writable", "32k", "@good.efi"}, 2, "",
     "--max-writable expects a decimal byte count, got \"32k\""},
    {"negative limit", {"--max-writable", "-1", "@good.efi"}, 2, "", "got \"-1\""},
    {"limit beyond 32 bits", {"--max-writable", "4294967296", "@good.efi"}, 2, "", "got \"4294967296\""},
    {"unknown option", {"--strict", "@good.efi"}, 2, "", "unknown option \"--strict\""},
    {"two images", {"@good.efi", "@data.efi"}, 2, "", "one image at a time"},
    {"missing file", {"@absent.efi"}, 2, "", "absent.efi: cannot open"},
    {"a directory", {"@"}, 2, "", "is a directory"},
};

TEST_F(PeCheckCli, ExitStatusAndMessages) {
  for (const CliCase& row : kCliCases) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Run(row.args), row.exit_status);
    EXPECT_NE(out_.str().find(row.out), std::string::npos) << out_.str();
    if (row.err.empty()) {
      EXPECT_EQ(err_.str(), "");
    } else {
      EXPECT_NE(err_.str().find(row.err), std::string::npos) << err_.str();
    }
  }
}

}  // namespace
