// The command line: exit statuses and diagnostics; inputs and outputs
// checked before anything runs; outputs written whole or not at all;
// standard input and output for "-"; --help, --version and the subcommand
// suggestion.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/pei_sim/cli_run.h"
#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/common/version.h"
#include "tools/pei-sim/cli.h"

namespace peisim {
namespace {

namespace fs = std::filesystem;

// A folder of its own for one test, removed with everything in it.
class TempDir {
 public:
  // Must run inside a test, because current_test_info() is null elsewhere. Two objects alive at
  // once in one test would share a path; the loops below avoid that by destroying each folder
  // before the next pass makes its own.
  TempDir() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test processes that run side by side apart, and the suite and test
    // names keep the tests of one process apart.
    path_ = fs::temp_directory_path() /
            ("pei_sim_cli_" + std::to_string(::getpid()) + "_" + test->test_suite_name() + "_" + test->name());
    // Clears what a run that was killed may have left under the same name, so each test starts
    // with an empty folder.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  // Cases take permissions away, and the entries of a folder without write permission cannot be
  // removed, so the owner's rights are added back before the removal. Errors go to `ignored`: a
  // dangling link, for one, has no target whose permissions could change, and a failure to tidy up
  // should not decide a test.
  ~TempDir() {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  // Every file below the folder with its contents (links as "-> target").
  std::map<std::string, std::string> Contents() const {
    // Sorted by relative name, so two snapshots compare equal whatever order the file system lists
    // entries in. Permissions and times are not part of a snapshot; a test that cares about them
    // checks them itself.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
      const std::string name = fs::relative(entry.path(), path_).string();
      // Asked first because the other type checks follow links: a link to a file would otherwise
      // be recorded as a copy of that file, and its replacement by a real file would go unnoticed.
      if (entry.is_symlink()) {
        files[name] = "-> " + fs::read_symlink(entry.path()).string();
      } else if (entry.is_regular_file() && entry.file_size() > 2 * kMaxScenarioBytes) {
        // Past twice the scenario limit only the size is recorded, which saves reading 300 MiB of
        // zeros twice. A change of content that keeps the size would not show for such a file.
        files[name] = "<" + std::to_string(entry.file_size()) + " bytes>";  // the sparse file of a case
      } else if (entry.is_regular_file()) {
        files[name] = ReadText(entry.path());
      } else if (entry.is_directory()) {
        files[name] = "<folder>";
      } else {
        // The named pipe of a case ends here. It must not be read, since opening a pipe for
        // reading waits for a writer.
        files[name] = "<other>";
      }
    }
    return files;
  }

