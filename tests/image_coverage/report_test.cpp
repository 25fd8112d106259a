// The report, the lcov tracefile and the gate of image-coverage, on the
// shipped images and their debug twins with stores made here: every item
// reached, or all but one instruction or one jump direction. The gate
// fails on what is neither reached nor reviewed and on a reviewed entry
// that is reached; the command line keeps its exit statuses; genhtml
// renders the tracefile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/image/image_engine.h"
#include "tests/boot/engine_choice.h"
#include "tools/image_coverage/coverage_report.h"
#include "tools/image_coverage/image_coverage_cli.h"

namespace {

namespace fs = std::filesystem;
namespace coverage = sim::coverage;
using image_coverage::Instruction;
using image_coverage::ShippedCode;

// The order is relied on: SetUp fills codes_ in this order, so codes_[0] is RscRouterPei and
// codes_[1] is DKelInitPei wherever a test indexes them.
constexpr const char* kNames[] = {"RscRouterPei", "DKelInitPei"};

// Holds the decoded instructions of both images, unmarked, and a folder of the test's own. A test
// takes the full store from Everything(), clears the flags or drops the image it is about, and
// passes the result through With() or Gate().
class ImageCoverageReport : public ::testing::Test {
 protected:
  // Both twins are looked for before either is read. FAIL and GTEST_SKIP return from SetUp at
  // once, so a missing twin leaves dir_ and codes_ empty and the test body does not run.
  void SetUp() override {
    boot::RequireEngine(sim::Engine::Image);
    for (const char* name : kNames) {
      if (!fs::is_regular_file(sim::DefaultImageDir() / (std::string(name) + ".debug.efi"))) {
        const std::string missing = "the debug twin " + std::string(name) + ".debug.efi is missing from " +
                                    sim::DefaultImageDir().string() + "; the target build links it";
        if (boot::ImagesRequired()) FAIL() << missing;
        GTEST_SKIP() << missing;
      }
    }
    // The process id and the test's name keep tests that run at the same time in separate
    // processes out of each other's files.
    dir_ = fs::path(::testing::TempDir()) /
           ("image_coverage_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A parameterized test's name holds a slash, as in ExitsWithItsStatus/Help, so the path can be
    // more than one new folder deep.
    fs::create_directories(dir_);
    for (const char* name : kNames) {
      codes_.push_back(image_coverage::ReadShippedCode(sim::DefaultImageDir(), name, PEI_SYMBOLIZER, PEI_SOURCE_DIR));
    }
  }
  void TearDown() override {
    // dir_ is still empty when SetUp stopped early. The error_code form reports a failed removal
    // in ec, which is ignored, instead of throwing out of TearDown.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // A store with every instruction and direction of both images reached.
  coverage::Store Everything() const {
    coverage::Store store;
    for (const ShippedCode& code : codes_) {
      coverage::ImageFlags& image = store[{code.name, code.hash}];
      image.name = code.name;
      image.hash = code.hash;
      // An x86 instruction is at most 15 bytes long, so 16 bytes past the start of the last one
      // covers it whole. This counts on the instructions being in rising order of rva, which also
      // keeps every index into flags below in range.
      image.size = code.instructions.back().rva + 16;
      image.flags.assign(image.size, 0);
      for (const Instruction& i : code.instructions) {
        // Only the first byte of an instruction carries flags. A conditional jump gets all three,
        // any other instruction kReached alone, and the bytes in between stay 0.
        image.flags[i.rva] = coverage::kReached | (i.jump ? coverage::kTaken | coverage::kNotTaken : 0);
      }
    }
    return store;
  }
  // The store is applied to a copy, so codes_ stays unmarked and one test can judge several stores
  // in turn.
  std::vector<ShippedCode> With(const coverage::Store& store) const {
    std::vector<ShippedCode> codes = codes_;
    for (ShippedCode& code : codes) image_coverage::ApplyStore(code, store);
    return codes;
  }
  // The first conditional jump of DKelInitPei.
  const Instruction& AJump() const {
    // The reference returned points into codes_, so it holds as long as the fixture does not
    // change that vector. With no jump found the exception fails the test.
    for (const Instruction& i : codes_[1].instructions) {
      if (i.jump) return i;
    }
    throw std::runtime_error("no jump");
  }
  fs::path Write(const std::string& name, const std::string& text) const {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned. A second call with the same name replaces the text.
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  // Runs the gate on a store and the text of a reviewed list, and returns what the gate printed.
  // The verdict goes to *pass. "LIST" is the name the gate prints for the list, so messages can be
  // compared without the folder's path.
  std::string Gate(const coverage::Store& store, const std::string& list, bool* pass) const {
    std::ostringstream out;
    const fs::path file = Write("unreachable.toml", list);
    *pass = image_coverage::Judge(out, With(store), image_coverage::ReadReviewedList(file), "LIST");
    return out.str();
  }

  fs::path dir_;
  std::vector<ShippedCode> codes_;
};

TEST_F(ImageCoverageReport, CodeIsDecodedFromTheChunksWithFunctionsAndLines) {
  for (const ShippedCode& code : codes_) {
    // ASSERT stops here on an image that is nearly empty, before the share of lines below is
    // worked out from its size.
    ASSERT_GT(code.instructions.size(), 300u) << code.name;
    size_t withLine = 0;
    // A source line of 0 stands for an instruction without line information.
    for (const Instruction& i : code.instructions) withLine += i.source.line != 0 ? 1 : 0;
    // The compiler's own runtime helpers (assembly) may lack lines; the
    // modules' code has them.
    EXPECT_GT(withLine, code.instructions.size() * 9 / 10) << code.name;
  }
  // Entry points are functions, declared in their source files.
  const auto entry = std::find_if(codes_[1].functions.begin(), codes_[1].functions.end(),
                                  [](const image_coverage::Function& f) { return f.name == "DKelInitPeiEntry"; });
  ASSERT_NE(entry, codes_[1].functions.end());
  EXPECT_EQ(entry->declared.file, "controller_init/entry.cpp");
}

TEST_F(ImageCoverageReport, EverythingReachedPassesTheGate) {
  // Starts as the opposite of what is expected, so the check below holds only if the gate sets it.
  bool pass = false;
  const std::string text = Gate(Everything(), "", &pass);
  EXPECT_TRUE(pass) << text;
  std::ostringstream report;
  image_coverage::WriteReport(report, With(Everything()), "STORE");
  EXPECT_NE(report.str().find("100.0 %"), std::string::npos);
  EXPECT_EQ(report.str().find("never reached"), std::string::npos) << report.str();
}

TEST_F(ImageCoverageReport, AnUnreachedDirectionFailsUntilTheListNamesIt) {
  coverage::Store store = Everything();
  const Instruction& jump = AJump();
  // Clears the one bit and leaves the jump reached and seen not taken, so exactly one item is
  // open. The cast is needed because ~ works on int.
  store[{codes_[1].name, codes_[1].hash}].flags[jump.rva] &= static_cast<uint8_t>(~coverage::kTaken);
  const std::string function = codes_[1].functions[jump.function].name, line = jump.source.ToString();
  bool pass = true;
  std::string text = Gate(store, "", &pass);
  EXPECT_FALSE(pass);
  EXPECT_NE(text.find("not reached and not in LIST: DKelInitPei " + function + " " + line + " taken"),
            std::string::npos)
      << text;
  // The table header is the first line of the list, which is why the message further down reads
  // LIST:1.
  const std::string entry = "[[unreachable]]\nimage = \"DKelInitPei\"\nfunction = \"" + function + "\"\nline = \"" +
                            line + "\"\nwhat = \"taken\"\nreason = \"a test\"\n";
  text = Gate(store, entry, &pass);
  EXPECT_TRUE(pass) << text;
  // Once reached, the entry is false and fails the gate.
  text = Gate(Everything(), entry, &pass);
  EXPECT_FALSE(pass);
  EXPECT_NE(text.find("LIST:1 names DKelInitPei " + function + " " + line + " taken, which is reached now"),
            std::string::npos)
      << text;
}

TEST_F(ImageCoverageReport, AnImageNotBootedFailsTheGate) {
  coverage::Store store = Everything();
  // Entries are found by name and hash together, so without this one the gate has no record of
  // RscRouterPei, while the other image stays fully reached.
  store.erase({codes_[0].name, codes_[0].hash});
  bool pass = true;
  const std::string text = Gate(store, "", &pass);
  EXPECT_FALSE(pass);
  EXPECT_NE(text.find("RscRouterPei was not booted in this run"), std::string::npos) << text;
}

TEST_F(ImageCoverageReport, AnUnreachedInstructionIsReportedWithItsLine) {
  coverage::Store store = Everything();
  // The middle instruction may be a jump or not. Setting its flags to 0 clears the directions too,
  // so it counts as never reached in either case.
  const Instruction& i = codes_[1].instructions[codes_[1].instructions.size() / 2];
  store[{codes_[1].name, codes_[1].hash}].flags[i.rva] = 0;
  std::ostringstream report;
  image_coverage::WriteReport(report, With(store), "STORE");
  char rva[16];
  std::snprintf(rva, sizeof rva, "0x%04X", i.rva);
  const std::string text = report.str();
  // A row for an unreached instruction starts with four spaces and its address. The text is cut
  // from there to the line's end, so the source line and function must stand in that same row and
  // not just somewhere in the report.
  const size_t at = text.find(std::string("    ") + rva);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string row = text.substr(at, text.find('\n', at) - at);
  EXPECT_NE(row.find(i.source.ToString()), std::string::npos) << row;
  EXPECT_NE(row.find(codes_[1].functions[i.function].name), std::string::npos) << row;
}

TEST_F(ImageCoverageReport, GenhtmlRendersTheTracefile) {
  coverage::Store store = Everything();
  store[{codes_[1].name, codes_[1].hash}].flags[AJump().rva] = 0;
  const fs::path info = dir_ / "images.info";
  {
    // The inner scope closes the stream, so the tracefile is complete on disk before genhtml opens
    // it.
    std::ofstream out(info);
    image_coverage::WriteTracefile(out, With(store));
  }
  // Changing to the source folder first lets relative source paths resolve there. With && a failed
  // cd also gives a status other than 0, and 2>&1 puts the error output into the log that the
  // assertion prints.
  const std::string command = "cd '" + std::string(PEI_SOURCE_DIR) + "' && genhtml --branch-coverage --quiet -o '" +
                              (dir_ / "html").string() + "' '" + info.string() + "' > '" + (dir_ / "genhtml.log").string() +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream log(dir_ / "genhtml.log");
  std::stringstream text;
  text << log.rdbuf();
  ASSERT_EQ(status, 0) << text.str();
  EXPECT_TRUE(fs::is_regular_file(dir_ / "html" / "index.html"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "html" / "controller_init" / "entry.cpp.gcov.html"));
}

// The command line: inputs checked before anything is written.
struct CliCase {
  const char* name;
  // The folder is not known yet when the table is built, so the cases carry a placeholder.
  std::vector<std::string> args;  // "DIR" becomes the test's folder
  int status;
  const char* says;  // in standard error, or in standard output for status 0 and 1
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class ImageCoverageCli : public ImageCoverageReport, public ::testing::WithParamInterface<CliCase> {};

TEST_P(ImageCoverageCli, ExitsWithItsStatus) {
  // Every case gets the same four files and picks among them by its arguments, so what a case does
  // depends on its table row alone.
  Write("store.txt", coverage::Format(Everything()));
  Write("bad-store.txt", "not a store\n");
  Write("empty.toml", "");
  Write("bad.toml", "[[unreachable]]\nimage = \"DKelInitPei\"\n");
  std::vector<std::string> args;
  for (std::string a : GetParam().args) {
    for (size_t at; (at = a.find("DIR")) != std::string::npos;) a.replace(at, 3, dir_.string());
    args.push_back(a);
  }
  // The views point into the strings of args, so they are made only once args is complete. A later
  // push_back could move the strings and leave the views dangling.
  const std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out, err;
  const int status = image_coverage::RunImageCoverage(views, out, err);
  EXPECT_EQ(status, GetParam().status) << out.str() << err.str();
  const std::string shown = GetParam().status <= 1 ? out.str() : err.str();
  EXPECT_NE(shown.find(GetParam().says), std::string::npos) << shown;
  // A usage error must be found before the report is opened, so not even an empty file may be
  // there.
  if (GetParam().status == image_coverage::kExitUsage) {
    EXPECT_FALSE(fs::exists(dir_ / "report.txt"));
  }
}

// Status 0 is success, 1 a gate that failed, and 2 a usage or input error. NothingRecorded names a
// store file that does not exist: it reads as an empty store, so the run is judged and fails with
// 1 instead of being refused with 2.
const CliCase kCliCases[] = {
    {"Help", {"--help"}, 0, "--store"},
    {"Version", {"--version"}, 0, "image-coverage "},
    {"NoStore", {}, 2, "--store is required"},
    {"StoreNotAStore", {"--store", "DIR/bad-store.txt", "--report", "DIR/report.txt"}, 2, "not an image coverage store"},
    {"NoImages", {"--store", "DIR/store.txt", "--images", "DIR/none", "--report", "DIR/report.txt"}, 2, "is missing"},
    {"BadList", {"--store", "DIR/store.txt", "--judge", "--unreachable", "DIR/bad.toml", "--report", "DIR/report.txt"}, 2,
     "the entry has no \"function\""},
    {"BothToStandardOutput", {"--store", "DIR/store.txt", "--report", "-", "--lcov", "-"}, 2, "-"},
    {"OutputFolderMissing", {"--store", "DIR/store.txt", "--report", "DIR/none/report.txt"}, 2,
     "image-coverage: --report "},
    {"NotJudged", {"--store", "DIR/store.txt", "--report", "DIR/report.txt"}, 0, "not judged"},
    {"Judged", {"--store", "DIR/store.txt", "--report", "DIR/report.txt", "--lcov", "DIR/x.info", "--judge",
                "--unreachable", "DIR/empty.toml"}, 0, "image coverage gate: passed"},
    {"NothingRecorded", {"--store", "DIR/none.txt", "--report", "DIR/report.txt", "--judge", "--unreachable",
                         "DIR/empty.toml"}, 1, "image coverage gate: FAILED"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImageCoverageCli, ::testing::ValuesIn(kCliCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
