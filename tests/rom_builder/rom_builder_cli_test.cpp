/*
 * Runs RunRomBuilder inside the test process with argument lists and string streams, and judges
 * each run by its exit status, the text on both streams and the files left behind. The fixture
 * gives every test a fresh directory of small input images; tests go through Run, which fills in
 * the directory and empties the streams first, and then read the ROM back or list the directory
 * with Files. Successful runs come first, then a failing output stream, sizes and help. A table of
 * wrong command lines closes the file, each of which must leave the directory's file list as it
 * was.
 */
#include "rom_builder_cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pe_image.h"
#include "rom_reader.h"
#include "tests/common/failing_stream.h"
#include "test_images.h"

namespace rom_builder {
namespace {

namespace fs = std::filesystem;

// Holds one test's directory and the two streams of its latest run. GoogleTest builds a new
// fixture object for each test, so nothing carries over between tests; within one test, files stay
// from run to run while the streams are emptied.
class RomBuilderCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps two tests of this fixture apart even when they run in parallel
    // processes. A repeat of the same test with the same seed gets the same path, which is why the
    // directory is removed before it is filled.
    dir_ = fs::temp_directory_path() /
           ("rom_builder_cli_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an interrupted run would show up in Files() and break the tests that compare
    // the exact list.
    fs::remove_all(dir_);
    // Creates the parent as well, so this must come before the first Write. The te folder starts
    // empty and serves both as a target for --te-dir and as a path that is a folder where a file
    // is expected.
    fs::create_directories(dir_ / "te");
    Write("a.efi", rom_test::RelocatableImage());
    Write("b.efi", rom_test::RelocatableImage());
    // The small harness leaves room for modules in a 64 KiB ROM. The one below takes up all 65536
    // bytes of such a ROM, for the row where the files cannot fit. Both appear in every exact file
    // list, so another input added here means changing those lists.
    Write("harness.bin", rom_test::TestHarness(4096));
    Write("harness64k.bin", rom_test::TestHarness(64 * 1024));
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a run opens it. Binary mode keeps image bytes from being translated as line
    // ends.
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // For expected messages and for tests that call RunRomBuilder directly, where no placeholder is
  // replaced. The file need not exist.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // "{dir}" in an argument stands for the test directory.
  int Run(std::vector<std::string> args) {
    // The arguments are taken by value, so a table row keeps its placeholder. One placeholder per
    // argument is replaced, the first: in "RscRouterPei={dir}/a.efi" it is found at index 13 and
    // its 5 characters give way to the path.
    for (std::string& arg : args) {
      const std::size_t at = arg.find("{dir}");
      if (at != std::string::npos) arg.replace(at, 5, dir_.string());
    }
    // Without this, a test that runs the builder several times could find the expected text in the
    // output of an earlier run.
    out_.str("");
    err_.str("");
    return RunRomBuilder(args, out_, err_);
  }

  // Every file in the test directory and below, sorted: what a run left.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      // Folders are skipped, so the empty te folder never appears in a list; files in it appear as
      // "te/NAME".
      if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir_).string());
    }
    // Directory iteration has no defined order, and the callers compare whole vectors.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(RomBuilderCli, WritesTheRomAndListsItsLayout) {
  // Neither module is given a GUID, so the ones expected below must come from the module names
  // alone.
  EXPECT_EQ(Run({"--output", "{dir}/rom.bin", "--size", "128K", "--harness", "{dir}/harness.bin", "--peim",
                 "RscRouterPei={dir}/a.efi", "--peim", "DKelInitPei={dir}/b.efi"}),
            kExitBuilt)
      << err_.str();
  EXPECT_EQ(fs::file_size(dir_ / "rom.bin"), 128u * 1024);
  const std::string layout = out_.str();
  // The ROM ends at 4 GiB: 128K is 0x20000 bytes, and 0x100000000 - 0x20000 = 0xFFFE0000.
  EXPECT_NE(layout.find("ROM of 131072 bytes at 0xFFFE0000-0xFFFFFFFF"), std::string::npos) << layout;
  // The expected text stops at "0x", so the test pins the name, GUID and format but not where the
  // module is placed.
  EXPECT_NE(layout.find("PEIM RscRouterPei {D40D2480-5279-499A-B3E9-4BE0A2F19E36} TE image 0x"), std::string::npos)
      << layout;
  EXPECT_NE(layout.find("PEIM DKelInitPei {8ACA3C95-5B51-4433-BDF3-B91A20EA945F} TE image 0x"), std::string::npos)
      << layout;
  // In decimal: 40 + 608 - 312 = 336.
  EXPECT_NE(layout.find(", 336 bytes, RVA 0 at 0x"), std::string::npos) << "40 + 0x260 - 0x138 bytes: " << layout;
  EXPECT_NE(layout.find("1 relocations applied"), std::string::npos) << layout;
  EXPECT_NE(layout.find("volume top file BootHarness {1BA0062E-C779-4582-8566-336AE8F78F09}"), std::string::npos)
      << layout;
  EXPECT_TRUE(err_.str().empty());
}