 private:
  fs::path path_;
};

// Replaces whatever the file held. Binary mode keeps the byte count exact, which the size-limit
// cases depend on, and the stream closes on return, so the file is complete for the next step.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

// "T/" at the start of an argument stands for the test's folder.
std::vector<std::string> InFolder(std::vector<std::string> args, const fs::path& folder) {
  for (std::string& a : args) {
    // Only a leading "T/" counts. Joining does not normalise the path, so "T/./new.out" keeps its
    // "./", which the case of two names for one file needs, and a bare "T/" becomes the folder
    // with a trailing separator.
    if (a.rfind("T/", 0) == 0) a = (folder / a.substr(2)).string();
  }
  return args;
}

// A message with "T/" standing for the test's folder.
std::string Message(std::string text, const fs::path& folder) {
  // Joining with an empty name adds the trailing separator, so the replacement ends in one just as
  // "T/" does.
  const std::string dir = (folder / "").string();
  // Unlike InFolder this replaces every occurrence, as a message may name several paths. The
  // search goes on behind the inserted text: a temporary folder whose own path contains "T/" would
  // otherwise be expanded inside itself without end.
  for (size_t at = text.find("T/"); at != std::string::npos; at = text.find("T/", at + dir.size())) {
    text.replace(at, 2, dir);
  }
  return text;
}

// The permission checks mean nothing to root, which may open anything.
bool RunningAsRoot() { return ::geteuid() == 0; }

// ---------------------------------------------------------------------------
// Inputs

struct InputCase {
  const char* what;
  // Runs after the folder is made and before the first snapshot, so what it creates is not
  // mistaken for something the command wrote.
  std::function<void(const fs::path&)> prepare;  // makes what T/ holds
  std::vector<std::string> args;
  const char* standardInput;
  int code;
  // Searched for anywhere in standard error, so a case may give just the part that matters to it.
  const char* err;  // a part of standard error; "T/" stands for the test's folder
  bool needsPermissions = false;  // a case that root cannot show
};

// A valid board, so that a refusal in the output cases can only come from the output names.
const std::string kSmallBoard = "name = \"small\"\n[setup]\nboot-on-mode = 1\n";

std::vector<InputCase> InputCases() {
  auto none = [](const fs::path&) {};
  // The text is captured by value because the returned callable is stored in the table and runs
  // after this function has returned.
  auto file = [](std::string text) { return [text](const fs::path& d) { WriteText(d / "board.toml", text); }; };
  // Comments only: the size is all that is wrong with it.
  auto sized = [](size_t bytes) {
    // The newline takes the last byte, so the file is exactly `bytes` long; `bytes` must be at
    // least 1 or the subtraction wraps round.
    return [bytes](const fs::path& d) { WriteText(d / "board.toml", std::string(bytes - 1, '#') + "\n"); };
  };
  return {
      {"malformed file", file("[setup\n"), {"run", "T/board.toml"}, "", kExitUsage, "T/board.toml:1:7: malformed TOML"},
      {"unknown key", file("\n\nbogus = 1\n"), {"check", "T/board.toml"}, "", kExitUsage,
       "T/board.toml:3:1: unknown key 'bogus'"},
      {"value too large", file("[cmos]\nflag-byte = 0x100\n"), {"sweep", "T/board.toml"}, "", kExitUsage,
       "T/board.toml:2:13: cmos.flag-byte: expected an integer from 0 to 255"},
      {"pad named twice", file("[[gpio.pad]]\npad = 0x0301000A\n[[gpio.pad]]\npad = 0x0301000A\n"),
       {"run", "T/board.toml"}, "", kExitUsage, "T/board.toml:4:7: gpio.pad: pad 0x0301000A is described twice"},
      {"Setup bytes that overlap", file("[setup.bytes]\n10 = [1, 2]\n11 = 3\n"), {"run", "T/board.toml"}, "",
       kExitUsage, "T/board.toml:3:1: setup.bytes: byte 11 is given twice"},
      {"bad --set", none, {"run", "--set", "setup.size=70000"}, "", kExitUsage,
       "--set setup.size=70000: setup.size: expected an integer from 0 to 65536"},
      {"bad --boot-mode", none, {"run", "--boot-mode", "s9"}, "", kExitUsage, "expected a boot mode"},
      {"negative --boot-mode", none, {"run", "--boot-mode", "-1"}, "", kExitUsage,
       "--boot-mode -1: boot-mode: expected an integer from 0 to 0xFFFFFFFF, found -1"},
      {"--set against the built-in board", none, {"check", "--set", "setup.size=0"}, "", kExitUsage,
       "<default board>: setup.usb-on-enable lies at byte 1208, outside the variable's declared size of 0 bytes "
       "set by --set setup.size=0"},
      {"missing file", none, {"run", "T/board.toml"}, "", kExitUsage,
       "T/board.toml: cannot open the scenario file: No such file or directory"},
      {"missing folder", none, {"check", "/nonexistent/board.toml"}, "", kExitUsage,
       "/nonexistent/board.toml: cannot open the scenario file"},
      {"a folder", none, {"check", "T/"}, "", kExitUsage, "T/: is a folder, not a scenario file"},
      {"a folder to run", none, {"run", "T/"}, "", kExitUsage, "is a folder, not a scenario file"},
      {"a device", none, {"run", "/dev/null"}, "", kExitUsage,
       "/dev/null: is a device, not a scenario file (give a file, or - to read standard input)"},
      // Refused from its type: opening it would wait for a writer.
      {"a named pipe", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0); },
       {"check", "T/pipe"}, "", kExitUsage, "T/pipe: is a pipe, not a scenario file"},
      {"unreadable", [](const fs::path& d) {
         WriteText(d / "board.toml", "name = \"x\"\n");
         // Takes away the owner's read permission as well, so opening fails for an ordinary user;
         // the folder's destructor gives it back.
         fs::permissions(d / "board.toml", fs::perms::none);
       },
       {"run", "T/board.toml"}, "", kExitUsage, "T/board.toml: cannot open the scenario file: Permission denied", true},
      {"empty name", none, {"check", ""}, "", kExitUsage, "the scenario file name is empty"},
      {"one byte over the limit", sized(kMaxScenarioBytes + 1), {"run", "T/board.toml"}, "", kExitUsage,
       "T/board.toml: the scenario is 1048577 bytes, over the limit of 1048576 bytes (1 MiB)"},
      // Refused from its size alone: a sparse file takes no room.
      {"a huge file", [](const fs::path& d) {
         // The file has to exist before it can be resized. 300u << 20 is 314572800, the number the
         // message must show.
         WriteText(d / "board.toml", "");
         fs::resize_file(d / "board.toml", 300u << 20);
       },
       {"check", "T/board.toml"}, "", kExitUsage, "the scenario is 314572800 bytes, over the limit"},
      {"standard input over the limit", none, {"check", "-"}, nullptr, kExitUsage,
       "<stdin>: the scenario is over the limit of 1048576 bytes (1 MiB)"},
      {"standard input malformed", none, {"run", "-"}, "\n\nbogus = 1\n", kExitUsage,
       "<stdin>:3:1: unknown key 'bogus'"},
      {"board the model cannot build",
       file("[setup]\ncontroller-enabled = [1, 1]\n[controller.0]\nroot-port-type = 1\nroot-port-number = 5\n"
            "[controller.0.device]\n[controller.1]\nroot-port-type = 1\nroot-port-number = 5\n"
            "[controller.1.device]\n"),
       {"run", "T/board.toml"}, "", kExitUsage, "T/board.toml: the board cannot be built"},
      {"no subcommand", none, {}, "", kExitUsage, "subcommand"},
      {"unknown subcommand near one", none, {"rn", "T/board.toml"}, "", kExitUsage,
       "pei-sim: unknown subcommand 'rn'; did you mean run?\nThe subcommands are run, check, sweep, compare;"},
      {"unknown subcommand near none", none, {"frobnicate"}, "", kExitUsage,
       "pei-sim: unknown subcommand 'frobnicate'\nThe subcommands are"},
      // The documentation's blocks come from tools/docs/guide_tables, not from the user's tool.
      {"the documentation's tables", none, {"tables"}, "", kExitUsage,
       "pei-sim: unknown subcommand 'tables'\nThe subcommands are run, check, sweep, compare;"},
      {"unknown option", none, {"run", "--vdc", "x.vcd"}, "", kExitUsage, "--vdc"},
  };
}

