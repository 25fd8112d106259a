#include "pe_check_cli.h"

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "pe_image.h"
#include "pe_report.h"
#include "pe_rules.h"

namespace pe_check {
namespace {

constexpr std::string_view kUsage =
    "usage: pe_check [--max-writable BYTES] IMAGE\n"
    "  Checks that IMAGE is a PE32 PEI module that can execute in place: IA-32, subsystem 11,\n"
    "  no imports, base relocations, file layout equal to memory layout, no .CRT section.\n"
    "  --max-writable BYTES  writable sections, each rounded up to the section alignment,\n"
    "                        may take at most BYTES (0: no writable section at all)\n"
    "  Exit status: 0 pass, 1 a check failed, 2 usage error or unreadable file.\n";

struct Arguments {
  CheckOptions options;
  std::string image;
};

std::optional<std::uint32_t> ParseByteCount(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// Returns the arguments, or writes what is wrong to err and returns none.
std::optional<Arguments> ParseArguments(std::span<const std::string_view> args, std::ostream& err) {
  Arguments parsed;
  bool have_image = false;
  for (std::size_t index = 0; index < args.size(); ++index) {
    const std::string_view arg = args[index];
    if (arg == "--max-writable") {
      if (index + 1 == args.size()) {
        err << "pe_check: --max-writable needs a byte count\n" << kUsage;
        return std::nullopt;
      }
      const std::string_view value = args[++index];
      parsed.options.max_writable_bytes = ParseByteCount(value);
      if (!parsed.options.max_writable_bytes) {
        err << "pe_check: --max-writable expects a decimal byte count, got \"" << value << "\"\n" << kUsage;
        return std::nullopt;
      }
    } else if (arg == "--help" || arg == "-h") {
      err << kUsage;
      return std::nullopt;
    } else if (arg.starts_with("-")) {
      err << "pe_check: unknown option \"" << arg << "\"\n" << kUsage;
      return std::nullopt;
    } else if (have_image) {
      err << "pe_check: one image at a time (got \"" << parsed.image << "\" and \"" << arg << "\")\n" << kUsage;
      return std::nullopt;
    } else {
      parsed.image = std::string(arg);
      have_image = true;
    }
  }
  if (!have_image) {
    err << "pe_check: no image given\n" << kUsage;
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

int RunPeCheck(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  const std::optional<Arguments> parsed = ParseArguments(args, err);
  if (!parsed) {
    return kExitUsage;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes = ReadFileBytes(parsed->image);
  } catch (const FileReadError& error) {
    err << "pe_check: " << error.what() << "\n";
    return kExitUsage;
  }
  PeImage image;
  try {
    image = ParsePeImage(bytes);
  } catch (const PeFormatError& error) {
    err << parsed->image << ": FAIL [format] not a PE32 image: " << error.what() << "\n";
    return kExitCheckFailed;
  }
  out << DescribeImage(image, parsed->image);
  const std::vector<Finding> findings = CheckImage(image, parsed->options);
  for (const Finding& finding : findings) {
    err << parsed->image << ": FAIL [" << finding.rule << "] " << finding.message << "\n";
  }
  if (!findings.empty()) {
    return kExitCheckFailed;
  }
  out << parsed->image << ": ok\n";
  return kExitPass;
}

}  // namespace pe_check