TEST_F(RomBuilderCli, WritesEachTeImageAsStoredInTheRom) {
  // Asserted rather than expected, as the rest of the test reads the files this run writes.
  ASSERT_EQ(Run({"-o", "{dir}/rom.bin", "--te-dir", "{dir}/te", "--harness", "{dir}/harness.bin", "--peim",
                 "RscRouterPei={dir}/a.efi", "--peim", "DKelInitPei={dir}/b.efi"}),
            kExitBuilt)
      << err_.str();
  // An exact list, so a temporary file left beside the outputs would fail here too.
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.efi", "b.efi", "harness.bin", "harness64k.bin", "rom.bin",
                                               "te/DKelInitPei.te", "te/RscRouterPei.te"}));
  const std::vector<std::uint8_t> rom = pe_check::ReadFileBytes(dir_ / "rom.bin");
  std::vector<std::vector<std::uint8_t>> stored;
  for (const rom_test::FileView& file : rom_test::ReadFiles(rom)) {
    // In the PI firmware volume format, file type 0x06 is a PEIM and section type 0x12 a TE image.
    // The top file and any padding are passed over.
    if (file.type != 0x06) continue;
    for (const rom_test::SectionView& section : file.sections) {
      if (section.type == 0x12) {
        // A section's size counts its 4-byte header, so the image runs from offset + 4 to offset +
        // size: a section of 340 bytes holds an image of 336.
        stored.emplace_back(rom.begin() + static_cast<std::ptrdiff_t>(section.offset + 4),
                            rom.begin() + static_cast<std::ptrdiff_t>(section.offset + section.size));
      }
    }
  }
  // Must hold before the indexing below. The images are expected in the order of the --peim
  // options, not in the alphabetical order of the file names.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(pe_check::ReadFileBytes(dir_ / "te" / "RscRouterPei.te"), stored[0]);
  EXPECT_EQ(pe_check::ReadFileBytes(dir_ / "te" / "DKelInitPei.te"), stored[1]);
  EXPECT_NE(out_.str().find("wrote " + Path("te/DKelInitPei.te")), std::string::npos) << out_.str();
}

TEST_F(RomBuilderCli, StoresPe32ImagesWhenAsked) {
  ASSERT_EQ(Run({"-o", "{dir}/rom.bin", "--format", "pe32", "--harness", "{dir}/harness.bin", "--peim",
                 "RscRouterPei={dir}/a.efi"}),
            kExitBuilt)
      << err_.str();
  // The GUID is the same as for a TE build: it follows the module's name, not the format it is
  // stored in.
  EXPECT_NE(out_.str().find("PEIM RscRouterPei {D40D2480-5279-499A-B3E9-4BE0A2F19E36} PE32 image 0x"),
            std::string::npos)
      << out_.str();
}