TEST(Cli, BadInputsAreRefusedBeforeAnythingRuns) {
  for (const InputCase& c : InputCases()) {
    // Root could open the file regardless, so the expected refusal would not come.
    if (c.needsPermissions && RunningAsRoot()) continue;
    SCOPED_TRACE(c.what);
    const TempDir dir;
    c.prepare(dir.path());
    // Taken after prepare, so the comparison at the end covers only what the command did.
    const auto before = dir.Contents();
    // nullptr: more standard input than a scenario may hold.
    const std::string in = c.standardInput ? c.standardInput : std::string(kMaxScenarioBytes + 1, '#');
    const CliResult r = Cli(InFolder(c.args, dir.path()), in);
    EXPECT_EQ(r.code, c.code) << r.err;
    const std::string expected = Message(c.err, dir.path());
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    // "Tasks" belongs to the report of a boot. The report can go to either stream, depending on
    // the outputs asked for, so both are searched.
    EXPECT_EQ(r.out.find("Tasks"), std::string::npos) << "nothing ran";
    EXPECT_EQ(r.err.find("Tasks"), std::string::npos) << "nothing ran";
    EXPECT_EQ(dir.Contents(), before) << "nothing written";
  }
}

// A scenario past 2 GiB (sparse) is refused by its size: with large-file
// support the 32-bit program can ask it, where stat() failed before.
TEST(Cli, AScenarioPast2GiBIsRefusedByItsSize) {
  const TempDir dir;
  const std::filesystem::path big = dir.path() / "big.toml";
  WriteText(big, "");
  // 3ull << 30 is 3221225472, beyond the 2147483647 that a signed 32-bit size can hold. The suffix
  // matters as well: the same shift on a plain int would overflow.
  std::filesystem::resize_file(big, 3ull << 30);
  const CliResult r = Cli({"check", big.string()});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_NE(r.err.find("the scenario is 3221225472 bytes, over the limit"), std::string::npos) << r.err;
}

