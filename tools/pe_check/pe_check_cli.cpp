/*
 * Parses the command line into one job per image, reads all the files, then checks the images and
 * prints the results. Control runs from RunPeCheck through Run to ParseArguments, ReadAll and
 * CheckOne, and a failure in either of the first two ends the run before any check. Descriptions
 * and the ok lines go to out, while broken rules and usage errors go to err. RunPeCheck has the
 * last word on the exit status, because it alone tests whether the output arrived.
 */
#include "pe_check_cli.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "pe_image.h"
#include "pe_report.h"
#include "pe_rules.h"
#include "te_compare.h"
#include "tools/common/version.h"

namespace pe_check {
namespace {

// The text repeats facts held elsewhere: the exit codes, the 16 MiB limit of ReadFileBytes and the
// options that ParseArguments accepts. A change to one of them needs a change here.
constexpr std::string_view kUsage =
    "usage: pe_check [--max-writable BYTES] [--pe32 PE32] IMAGE [[options] IMAGE]...\n"
    "  Checks that each IMAGE is a PEI module that can execute in place, as a PE32 image or as a TE\n"
    "  image (\"VZ\"): IA-32, subsystem 11, no imports, base relocations, file layout equal to memory\n"
    "  layout, sections inside the file, the entry point in an executable section, no .CRT section.\n"
    "  The options before an IMAGE apply to that IMAGE alone:\n"
    "  --max-writable BYTES  writable sections, each rounded up to the section alignment,\n"
    "                        may take at most BYTES (0: no writable section at all)\n"
    "  --pe32 PE32           IMAGE is a TE image made from the PE32 image PE32: its header says what\n"
    "                        PE32's headers say, StrippedSize is PE32's header bytes before the section\n"
    "                        table, and every byte after them is PE32's, once PE32 is rebased to the TE\n"
    "                        image's base; its writable sections round to PE32's section alignment\n"
    "  --help, -h            this text\n"
    "  --version             the commit pe_check was built from\n"
    "  Exit status: 0 every image passes, 1 a check failed for an image, 2 bad usage or a file that\n"
    "  cannot be read or is over 16 MiB (then no image is checked), 3 the report could not be written.\n";

// The parser fills the names and options, ReadAll the bytes, and CheckOne adds the section
// alignment to the options of a TE image that has a PE32 beside it.
struct Job {
  std::string image;
  CheckOptions options;
  std::optional<std::string> pe32;
  std::vector<std::uint8_t> image_bytes;
  std::vector<std::uint8_t> pe32_bytes;
};

struct Arguments {
  bool help = false;
  std::vector<Job> jobs;
};

std::optional<std::uint32_t> ParseByteCount(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "0x10" stops at the x and is refused, and so are a sign, a
  // blank and 4294967296, which overflows. "0" is a valid limit and differs from no limit.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// Returns the arguments, or writes what is wrong to err and returns none.
std::optional<Arguments> ParseArguments(std::span<const std::string_view> args, std::ostream& err) {
  Arguments parsed;
  Job next;
  bool options_pending = false;
  // Returning nullopt lets each caller write the message and leave with one return statement.
  const auto usage = [&err](const std::string& message) {
    err << "pe_check: " << message << "\n" << kUsage;
    return std::nullopt;
  };
  for (std::size_t index = 0; index < args.size(); ++index) {
    const std::string_view arg = args[index];
    if (arg == "--max-writable" || arg == "--pe32") {
      if (index + 1 == args.size()) {
        return usage(std::string(arg) + (arg == "--pe32" ? " needs the PE32 image" : " needs a byte count"));
      }
      // The next argument is taken as the value whatever it looks like, so "--pe32 --help" names a
      // file called --help.
      const std::string_view value = args[++index];
      if (arg == "--pe32") {
        if (next.pe32) return usage("--pe32 given twice for one image");
        next.pe32 = std::string(value);
      } else {
        if (next.options.max_writable_bytes) return usage("--max-writable given twice for one image");
        next.options.max_writable_bytes = ParseByteCount(value);
        if (!next.options.max_writable_bytes) {
          return usage("--max-writable expects a decimal byte count, got \"" + std::string(value) + "\"");
        }
      }
      options_pending = true;
    } else if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      // Arguments after --help are not looked at, but a mistake before it has already been
      // reported.
      return parsed;
    } else if (arg.starts_with("-") && arg != "-") {
      // A lone "-" passes as an image name and is opened as a file of that name, not as standard
      // input.
      return usage("unknown option \"" + std::string(arg) + "\"");
    } else {
      next.image = std::string(arg);
      parsed.jobs.push_back(std::move(next));
      // A moved-from optional still counts as set, so without this reset the next image could fail
      // with "given twice". In "--max-writable 0 A B" the limit holds for A, and B has none.
      next = Job{};
      options_pending = false;
    }
  }
  if (options_pending) {
    return usage("options after the last image apply to none");
  }
  if (parsed.jobs.empty()) {
    return usage("no image given");
  }
  return parsed;
}

bool ReadAll(std::vector<Job>& jobs, std::ostream& err) {
  // The loop goes on after a failure so that one run names every unusable file.
  bool ok = true;
  for (Job& job : jobs) {
    try {
      job.image_bytes = ReadFileBytes(job.image);
      if (job.pe32) {
        job.pe32_bytes = ReadFileBytes(*job.pe32);
        if (job.image_bytes.size() < 2 || (job.image_bytes[0] | job.image_bytes[1] << 8) != kTeSignature) {
          err << "pe_check: --pe32 " << *job.pe32 << " is for a TE image, and " << job.image
              << " is not one (no \"VZ\" signature)\n";
          ok = false;
        }
      }
    } catch (const FileReadError& error) {
      err << "pe_check: " << error.what() << "\n";
      ok = false;
    }
  }
  return ok;
}

void Report(const std::string& label, const std::vector<Finding>& findings, std::ostream& err) {
  for (const Finding& finding : findings) {
    err << label << ": FAIL [" << finding.rule << "] " << finding.message << "\n";
  }
}

// Checks one image; true when every rule holds.
bool CheckOne(Job& job, std::ostream& out, std::ostream& err) {
  PeImage image;
  try {
    image = ParseImage(job.image_bytes);
  } catch (const PeFormatError& error) {
    err << job.image << ": FAIL [format] not a PE32 or TE image: " << error.what() << "\n";
    return false;
  }
  std::vector<Finding> findings;
  if (job.pe32) {
    try {
      const PeImage pe32 = ParsePeImage(job.pe32_bytes);
      // A TE header has no section alignment, so the PE32's is put into the options before
      // CheckImage uses them.
      job.options.te_section_alignment = pe32.section_alignment;
      findings = CompareTeWithPe32(job.image_bytes, image, job.pe32_bytes, pe32);
    } catch (const PeFormatError& error) {
      // A bad PE32 becomes a finding instead of ending the check, so the image itself is still
      // described and held to its own rules.
      findings.push_back({"format", "the PE32 image " + *job.pe32 + " beside it is not one: " + error.what()});
    }
  }
  out << DescribeImage(image, job.image);
  std::vector<Finding> rules = CheckImage(image, job.options);
  rules.insert(rules.end(), findings.begin(), findings.end());
  Report(job.image, rules, err);
  if (!rules.empty()) {
    return false;
  }
  out << job.image << ": ok" << (job.pe32 ? ", the TE image of " + *job.pe32 : "") << "\n";
  return true;
}

}  // namespace

namespace {

int Run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  // Looked for before parsing, so --version wins wherever it stands, even beside wrong arguments.
  if (std::find(args.begin(), args.end(), "--version") != args.end()) {
    out << pei_tools::VersionLine("pe_check") << "\n";
    return kExitPass;
  }
  std::optional<Arguments> parsed = ParseArguments(args, err);
  if (!parsed) {
    return kExitUsage;
  }
  if (parsed->help) {
    out << kUsage;
    return kExitPass;
  }
  if (!ReadAll(parsed->jobs, err)) {
    return kExitUsage;
  }
  bool all_pass = true;
  for (Job& job : parsed->jobs) {
    // CheckOne stands on the left so that it runs for every image. With the operands swapped, the
    // first failure would skip the rest.
    all_pass = CheckOne(job, out, err) && all_pass;
  }
  return all_pass ? kExitPass : kExitCheckFailed;
}

}  // namespace

int RunPeCheck(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  // Stream errors stay set, so the flush below also reveals an earlier failed write, and its
  // status replaces whatever Run returned.
  const int status = Run(args, out, err);
  // A report that did not reach standard output is no pass.
  if (!out.flush()) {
    err << "pe_check: standard output: cannot write the report\n";
    return kExitWriteFailed;
  }
  return status;
}

}  // namespace pe_check
