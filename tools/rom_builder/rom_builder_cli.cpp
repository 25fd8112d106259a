#include "rom_builder_cli.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <filesystem>
#include <iomanip>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

#include "output_files.h"
#include "pe_image.h"
#include "rom_error.h"
#include "rom_layout.h"
#include "tools/common/version.h"

namespace rom_builder {
namespace {

namespace fs = std::filesystem;

constexpr const char* kExitStatuses =
    "Exit status: 0 done as asked (the ROM was written), 2 bad usage or input, found before anything was written "
    "(an image or harness that cannot be used, modules that do not fit, an output that cannot be written to), "
    "3 an output could not be written.";

// A usage error found after the command line was parsed.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "0xFFF80000" or a decimal address below 4 GiB; none when it is not one.
std::optional<std::uint64_t> ParseAddress(const std::string& text) {
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  const char* begin = text.data() + (hex ? 2 : 0);
  const char* end = text.data() + text.size();
  std::uint64_t value = 0;
  const auto [rest, error] = std::from_chars(begin, end, value, hex ? 16 : 10);
  if (error != std::errc{} || rest != end || begin == end || value >= kRomEnd) {
    return std::nullopt;
  }
  return value;
}

// "256K", "1M" or a plain byte count; none when it is not one or does not
// fit 64 bits.
std::optional<std::uint64_t> ParseSize(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes decimal digits only, so a leading space, plus or minus sign gives an error,
  // as does a number over 64 bits. "0x10" reads as 0 and is then refused for its suffix "x10".
  const auto [rest, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || rest == text.data()) {
    return std::nullopt;
  }
  const std::string_view suffix(rest, static_cast<std::size_t>(end - rest));
  std::uint64_t unit = 1;
  if (suffix == "K" || suffix == "k") {
    unit = 1024;
  } else if (suffix == "M" || suffix == "m") {
    unit = 1024 * 1024;
  } else if (!suffix.empty()) {
    return std::nullopt;
  }
  // Dividing the limit avoids an overflow in the product below. With M the largest accepted count
  // is 17592186044415, which is 2^44 - 1.
  if (value > std::numeric_limits<std::uint64_t>::max() / unit) {
    return std::nullopt;
  }
  return value * unit;
}

// One --peim argument taken apart. An unset file_name means that no GUID was given, and BuildRom
// then looks up a published name by the module name.
struct PeimSpec {
  std::string name;
  std::optional<Guid> file_name;
  std::string path;
};

// NAME=IMAGE or NAME:GUID=IMAGE.
PeimSpec ParsePeimSpec(const std::string& spec) {
  // The first equals sign divides the argument, so a path may contain more of them but a name may
  // not: "A=dir/x=1.efi" gives the name "A" and the path "dir/x=1.efi".
  const std::size_t equals = spec.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == spec.size()) {
    throw UsageError("--peim \"" + spec + "\": expected NAME=IMAGE or NAME:GUID=IMAGE");
  }
  PeimSpec peim;
  peim.name = spec.substr(0, equals);
  peim.path = spec.substr(equals + 1);
  // Only the part before the equals sign is searched, so a colon in the path, as after a Windows
  // drive letter, does not start a GUID.
  const std::size_t colon = peim.name.find(':');
  if (colon != std::string::npos) {
    const std::string guid = peim.name.substr(colon + 1);
    peim.name.resize(colon);
    peim.file_name = ParseGuidText(guid);
    if (peim.name.empty() || !peim.file_name) {
      throw UsageError("--peim \"" + spec + "\": expected NAME:GUID=IMAGE with the GUID in registry form (" +
                       "8ACA3C95-5B51-4433-BDF3-B91A20EA945F), got \"" + guid + "\"");
    }
  }
  return peim;
}

// Changes the reader's exception into RomBuildError, so that an unreadable file is reported as bad
// input and not as an internal error.
std::vector<std::uint8_t> ReadInput(const std::string& path) {
  try {
    return pe_check::ReadFileBytes(path);
  } catch (const pe_check::FileReadError& error) {
    throw RomBuildError(error.what());
  }
}

// Formats in a stream of its own, so the hex and fill settings do not stick to the caller's
// stream. The width is a minimum: 0xF00 becomes 0x00000F00, and a longer value is not cut.
std::string Hex32(std::uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << value;
  return text.str();
}

void PrintLayout(const Rom& rom, StoredFormat format, bool volume_only, std::ostream& out) {
  out << (volume_only ? "volume of " : "ROM of ") << rom.bytes.size() << " bytes at " << Hex32(rom.base_address)
      << "-" << Hex32(rom.base_address + rom.bytes.size() - 1) << "\n";
  for (const Placement& place : rom.layout) {
    out << "  " << Hex32(rom.base_address + place.offset) << "  " << std::setw(7) << std::setfill(' ') << place.size
        << "  " << place.kind;
    if (!place.name.empty()) out << " " << place.name;
    if (place.kind == "PEIM" || place.kind == "volume top file") out << " {" << GuidText(place.guid) << "}";
    if (place.kind == "PEIM") {
      out << " " << (format == StoredFormat::kTe ? "TE" : "PE32") << " image " << Hex32(place.image_address) << ", "
          << place.image_size << " bytes, RVA 0 at " << Hex32(place.image_base) << ", entry "
          << Hex32(place.entry_address) << ", " << place.relocations << " relocations applied";
    }
    out << "\n";
  }
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // equivalent recognises links to one file but needs the files to exist. An output may not exist
  // yet, so the resolved paths are compared as well.
  return fs::equivalent(a, b, error) || fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

}  // namespace

int RunRomBuilder(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app(
      "Lays out a ROM holding one firmware volume: the PEI modules as PEIM files, each image rebased to where it "
      "executes in place (stored as a TE image, or as the PE32 image), and the harness as the volume top file.",
      "rom_builder");
  app.footer(kExitStatuses);
  std::string output;
  std::string size_text = "256K";
  std::string format_text = "te";
  std::string te_dir;
  std::string harness;
  std::string volume_address_text;
  std::vector<std::string> peims;
  app.add_option("-o,--output", output,
                 "ROM file to write; - for standard output (the layout then goes to "
                 "standard error)")
      ->required();
  app.add_option("--size", size_text, "ROM size: a multiple of 64 KiB of at most 16 MiB, as bytes or with K/M")
      ->capture_default_str();
  app.add_option("--format", format_text, "how each module's image is stored: te (a TE section) or pe32")
      ->check(CLI::IsMember({"te", "pe32"}))
      ->capture_default_str();
  app.add_option("--te-dir", te_dir, "also write each module's TE image, as stored in the ROM, as DIR/NAME.te");
  CLI::Option* harness_option = app.add_option(
      "--harness", harness,
      "flat binary of the boot harness, linked to end at 4 GiB with the reset vector in its last 16 bytes "
      "(the target build makes build/target/boot_harness/boot_harness.bin)");
  CLI::Option* volume_option = app.add_option(
      "--volume-address", volume_address_text,
      "build the firmware volume alone, without a harness, to sit at this flash address (hex 0x... or decimal, a "
      "multiple of 64 KiB): the modules are rebased to execute in place there, for merging into a platform's own ROM");
  harness_option->excludes(volume_option);
  volume_option->excludes(harness_option);
  app.add_option("--peim", peims,
                 "NAME=IMAGE or NAME:GUID=IMAGE: a PE32 module image, in volume order; the file name is GUID, "
                 "or the published one of DKelInitPei and RscRouterPei")
      ->required();

  app.set_version_flag("--version", pei_tools::VersionLine("rom_builder"), "print the commit it was built from");

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help() << std::flush;
    return out ? kExitBuilt : kExitWriteFailed;
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << "\n" << std::flush;
    return out ? kExitBuilt : kExitWriteFailed;
  } catch (const CLI::ParseError& error) {
    err << "rom_builder: " << error.what() << "\n" << app.help();
    return kExitUsage;
  }