// An image folder the engine cannot trust is bad input (2), named by the
// file, found before the boot: here the router's image copied over the
// module's, which its link map gives away.
TEST(Cli, AnImageFolderOfTheWrongImagesIsRefusedNamingTheFile) {
  // PEI_SOURCE_DIR has to expand to a string literal, because it is joined to the path by literal
  // concatenation.
  const std::filesystem::path images = PEI_SOURCE_DIR "/build/target/images";
  if (!std::filesystem::exists(images / "DKelInitPei.map")) {
    // Without built images the test is skipped, unless PEI_IMAGES_REQUIRED is in the environment.
    // Its value does not count: even an empty one turns the skip into a failure.
    if (std::getenv("PEI_IMAGES_REQUIRED") != nullptr) FAIL() << "no images in " << images;
    GTEST_SKIP() << "no images in " << images;
  }
  const TempDir dir;
  // DKelInitPei.efi is left out on purpose: copy_file throws when its target exists, and the next
  // copy puts the router's image under that name.
  for (const char* file : {"RscRouterPei.efi", "RscRouterPei.map", "DKelInitPei.map"}) {
    std::filesystem::copy_file(images / file, dir.path() / file);
  }
  std::filesystem::copy_file(images / "RscRouterPei.efi", dir.path() / "DKelInitPei.efi");
  // Both commands that load images must refuse the folder in the same way.
  for (const char* command : {"run", "compare"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, "--images", dir.path().string()};
    // Only run has to be told to use the images, so the option goes in right after the subcommand:
    // run --engine image --images FOLDER. The string_view makes this a comparison of text and not
    // of pointers.
    if (std::string_view(command) == "run") args.insert(args.begin() + 1, {"--engine", "image"});
    const CliResult r = Cli(args);
    EXPECT_EQ(r.code, kExitUsage) << r.err;
    EXPECT_NE(r.err.find((dir.path() / "DKelInitPei.efi").string() + ": DKelInitPei.map places"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Tasks"), std::string::npos) << "nothing ran";
  }
}

TEST(Cli, ScenarioAtTheSizeLimitIsReadAndReportedWhole) {
  // A description that fills the file: the report wraps it within 80
  // columns and loses none of it.
  const std::string head = "name = \"long\"\ndescription = \"";
  std::string words;
  // Numbered words make a lost or swapped piece visible. The loop passes its bound by less than
  // one word of at most 8 characters; with the 200 letters and the 2 closing characters that
  // follow, the text stays about 90 bytes below the limit.
  for (size_t i = 0; words.size() < kMaxScenarioBytes - head.size() - 300; ++i) words += "w" + std::to_string(i) + " ";
  words += std::string(200, 'x');  // no space to break at: cut where the line is full
  const std::string text = head + words + "\"\n";
  // Guards the premise: a file over the limit would be refused for its size and the test would say
  // nothing about wrapping.
  ASSERT_LE(text.size(), kMaxScenarioBytes);
  const TempDir dir;
  WriteText(dir.path() / "board.toml", text);
  const CliResult r = Cli({"run", (dir.path() / "board.toml").string()});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  std::istringstream lines(r.out);
  std::string line, described;
  // The title line is taken off first, so the loop below collects description lines only, up to
  // the line that starts with "boot mode".
  std::getline(lines, line);
  EXPECT_EQ(line, "pei-sim: long");
  while (std::getline(lines, line) && line.rfind("boot mode", 0) != 0) {
    EXPECT_LE(line.size(), 80u);
    described += line;
  }
  // Wrapping drops or adds spaces at the breaks, so both sides are compared without any. Every
  // numbered word starts with w, which keeps the order checkable without the spaces.
  auto letters = [](std::string s) {
    std::erase(s, ' ');
    return s;
  };
  EXPECT_EQ(letters(described), letters(words));
}

TEST(Cli, ScenarioFromStandardInput) {
  const std::string text = ReadText(SourcePath("scenarios/s3-resume.toml"));
  const CliResult run = Cli({"run", "-"}, text);
  ASSERT_EQ(run.code, kExitOk) << run.err;
  EXPECT_NE(run.out.find("pei-sim: s3-resume"), std::string::npos);
  EXPECT_NE(run.out.find("boot mode s3"), std::string::npos);
  // The override on the command line must reach a scenario that comes from standard input just as
  // it reaches one from a file.
  const CliResult check = Cli({"check", "-", "--set", "cmos.flag-byte=2"}, text);
  ASSERT_EQ(check.code, kExitOk) << check.err;
  EXPECT_EQ(check.out.rfind("# <stdin>: valid; resolved:\n", 0), 0u) << check.out;
  // The heading checked above starts with #, a TOML comment, so the whole output can be parsed as
  // it stands.
  const ParseResult again = ParseScenario(check.out, "resolved.toml");
  ASSERT_TRUE(again.ok()) << again.error().ToString();
  // Example applies the same override to the same scenario, so equality shows that the printed
  // text carries the override and loses no field.
  EXPECT_EQ(again.value(), Example("s3-resume", {"cmos.flag-byte=2"}));
}

TEST(Cli, RunsTheDefaultBoard) {
  const CliResult r = Cli({"run"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  // With no file named, the built-in board is booted, and it carries the name normal-boot.
  EXPECT_NE(r.out.find("pei-sim: normal-boot"), std::string::npos);
  EXPECT_NE(r.out.find("Send_USB_On_Mailbox"), std::string::npos);
  // The report stays on standard output as long as no output is sent there, which leaves standard
  // error empty.
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(Cli, CheckPrintsAResolvedScenarioThatParsesBack) {
  const CliResult r = Cli({"check", SourcePath("scenarios/s4-resume.toml").string(), "--set", "cmos.flag-byte=2"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const ParseResult again = ParseScenario(r.out, "resolved.toml");
  ASSERT_TRUE(again.ok()) << again.error().ToString();
  // Compared as parsed values, so the layout of the printed text may change while its meaning may
  // not.
  EXPECT_EQ(again.value(), Example("s4-resume", {"cmos.flag-byte=2"}));
}

// ---------------------------------------------------------------------------
// Outputs

struct OutputCase {
  const char* what;
  std::function<void(const fs::path&)> prepare;
  std::vector<std::string> args;  // after "run"
  const char* err;
  bool needsPermissions = false;
};

std::vector<OutputCase> OutputCases() {
  // An earlier run's outputs, which a refused run must leave as they are.
  auto earlier = [](const fs::path& d) {
    // Many cases pass this file as a good output beside the bad one; it must keep this text, which
    // shows that no output is begun before all are accepted.
    WriteText(d / "tl.json", "earlier timeline");
    WriteText(d / "same.out", "earlier output");
  };
  // Runs `earlier` first because some additions build on its files: one links to same.out and
  // another takes its write permission away. Both callables are held by value, since the result
  // outlives this call.
  auto also = [earlier](std::function<void(const fs::path&)> more) {
    return [earlier, more](const fs::path& d) {
      earlier(d);
      more(d);
    };
  };
  // A message about two outputs names them in the order trace, vcd, timeline, whatever their order
  // on the command line: the link case passes --vcd first and still expects "--trace and --vcd".
  // The link targets are relative, so they resolve inside the test's folder.
  return {
      {"folder that does not exist", earlier, {"--timeline", "T/tl.json", "--vcd", "T/missing/x.vcd"},
       "pei-sim: --vcd T/missing/x.vcd: the folder T/missing does not exist"},
      {"two outputs to one file", earlier, {"--vcd", "T/same.out", "--timeline", "T/same.out"},
       "pei-sim: --vcd and --timeline both name T/same.out; each output needs a file of its own"},
      {"two names for one new file", earlier, {"--trace", "T/new.out", "--vcd", "T/./new.out"},
       "--trace and --vcd both name T/new.out"},
      {"a link and the file it names", also([](const fs::path& d) { fs::create_symlink("same.out", d / "link"); }),
       {"--vcd", "T/link", "--trace", "T/same.out"}, "--trace and --vcd both name T/same.out"},
      {"two outputs to standard output", earlier, {"--trace", "-", "--timeline", "T/tl.json", "--vcd", "-"},
       "pei-sim: --trace and --vcd both go to standard output (-); at most one output can"},
      {"the scenario file", also([](const fs::path& d) { WriteText(d / "board.toml", kSmallBoard); }),
       {"T/board.toml", "--timeline", "T/tl.json", "--trace", "T/board.toml"},
       "pei-sim: --trace T/board.toml: is the scenario file; writing it would replace the scenario"},
      {"a folder", also([](const fs::path& d) { fs::create_directory(d / "out"); }),
       {"--timeline", "T/tl.json", "--vcd", "T/out"}, "pei-sim: --vcd T/out: is a folder, not a file"},
      {"a name ending in a separator", earlier, {"--vcd", "T/new/"}, "pei-sim: --vcd T/new/: names a folder, not a file"},
      {"an empty name", earlier, {"--timeline", "T/tl.json", "--trace", ""},
       "pei-sim: --trace: the file name is empty (give a file, or - for standard output)"},
      {"a file where its folder should be", also([](const fs::path& d) { WriteText(d / "plain", "x"); }),
       {"--vcd", "T/plain/x.vcd"}, "pei-sim: --vcd T/plain/x.vcd: T/plain is not a folder"},
      {"a link to nothing", also([](const fs::path& d) { fs::create_symlink("gone/x", d / "dangling"); }),
       {"--vcd", "T/dangling"}, "pei-sim: --vcd T/dangling: is a symbolic link to nothing"},
      {"a file that cannot be written",
       also([](const fs::path& d) { fs::permissions(d / "same.out", fs::perms::owner_read); }),
       {"--vcd", "T/same.out"}, "pei-sim: --vcd T/same.out: exists and cannot be written: Permission denied", true},
      {"a folder that takes no new file",
       also([](const fs::path& d) {
         fs::create_directory(d / "locked");
         // Read and execute let the folder be listed and entered, but without write permission no
         // file can be created in it.
         fs::permissions(d / "locked", fs::perms::owner_read | fs::perms::owner_exec);
       }),
       {"--timeline", "T/tl.json", "--vcd", "T/locked/x.vcd"},
       "pei-sim: --vcd T/locked/x.vcd: cannot create a file in the folder T/locked: Permission denied", true},
  };
}

TEST(Cli, BadOutputsAreRefusedBeforeTheBootAndLeaveEveryFileAsItWas) {
  for (const OutputCase& c : OutputCases()) {
    if (c.needsPermissions && RunningAsRoot()) continue;
    SCOPED_TRACE(c.what);
    const TempDir dir;
    c.prepare(dir.path());
    const auto before = dir.Contents();
    std::vector<std::string> args = InFolder(c.args, dir.path());
    // The table holds only what follows the subcommand, so "run" is put in front after the paths
    // are filled in.
    args.insert(args.begin(), "run");
    const CliResult r = Cli(args);
    EXPECT_EQ(r.code, kExitUsage) << r.err;
    EXPECT_NE(r.err.find(Message(c.err, dir.path())), std::string::npos) << r.err;
    // Stricter than for the inputs: a refused output leaves standard output wholly empty.
    EXPECT_EQ(r.out, "") << "nothing ran";
    EXPECT_EQ(r.err.find("Tasks"), std::string::npos) << "nothing ran";
    EXPECT_EQ(dir.Contents(), before) << "no output written, no temporary file left";
  }
}

// A write that fails after the boot (a full disk) leaves no output behind,
// not even the ones that were written.
TEST(Cli, AFailedWriteLeavesEveryFileAsItWas) {
  const TempDir dir;
  WriteText(dir.path() / "tl.json", "earlier timeline");
  const auto before = dir.Contents();
  // /dev/full can be opened but fails each write for lack of space, so it passes the checks made
  // before the boot and fails only afterwards. The timeline must then still hold its earlier text
  // and new.jsonl must not exist.
  const CliResult r = Cli({"run", "--timeline", (dir.path() / "tl.json").string(), "--trace",
                           (dir.path() / "new.jsonl").string(), "--vcd", "/dev/full"});
  // A failure to finish has a status of its own, distinct from the kExitUsage of refused
  // arguments.
  EXPECT_EQ(r.code, kExitError) << r.err;
  EXPECT_NE(r.err.find("pei-sim: --vcd /dev/full: cannot write the file: No space left on device"), std::string::npos)
      << r.err;
  EXPECT_EQ(dir.Contents(), before);
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  // Each line must be a complete JSON value: parse throws on anything else, an empty line
  // included, and the exception fails the calling test. The newline at the end of the text adds no
  // extra line.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST(Cli, WritesTheOutputFiles) {
  const TempDir dir;
  const fs::path trace = dir.path() / "trace.jsonl", vcd = dir.path() / "wave.vcd", timeline = dir.path() / "tl.json";
  // An earlier output is replaced whole and keeps its permissions.
  WriteText(vcd, std::string(100000, 'z'));
  // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so the check below
  // can tell kept permissions from fresh ones.
  fs::permissions(vcd, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const CliResult r = Cli({"run", "--boot-mode", "s4", "--trace", trace.string(), "--vcd", vcd.string(), "--timeline",
                           timeline.string()});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_NE(r.out.find("boot mode s4"), std::string::npos);
  EXPECT_EQ(r.err, "");
  // A z would be left over if the new text were written over the start of the old file without
  // cutting its tail. The check relies on the dump itself containing no such letter.
  EXPECT_EQ(ReadText(vcd).find('z'), std::string::npos) << "replaced whole";
  EXPECT_NE(ReadText(vcd).find("$enddefinitions"), std::string::npos);
  EXPECT_EQ(fs::status(vcd).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(JsonLines(ReadText(trace)).empty());
  EXPECT_TRUE(nlohmann::json::parse(ReadText(timeline)).is_object() ||
              nlohmann::json::parse(ReadText(timeline)).is_array());
  const auto files = dir.Contents();
  // Trace, wave and timeline, and nothing else in the folder.
  EXPECT_EQ(files.size(), 3u) << "no temporary file left";
}

// Standard output carries the output asked for as "-", and the report goes
// to standard error; no file named "-" appears.
TEST(Cli, AnOutputOfDashGoesToStandardOutput) {
  // The name is relative to the working directory. If such a file were there already, the check
  // after the run would prove nothing.
  ASSERT_FALSE(fs::exists("-"));
  const TempDir dir;
  const CliResult r = Cli({"run", "--trace", "-", "--timeline", (dir.path() / "tl.json").string()});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // Parsing everything on standard output also shows that no line of the report is mixed in, as
  // that would not parse.
  const std::vector<nlohmann::json> trace = JsonLines(r.out);
  // Stops the test before the two indexed reads below when the trace is too short.
  ASSERT_GT(trace.size(), 10u);
  // The first line describes the run; the numbered events start on the second, from 0.
  EXPECT_EQ(trace[0].at("engine"), "native");
  EXPECT_EQ(trace[1].at("seq"), 0);
  EXPECT_NE(r.err.find("pei-sim: normal-boot"), std::string::npos);
  EXPECT_NE(r.err.find("Virtual boot time"), std::string::npos);
  EXPECT_EQ(r.out.find("Virtual boot time"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.path() / "tl.json"));
  EXPECT_FALSE(fs::exists("-"));
  // The same trace as a file of it.
  const fs::path file = dir.path() / "trace.jsonl";
  ASSERT_EQ(Cli({"run", "--trace", file.string()}).code, kExitOk);
  // Holds only while a boot gives the same trace each time and the trace does not mention where it
  // is written.
  EXPECT_EQ(ReadText(file), r.out);
}

// A device cannot be replaced: it is written in place and stays a device.
TEST(Cli, ADeviceIsWrittenInPlace) {
  const CliResult r = Cli({"run", "--vcd", "/dev/null"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  // Writing a temporary file and renaming it over the name would leave a regular file here if the
  // user were allowed to do so.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// ---------------------------------------------------------------------------
// Conventions

TEST(Cli, HelpGoesToStandardOutputWithTheExitStatusesAndFilesOnce) {
  // Text that belongs to the top-level help alone: the first loop demands each part there, the
  // last one demands its absence from every subcommand's help.
  const char* const kOnce[] = {"Exit status:", "  2  bad usage or input", "  3  the command could not finish",
                               "A scenario of - is read from standard input",
                               "the text report then goes to standard error"};
  const CliResult top = Cli({"--help"});
  EXPECT_EQ(top.code, kExitOk);
  EXPECT_EQ(top.err, "");
  for (const char* part : kOnce) EXPECT_NE(top.out.find(part), std::string::npos) << part << "\n" << top.out;
  // Each subcommand points there instead of repeating it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"run", "--help"}, {"check", "-h"}, {"sweep", "--help"}, {"compare", "--help"}}) {
    SCOPED_TRACE(args[0]);
    const CliResult r = Cli(args);
    EXPECT_EQ(r.code, kExitOk);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Exit statuses and how outputs are written: pei-sim --help."), std::string::npos) << r.out;
    for (const char* part : kOnce) EXPECT_EQ(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
}

TEST(Cli, CheckWithoutAFileShowsTheBuiltInBoard) {
  const CliResult r = Cli({"check"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("# <default board>: valid; resolved:\n", 0), 0u) << r.out;
  const ParseResult board = DefaultScenario({});
  ASSERT_TRUE(board.ok());
  // The defaults are built here without overrides, and their resolved text must appear unbroken
  // below the heading.
  EXPECT_NE(r.out.find(ResolvedScenarioText(board.value())), std::string::npos) << r.out;
}

TEST(Cli, CompareCountsInTheSingularForOne) {
  // On this board the modules store once to their data in RAM.
  const CliResult r = Cli({"compare", SourcePath("scenarios/s4-resume.toml").string(), "--module-data", "stick"});
  // Without the images compare ends with kExitError, which counts as a skip unless
  // PEI_IMAGES_REQUIRED is set; then the status check below fails the test.
  if (r.code == kExitError && std::getenv("PEI_IMAGES_REQUIRED") == nullptr) GTEST_SKIP() << "no images: " << r.err;
  EXPECT_EQ(r.code, kExitOk) << r.err;
  // The closing bracket and newline are part of the text, so "1 stores" would not match, while "3
  // console lines" beside it keeps the plural.
  EXPECT_NE(r.out.find(" bytes of HOBs, 3 console lines; 1 store to module data)\n"), std::string::npos) << r.out;
}

TEST(Cli, VersionNamesTheCommitItWasBuiltFrom) {
  const CliResult r = Cli({"--version"});
  EXPECT_EQ(r.code, kExitOk);
  // Compared whole: the program name, the version and one newline, with nothing around them.
  EXPECT_EQ(r.out, "pei-sim " + std::string(pei_tools::BuildVersion()) + "\n");
  EXPECT_EQ(r.err, "");
}

TEST(Cli, NearestSubcommand) {
  // An empty second entry means no suggestion. A missing letter (rn), a wrong one (rum) and two
  // swapped ones (chekc) are still matched. A single letter, a word three letters too long
  // (runner) and the right word in capitals are not, and tabels gets nothing because tables is no
  // subcommand.
  const std::pair<const char*, const char*> cases[] = {
      {"rn", "run"},       {"rum", "run"},         {"chekc", "check"}, {"swep", "sweep"}, {"compre", "compare"},
      {"tabels", ""},       {"CHECK", ""},         {"r", ""},           {"xyz", ""},       {"runner", ""},
  };
  for (const auto& [name, nearest] : cases) EXPECT_EQ(NearestSubcommand(name), nearest) << name;
}

}  // namespace
}  // namespace peisim