TEST_F(RomBuilderCli, WritesTheRomToStandardOutputForADash) {
  ASSERT_EQ(Run({"-o", "-", "--size", "64K", "--harness", "{dir}/harness.bin", "--peim", "RscRouterPei={dir}/a.efi"}),
            kExitBuilt)
      << err_.str();
  const std::string rom = out_.str();
  // The exact size shows that no layout text was mixed into the ROM's bytes.
  ASSERT_EQ(rom.size(), 64u * 1024);
  // The ROM begins with the firmware volume header, whose signature follows a 16-byte zero vector,
  // a 16-byte GUID and an 8-byte length: 16 + 16 + 8 = 40.
  EXPECT_EQ(rom.substr(40, 4), "_FVH");
  EXPECT_NE(err_.str().find("ROM of 65536 bytes"), std::string::npos) << "the layout goes to standard error";
  EXPECT_FALSE(fs::exists(dir_ / "-"));
}

// For a platform's own flash layout: the volume alone, at the address it
// will sit at, its modules rebased to execute there, no harness and no top
// file; the room after the modules stays erased.
TEST_F(RomBuilderCli, BuildsTheVolumeAloneAtAGivenFlashAddress) {
  ASSERT_EQ(Run({"-o", "{dir}/volume.bin", "--size", "128K", "--volume-address", "0xFF800000", "--peim",
                 "RscRouterPei={dir}/a.efi", "--peim", "DKelInitPei={dir}/b.efi"}),
            kExitBuilt)
      << err_.str();
  const std::vector<std::uint8_t> volume = pe_check::ReadFileBytes(dir_ / "volume.bin");
  ASSERT_EQ(volume.size(), 128u * 1024);
  // The last address is 0xFF800000 + 0x20000 - 1 = 0xFF81FFFF.
  EXPECT_NE(out_.str().find("volume of 131072 bytes at 0xFF800000-0xFF81FFFF"), std::string::npos) << out_.str();
  // The prefix matches 0xFF800000 to 0xFF80FFFF, the first 64 KiB of the volume. A module rebased
  // for a ROM of this size ending at 4 GiB would show 0xFFFE or 0xFFFF instead.
  EXPECT_NE(out_.str().find("TE image 0xFF80"), std::string::npos) << "rebased into the volume: " << out_.str();
  EXPECT_EQ(out_.str().find("volume top file"), std::string::npos) << out_.str();
  std::vector<std::uint8_t> types;
  for (const rom_test::FileView& file : rom_test::ReadFiles(volume)) {
    if (file.type != 0xF0) types.push_back(file.type);  // pad files before each aligned image
  }
  EXPECT_EQ(types, (std::vector<std::uint8_t>{0x06, 0x06})) << "two PEIM files, no volume top file";
  EXPECT_EQ(volume.back(), 0xFF) << "erased";
}

using test_streams::FailingBuffer;

// Calls RunRomBuilder directly because Run passes the fixture's own string streams, which accept
// every write.
TEST_F(RomBuilderCli, AFailedWriteToStandardOutputIsExit3AndPutsNoFileInPlace) {
  for (const bool romToStdout : {false, true}) {
    SCOPED_TRACE(romToStdout ? "the ROM to standard output" : "the layout to standard output");
    FailingBuffer full;
    std::ostream out(&full);
    std::vector<std::string> args = {"-o", romToStdout ? "-" : Path("rom.bin"), "--te-dir", Path("te"),
                                     "--harness", Path("harness.bin"), "--peim", "RscRouterPei=" + Path("a.efi")};
    std::ostringstream err;
    EXPECT_EQ(RunRomBuilder(args, out, err), kExitWriteFailed);
    EXPECT_NE(err.str().find("standard output: cannot write the"), std::string::npos) << err.str();
    // Both passes share the directory, so a file left by the first would also fail the second. The
    // list holds only if no output stays in place once standard output has failed, even when the
    // ROM itself was bound for a file.
    EXPECT_EQ(Files(), (std::vector<std::string>{"a.efi", "b.efi", "harness.bin", "harness64k.bin"}))
        << "neither the ROM nor a TE image, nor a temporary file";
  }
  FailingBuffer full;
  std::ostream out(&full);
  std::ostringstream err;
  // Help writes no file, yet text that could not be delivered still counts as a failed write.
  EXPECT_EQ(RunRomBuilder({"--help"}, out, err), kExitWriteFailed);
}