  RomInput input;
  std::vector<PeimSpec> specs;
  try {
    const std::optional<std::uint64_t> size = ParseSize(size_text);
    if (!size) {
      throw UsageError("--size \"" + size_text + "\": expected a byte count, optionally with K or M");
    }
    if (*size == 0 || *size % kRomGranule != 0 || *size > kMaxRomSize) {
      throw UsageError("--size \"" + size_text + "\" is " + std::to_string(*size) +
                       " bytes: expected a non-zero multiple of 64 KiB of at most 16 MiB");
    }
    input.size = *size;
    if (harness.empty() && volume_address_text.empty()) {
      throw UsageError("give the harness (--harness BIN) or build the volume alone (--volume-address ADDRESS)");
    }
    if (!volume_address_text.empty()) {
      const std::optional<std::uint64_t> address = ParseAddress(volume_address_text);
      if (!address || *address % kRomGranule != 0 || *address + input.size > kRomEnd) {
        throw UsageError("--volume-address \"" + volume_address_text +
                         "\": expected a multiple of 64 KiB (0x10000) at which the " + std::to_string(input.size) +
                         "-byte volume ends at or below 4 GiB");
      }
      input.volume_address = address;
    }
    input.format = format_text == "pe32" ? StoredFormat::kPe32 : StoredFormat::kTe;
    if (!te_dir.empty() && input.format != StoredFormat::kTe) {
      throw UsageError("--te-dir writes TE images, but --format pe32 stores none");
    }
    for (const std::string& spec : peims) specs.push_back(ParsePeimSpec(spec));
    if (!te_dir.empty()) {
      for (const PeimSpec& spec : specs) {
        if (spec.name.find_first_of("/\\") != std::string::npos || spec.name == "." || spec.name == "..") {
          throw UsageError("--te-dir: the module name \"" + spec.name + "\" cannot name a file in " + te_dir);
        }
      }
    }
  } catch (const UsageError& error) {
    err << "rom_builder: " << error.what() << "\n";
    return kExitUsage;
  }

