// The pe_check command line: exit status and messages for each kind of
// argument and file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pe_check_cli.h"
#include "pe_image_builder.h"
#include "tests/common/failing_stream.h"

namespace {

namespace fs = std::filesystem;

// Runs pe_check in process on small images built in memory and on files that are no image at all,
// and compares exit status and text with a table. Before each test the fixture writes its files to
// a fresh folder; Run then turns "@name" into a path there and catches both streams for the
// checks. Status 0 means that every image passed, 1 that one failed, 2 a usage error or unreadable
// file, and 3 a report that could not be written. The last has a test of its own, because it needs
// a stream that fails.
void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(stream.good()) << path;
}

class PeCheckCli : public testing::Test {
 protected:
  void SetUp() override {
    // A folder of this process and test alone: test programs of other
    // build trees may run at the same moment.
    dir_ = fs::path(testing::TempDir()) /
           ("pe_check_cli_" + std::to_string(::getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    WriteFile(Path("good.efi"), pe_test::BuildImage(pe_test::TestImage{}));
    pe_test::TestImage with_data;
    with_data.Append(".data", 0x1, 0x20, pe_test::kData);
    WriteFile(Path("data.efi"), pe_test::BuildImage(with_data));
    pe_test::TestImage with_import;
    // Entry 1 of a PE image's data directories is the import table; giving it a non-zero address
    // and size is what the imports check must refuse.
    with_import.directories[1] = {0x220, 0x28};
    WriteFile(Path("import.efi"), pe_test::BuildImage(with_import));
    // These 68 characters exceed the 64 bytes of a DOS header, so the file is refused for its
    // missing signature and not for its length.
    const std::string_view text = "this is a text file, long enough to hold a DOS header, but no image\n";
    WriteFile(Path("garbage.bin"), std::vector<std::uint8_t>(text.begin(), text.end()));
    // A module with one writable byte, as PE32 and as its TE image; and a
    // TE image with one code byte changed.
    const std::vector<std::uint8_t> module = pe_test::BuildRelocatableImage(with_data);
    WriteFile(Path("module.efi"), module);
    std::vector<std::uint8_t> te = pe_test::BuildTeImage(module);
    WriteFile(Path("module.te"), te);
    // A TE image drops everything before the section table and puts a 40-byte header there, so the
    // PE32 image's byte 0x208 sits at 0x208 - kSectionTable + 40. Flipping one bit is sure to
    // change it, and the report must name RVA 0x208. module.te is already written, so it stays
    // unchanged.
    te[0x208 - pe_test::kSectionTable + 40] ^= 1;
    WriteFile(Path("changed.te"), te);
    // One byte over 16 MiB, sparse: refused from its size, before it is read.
    WriteFile(Path("huge.efi"), {});
    // resize_file works on an existing file, hence the empty one written first.
    fs::resize_file(Path("huge.efi"), 16 * 1024 * 1024 + 1);
    // Past 2 GiB, where a 32-bit program without large-file support cannot
    // even ask a file's size.
    WriteFile(Path("past2g.efi"), {});
    // 3 x 2^30 = 3221225472, the size the message must show; it does not fit a 32-bit int, so the
    // constant is unsigned long long.
    fs::resize_file(Path("past2g.efi"), 3ull << 30);
  }

  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(std::string_view name) const { return (dir_ / name).string(); }

  // Runs the command line with "@name" replaced by the path of that file.
  int Run(std::vector<std::string> args) {
    for (std::string& arg : args) {
      if (arg.starts_with("@")) {
        // A bare "@" leaves an empty name and so gives the folder itself, which is how the table
        // passes a directory.
        arg = Path(arg.substr(1));
      }
    }
    // The views point into args, so they are made only after every replacement and are good only
    // while args lives, that is, during this call.
    const std::vector<std::string_view> views(args.begin(), args.end());
    // The streams are shared by all runs of a test; emptied here, they hold the text of the latest
    // run alone.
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

// The limits turn on the single writable byte of .data. A TE header records no section alignment,
// so module.te alone counts 1 byte and passes a limit of 1. With --pe32 the alignment is known,
// the byte rounds up to 32, and the same limit fails while 32 passes.
const CliCase kCliCases[] = {
    {"a good image passes", {"@good.efi"}, 0, "good.efi: ok\n", ""},
    {"the report lists the sections", {"@good.efi"}, 0, "  .reloc        0x240", ""},
    {"a good image within the writable limit", {"--max-writable", "32", "@data.efi"}, 0, "data.efi: ok", ""},
    {"writable data where none is allowed", {"--max-writable", "0", "@data.efi"}, 1, ".data",
     "data.efi: FAIL [writable] writable sections .data (0x1) are present"},
    {"an import", {"@import.efi"}, 1, "", "import.efi: FAIL [imports] the import directory is not empty"},
    {"not an image", {"@garbage.bin"}, 1, "",
     "garbage.bin: FAIL [format] not a PE32 or TE image: no DOS signature"},
    {"help goes to standard output", {"--help"}, 0, "usage: pe_check", ""},
    {"help in its short form", {"@good.efi", "-h"}, 0, "Exit status: 0 every image passes", ""},
    {"two images, each with its own limit", {"--max-writable", "32", "@data.efi", "--max-writable", "0", "@good.efi"},
     0, "good.efi: ok", ""},
    {"a limit holds for the next image only", {"--max-writable", "0", "@good.efi", "@data.efi"}, 0, "data.efi: ok",
     ""},
    {"each image is checked, and one failure fails the run", {"--max-writable", "0", "@data.efi", "@good.efi"}, 1,
     "good.efi: ok", "data.efi: FAIL [writable]"},
    {"a TE image", {"--max-writable", "1", "@module.te"}, 0, "module.te: TE, machine 0x14C", ""},
    {"a TE image held against its PE32 image", {"--max-writable", "32", "--pe32", "@module.efi", "@module.te"}, 0,
     "module.te: ok, the TE image of", ""},
    {"its writable byte then rounds to the PE32 image's alignment",
     {"--max-writable", "1", "--pe32", "@module.efi", "@module.te"}, 1, "",
     "module.te: FAIL [writable] writable sections .data (0x1) take 32 bytes rounded to the section alignment"},
    {"a TE image that is not its PE32 image", {"--pe32", "@module.efi", "@changed.te"}, 1, "",
     "changed.te: FAIL [te-bytes] section .text differs from the PE32 image's, first at RVA 0x208"},
    {"a TE image held against a file that is no PE32 image", {"--pe32", "@garbage.bin", "@module.te"}, 1, "",
     "module.te: FAIL [format] the PE32 image"},
    {"--pe32 for a PE32 image", {"--pe32", "@module.efi", "@module.efi"}, 2, "",
     "is for a TE image, and"},
    {"no arguments", {}, 2, "", "pe_check: no image given\nusage: pe_check"},
    {"limit without a value", {"@good.efi", "--max-writable"}, 2, "", "--max-writable needs a byte count"},
    {"--pe32 without a value", {"@good.efi", "--pe32"}, 2, "", "--pe32 needs the PE32 image"},
    {"options after the last image", {"@good.efi", "--max-writable", "4"}, 2, "",
     "options after the last image apply to none"},
    {"a limit given twice for one image", {"--max-writable", "4", "--max-writable", "0", "@good.efi"}, 2, "",
     "--max-writable given twice for one image"},
    {"--pe32 given twice for one image", {"--pe32", "@module.efi", "--pe32", "@module.efi", "@module.te"}, 2, "",
     "--pe32 given twice for one image"},
    {"limit that is not a number", {"--max-writable", "32k", "@good.efi"}, 2, "",
     "--max-writable expects a decimal byte count, got \"32k\""},
    {"negative limit", {"--max-writable", "-1", "@good.efi"}, 2, "", "got \"-1\""},
    {"limit beyond 32 bits", {"--max-writable", "4294967296", "@good.efi"}, 2, "", "got \"4294967296\""},
    {"unknown option", {"--strict", "@good.efi"}, 2, "", "unknown option \"--strict\""},
    {"missing file", {"@absent.efi"}, 2, "", "absent.efi: cannot open"},
    {"a missing file stops every check", {"@good.efi", "@absent.efi"}, 2, "", "absent.efi: cannot open"},
    {"a missing PE32 image", {"--pe32", "@absent.efi", "@module.te"}, 2, "", "absent.efi: cannot open"},
    {"a directory", {"@"}, 2, "", "is a directory"},
    {"a device", {"/dev/null"}, 2, "", "/dev/null: is not a regular file"},
    {"a file past 2 GiB", {"@past2g.efi"}, 2, "", "past2g.efi: is 3221225472 bytes, larger than any PEI module image"},
    {"a file larger than any image can be", {"@good.efi", "@huge.efi"}, 2, "",
     "huge.efi: is 16777217 bytes, larger than any PEI module image or ROM can be (at most 16777216 bytes"},
};

using test_streams::FailingBuffer;

// A report that does not reach standard output is no pass: exit 3, for a
// passing image, a failing one and the help alike.
TEST_F(PeCheckCli, AReportLostOnStandardOutputIsExit3) {
  // Paths are spelled out because this test bypasses Run and its "@" names. Only the first element
  // names its type: the list's element type is deduced from it, and the plain braces after it
  // follow.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{Path("good.efi")}, {"--max-writable", "0", Path("data.efi")}, {"--help"}}) {
    SCOPED_TRACE(args.back());
    // A stream over this buffer stands in for standard output, while errors go to an ordinary
    // string so that the message can still be read.
    FailingBuffer full;
    std::ostream out(&full);
    std::ostringstream err;
    const std::vector<std::string_view> views(args.begin(), args.end());
    EXPECT_EQ(pe_check::RunPeCheck(views, out, err), pe_check::kExitWriteFailed);
    EXPECT_NE(err.str().find("pe_check: standard output: cannot write the report"), std::string::npos) << err.str();
  }
}

TEST_F(PeCheckCli, ExitStatusAndMessages) {
  // All rows share the files of one SetUp, so no row may change them. The checks are EXPECTs, so a
  // failing row does not hide those after it.
  for (const CliCase& row : kCliCases) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Run(row.args), row.exit_status);
    // An empty text is found in any string, so rows without one pass here whatever was printed.
    EXPECT_NE(out_.str().find(row.out), std::string::npos) << out_.str();
    // Holds even when a good image comes first: "@good.efi @absent.efi" must not print "good.efi:
    // ok", so a result may be reported only once every file has been read.
    if (row.exit_status == 2) {
      EXPECT_EQ(out_.str(), "") << "nothing is checked after a usage error or an unreadable file";
    }
    // Unlike an empty out, an empty err is a demand: a passing run must print nothing on standard
    // error.
    if (row.err.empty()) {
      EXPECT_EQ(err_.str(), "");
    } else {
      EXPECT_NE(err_.str().find(row.err), std::string::npos) << err_.str();
    }
  }
}

}  // namespace