TEST_F(RomBuilderCli, SizeTakesBytesOrKibibytesOrMebibytes) {
  for (const std::string size : {"65536", "64K", "1M"}) {
    SCOPED_TRACE(size);
    // The name A comes with its own GUID, the NAME:GUID=IMAGE form, so no published file name is
    // needed.
    EXPECT_EQ(Run({"-o", "{dir}/rom.bin", "--size", size, "--harness", "{dir}/harness.bin", "--peim",
                   "A:01234567-89AB-CDEF-0123-456789ABCDEF={dir}/a.efi"}),
              kExitBuilt)
        << err_.str();
  }
  // Each run replaces the rom.bin of the one before, so this is the size from the last one, 1M.
  EXPECT_EQ(fs::file_size(dir_ / "rom.bin"), 1024u * 1024);
}

TEST_F(RomBuilderCli, HelpGoesToStandardOutput) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    // No output, harness or module is given: help must win over the checks for required options.
    EXPECT_EQ(Run({option}), kExitBuilt);
    EXPECT_NE(out_.str().find("--peim"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("Exit status: 0 done as asked (the ROM was written), 2 bad usage or input"),
              std::string::npos)
        << out_.str();
    EXPECT_EQ(err_.str(), "");
  }
}

// One wrong command line and the error it must give. The message is a part of the expected text,
// looked for anywhere on standard error.
struct Misuse {
  const char* shows;
  std::vector<std::string> args;  // "{dir}" is replaced by the test directory
  int exit;
  std::string message;  // "{dir}" is replaced as well
};

// The arguments of a good run, with `extra` in front (a later value of an
// option wins in CLI11 only for single options, so rows that change one
// give all arguments themselves).
std::vector<std::string> Good(std::vector<std::string> extra) {
  // These go after `extra`, so a row that needs a particular argument last, such as --peim without
  // its value, cannot use this helper.
  for (const char* arg : {"--harness", "{dir}/harness.bin", "--peim", "RscRouterPei={dir}/a.efi"}) {
    extra.push_back(arg);
  }
  return extra;
}