  const bool rom_to_stdout = output == "-";
  std::ostream& listing = rom_to_stdout ? err : out;
  try {
    // Outputs first: a path that cannot be written fails before any work.
    std::vector<fs::path> outputs;
    if (!rom_to_stdout) {
      CheckOutputPath(output, "--output");
      outputs.push_back(output);
    }
    if (!te_dir.empty()) {
      std::error_code error;
      if (!fs::is_directory(te_dir, error)) {
        throw RomBuildError("--te-dir " + te_dir + ": not a folder");
      }
      for (const PeimSpec& spec : specs) {
        const fs::path te = fs::path(te_dir) / (spec.name + ".te");
        CheckOutputPath(te, "--te-dir");
        outputs.push_back(te);
      }
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (SameFile(outputs[i], outputs[j])) {
          throw RomBuildError(outputs[i].string() + ": two outputs would be written to it");
        }
      }
    }
    std::vector<fs::path> inputs;
    if (!harness.empty()) inputs.push_back(harness);
    for (const PeimSpec& spec : specs) inputs.push_back(spec.path);
    for (const fs::path& written : outputs) {
      for (const fs::path& read : inputs) {
        if (SameFile(written, read)) {
          throw RomBuildError(written.string() + ": is an input as well as an output");
        }
      }
    }

    for (const PeimSpec& spec : specs) {
      input.peims.push_back({spec.name, spec.path, ReadInput(spec.path), spec.file_name});
    }
    if (!harness.empty()) {
      input.harness_source = harness;
      input.harness = ReadInput(harness);
    }
    const Rom rom = BuildRom(input);

    std::vector<OutputFile> files;
    if (!rom_to_stdout) files.push_back({output, rom.bytes});
    if (!te_dir.empty()) {
      for (const StoredImage& image : rom.images) {
        files.push_back({fs::path(te_dir) / (image.name + ".te"), image.bytes});
      }
    }
    std::ostringstream layout;
    PrintLayout(rom, input.format, input.volume_address.has_value(), layout);
    for (const OutputFile& file : files) layout << "wrote " << file.path.string() << "\n";
    // All or nothing: the files go into place only once standard output
    // has taken what it is given (the ROM, or the layout).
    StagedOutputs staged(files);
    if (rom_to_stdout) {
      out.write(reinterpret_cast<const char*>(rom.bytes.data()), static_cast<std::streamsize>(rom.bytes.size()));
    } else {
      out << layout.str();
    }
    out.flush();
    if (!out) throw RomWriteError(std::string("standard output: cannot write the ") + (rom_to_stdout ? "ROM" : "layout"));
    staged.Commit();
    if (rom_to_stdout) listing << layout.str();
  } catch (const RomWriteError& error) {
    err << "rom_builder: " << error.what() << "\n";
    return kExitWriteFailed;
  } catch (const RomBuildError& error) {
    err << "rom_builder: " << error.what() << "\n";
    return kExitBadInput;
  } catch (const std::exception& error) {
    // Nothing below should throw anything else; if it does, say so rather
    // than abort.
    err << "rom_builder: internal error: " << error.what() << "\n";
    return kExitWriteFailed;
  }
  return kExitBuilt;
}

}  // namespace rom_builder