TEST_F(RomBuilderCli, MisuseAndBadInputAreClearErrors) {
  // Some rows rest on arithmetic. 18014398509481984K is 2^54 * 2^10 = 2^64, which would wrap to 0
  // bytes; the expected message shows it is refused as a number instead. 0xFFFF0000 leaves exactly
  // 64 KiB below 4 GiB, and as that row gives no --size, it relies on the default being larger.
  const std::vector<Misuse> rows = {
      {"no output", {"--harness", "{dir}/harness.bin", "--peim", "A={dir}/a.efi"}, kExitUsage, "--output is required"},
      {"no module", {"-o", "{dir}/rom.bin", "--harness", "{dir}/harness.bin"}, kExitUsage, "--peim is required"},
      {"no harness",
       {"-o", "{dir}/rom.bin", "--peim", "RscRouterPei={dir}/a.efi"},
       kExitUsage,
       "give the harness (--harness BIN) or build the volume alone"},
      {"an unknown option", Good({"-o", "{dir}/rom.bin", "--compress"}), kExitUsage, "--compress"},
      {"an option without its value",
       {"-o", "{dir}/rom.bin", "--harness", "{dir}/harness.bin", "--peim"},
       kExitUsage,
       "--peim"},
      {"a stray argument", Good({"-o", "{dir}/rom.bin", "extra"}), kExitUsage, "extra"},
      {"a size that is no number", Good({"-o", "{dir}/rom.bin", "--size", "big"}), kExitUsage, "--size \"big\""},
      {"a size with a unit it does not know", Good({"-o", "{dir}/rom.bin", "--size", "64KB"}), kExitUsage,
       "--size \"64KB\": expected a byte count"},
      {"a negative size", Good({"-o", "{dir}/rom.bin", "--size", "-64K"}), kExitUsage, "--size"},
      {"a size of zero", Good({"-o", "{dir}/rom.bin", "--size", "0"}), kExitUsage,
       "--size \"0\" is 0 bytes: expected a non-zero multiple of 64 KiB"},
      {"a size off the 64 KiB granule", Good({"-o", "{dir}/rom.bin", "--size", "100000"}), kExitUsage,
       "multiple of 64 KiB"},
      {"a size above 16 MiB", Good({"-o", "{dir}/rom.bin", "--size", "32M"}), kExitUsage, "at most 16 MiB"},
      {"a size that wraps 64 bits", Good({"-o", "{dir}/rom.bin", "--size", "18014398509481984K"}), kExitUsage,
       "expected a byte count"},
      {"a format it does not know", Good({"-o", "{dir}/rom.bin", "--format", "elf"}), kExitUsage, "--format"},
      {"TE images asked of a PE32 ROM", Good({"-o", "{dir}/rom.bin", "--format", "pe32", "--te-dir", "{dir}/te"}),
       kExitUsage, "--te-dir writes TE images, but --format pe32 stores none"},
      {"module without a name",
       {"-o", "{dir}/rom.bin", "--harness", "{dir}/harness.bin", "--peim", "{dir}/a.efi"},
       kExitUsage,
       "expected NAME=IMAGE"},
      {"module without an image",
       {"-o", "{dir}/rom.bin", "--harness", "{dir}/harness.bin", "--peim", "RscRouterPei="},
       kExitUsage,
       "expected NAME=IMAGE"},
      {"a file name that is no GUID",
       {"-o", "{dir}/rom.bin", "--harness", "{dir}/harness.bin", "--peim", "A:1234={dir}/a.efi"},
       kExitUsage,
       "with the GUID in registry form"},
      {"a GUID without a name",
       {"-o", "{dir}/rom.bin", "--harness", "{dir}/harness.bin", "--peim",
        ":01234567-89AB-CDEF-0123-456789ABCDEF={dir}/a.efi"},
       kExitUsage,
       "expected NAME:GUID=IMAGE"},
      {"a module with no published file name",
       {"-o", "{dir}/rom.bin", "--harness", "{dir}/harness.bin", "--peim", "OtherPei={dir}/a.efi"},
       kExitBadInput,
       "module \"OtherPei\" has no published file name; give one (NAME:GUID=IMAGE)"},
      {"missing image",
       {"-o", "{dir}/rom.bin", "--harness", "{dir}/harness.bin", "--peim", "RscRouterPei={dir}/none.efi"},
       kExitBadInput,
       "none.efi: cannot open"},
      {"an image that is a folder",
       {"-o", "{dir}/rom.bin", "--harness", "{dir}/harness.bin", "--peim", "RscRouterPei={dir}/te"},
       kExitBadInput,
       "te: is a directory"},
      {"harness is not a PE32 image but a module is",
       {"-o", "{dir}/rom.bin", "--harness", "{dir}/harness.bin", "--peim", "RscRouterPei={dir}/harness.bin"},
       kExitBadInput,
       "harness.bin: not a PE32 image"},
      {"missing harness",
       {"-o", "{dir}/rom.bin", "--harness", "{dir}/none.bin", "--peim", "RscRouterPei={dir}/a.efi"},
       kExitBadInput,
       "none.bin: cannot open"},
      {"a harness that fills the whole ROM",
       {"-o", "{dir}/rom.bin", "--size", "64K", "--harness", "{dir}/harness64k.bin", "--peim",
        "RscRouterPei={dir}/a.efi"},
       kExitBadInput,
       "harness64k.bin (the harness) does not fit: the files need"},
      {"an ELF program as the harness",
       {"-o", "{dir}/rom.bin", "--harness", "{dir}/program.elf", "--peim", "RscRouterPei={dir}/a.efi"},
       kExitBadInput,
       "program.elf: not a boot harness: it is an ELF file"},
      {"a file larger than any image",
       {"-o", "{dir}/rom.bin", "--harness", "{dir}/harness.bin", "--peim", "RscRouterPei={dir}/huge.efi"},
       kExitBadInput,
       "huge.efi: is 17825792 bytes, larger than any PEI module image or ROM can be"},
      {"neither a harness nor a volume address", {"-o", "{dir}/rom.bin", "--peim", "RscRouterPei={dir}/a.efi"},
       kExitUsage, "give the harness (--harness BIN) or build the volume alone (--volume-address ADDRESS)"},
      {"a harness and a volume address",
       Good({"-o", "{dir}/rom.bin", "--volume-address", "0xFFF00000"}),
       kExitUsage, "excludes"},
      {"a volume address that is no number",
       {"-o", "{dir}/rom.bin", "--volume-address", "top", "--peim", "RscRouterPei={dir}/a.efi"},
       kExitUsage, "--volume-address \"top\": expected a multiple of 64 KiB"},
      {"a volume that would pass 4 GiB",
       {"-o", "{dir}/rom.bin", "--volume-address", "0xFFFF0000", "--peim", "RscRouterPei={dir}/a.efi"},
       kExitUsage, "ends at or below 4 GiB"},
      {"an output folder that does not exist", Good({"-o", "{dir}/none/rom.bin"}), kExitBadInput,
       "the folder {dir}/none does not exist"},
      {"an output that is a folder", Good({"-o", "{dir}/te"}), kExitBadInput, "exists and is not a regular file"},
      {"an output that is an input", Good({"-o", "{dir}/a.efi"}), kExitBadInput,
       "a.efi: is an input as well as an output"},
      {"a TE folder that does not exist", Good({"-o", "{dir}/rom.bin", "--te-dir", "{dir}/none"}), kExitBadInput,
       "--te-dir {dir}/none: not a folder"},
      {"a TE image that would overwrite an input",
       {"-o", "{dir}/rom.bin", "--te-dir", "{dir}", "--harness", "{dir}/harness.bin", "--peim",
        "RscRouterPei={dir}/RscRouterPei.te"},
       kExitBadInput,
       "RscRouterPei.te: is an input as well as an output"},
      {"the ROM and a TE image to one path",
       Good({"-o", "{dir}/te/RscRouterPei.te", "--te-dir", "{dir}/te"}),
       kExitBadInput,
       "te/RscRouterPei.te: two outputs would be written to it"},
      {"a module name that is a path, with TE images to write",
       {"-o", "{dir}/rom.bin", "--te-dir", "{dir}/te", "--harness", "{dir}/harness.bin", "--peim",
        "../Up:01234567-89AB-CDEF-0123-456789ABCDEF={dir}/a.efi"},
       kExitUsage,
       "--te-dir: the module name \"../Up\" cannot name a file"},
  };
  // An input with the very name --te-dir would give this module's TE image, for the row where the
  // two collide. This and the next two files are used by single rows and are made here so that the
  // other tests' file lists stay short.
  Write("RscRouterPei.te", rom_test::RelocatableImage());
  Write("program.elf", {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0x3E, 0, 1, 0, 0, 0});
  // One byte over 16 MiB, sparse: refused from its size before it is read.
  std::ofstream(dir_ / "huge.efi").close();
  // 17 * 1024 * 1024 = 17825792, the byte count in the row's message. The file has to exist before
  // it can be resized.
  fs::resize_file(dir_ / "huge.efi", 17u * 1024 * 1024);
  // Taken after the extra inputs are written; taken earlier, every row would seem to have left
  // files behind.
  const std::vector<std::string> before = Files();
  for (const Misuse& row : rows) {
    SCOPED_TRACE(row.shows);
    // Expected, not asserted, so one failing row does not hide the rest; the trace names the row.
    EXPECT_EQ(Run(row.args), row.exit);
    std::string message = row.message;
    // Replaces every placeholder, on a copy because the row is const. The search starts afresh
    // each time and ends when none is left.
    for (std::size_t at; (at = message.find("{dir}")) != std::string::npos;) message.replace(at, 5, dir_.string());
    EXPECT_NE(err_.str().find(message), std::string::npos) << err_.str();
    EXPECT_EQ(Files(), before) << "nothing is written on an error";
  }
}

}  // namespace
}  // namespace rom_builder
