#include "rom_builder_cli.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>

#include "pe_image.h"
#include "rom_error.h"
#include "rom_layout.h"

namespace rom_builder {
namespace {

// "256K", "1M" or a plain byte count.
std::optional<std::uint64_t> ParseSize(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || rest == text.data()) {
    return std::nullopt;
  }
  const std::string_view suffix(rest, static_cast<std::size_t>(end - rest));
  if (suffix.empty()) return value;
  if (suffix == "K" || suffix == "k") return value * 1024;
  if (suffix == "M" || suffix == "m") return value * 1024 * 1024;
  return std::nullopt;
}

PeimInput ReadPeim(const std::string& spec) {
  const std::size_t equals = spec.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == spec.size()) {
    throw RomBuildError("--peim \"" + spec + "\": expected NAME=IMAGE");
  }
  PeimInput peim;
  peim.name = spec.substr(0, equals);
  peim.source = spec.substr(equals + 1);
  try {
    peim.image = pe_check::ReadFileBytes(peim.source);
  } catch (const pe_check::FileReadError& error) {
    throw RomBuildError(error.what());
  }
  return peim;
}

void WriteRom(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  stream.close();
  if (!stream) {
    throw RomBuildError(path + ": cannot write the ROM");
  }
}

std::string Hex32(std::uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << value;
  return text.str();
}

void PrintLayout(const Rom& rom, std::ostream& out) {
  out << "ROM of " << rom.bytes.size() << " bytes at " << Hex32(rom.base_address) << "-" << Hex32(kRomEnd - 1) << "\n";
  for (const Placement& place : rom.layout) {
    out << "  " << Hex32(rom.base_address + place.offset) << "  " << std::setw(7) << std::setfill(' ') << place.size
        << "  " << place.kind;
    if (!place.name.empty()) out << " " << place.name;
    if (place.kind == "PEIM" || place.kind == "volume top file") out << " {" << GuidText(place.guid) << "}";
    if (place.kind == "PEIM") {
      out << " image " << Hex32(place.image_address) << " entry " << Hex32(place.entry_address) << ", "
          << place.relocations << " relocations applied";
    }
    out << "\n";
  }
}

}  // namespace

int RunRomBuilder(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app(
      "Lays out a ROM holding one firmware volume: the PEI modules as PEIM files rebased to "
      "where they execute in place, and the harness as the volume top file.",
      "rom_builder");
  std::string output;
  std::string size_text = "256K";
  std::string harness;
  std::vector<std::string> peims;
  app.add_option("-o,--output", output, "ROM file to write")->required();
  app.add_option("--size", size_text, "ROM size: a multiple of 64 KiB, as bytes or with K/M")->capture_default_str();
  app.add_option("--harness", harness, "flat binary of the harness, linked to end at 4 GiB")->required();
  app.add_option("--peim", peims, "NAME=IMAGE: a PE32 module image, in volume order")->required();

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return kExitBuilt;
  } catch (const CLI::ParseError& error) {
    err << "rom_builder: " << error.what() << "\n" << app.help();
    return kExitUsage;
  }
  const std::optional<std::uint64_t> size = ParseSize(size_text);
  if (!size) {
    err << "rom_builder: --size \"" << size_text << "\": expected a byte count, optionally with K or M\n";
    return kExitUsage;
  }

  try {
    RomInput input;
    input.size = *size;
    for (const std::string& spec : peims) {
      input.peims.push_back(ReadPeim(spec));
    }
    input.harness_source = harness;
    try {
      input.harness = pe_check::ReadFileBytes(harness);
    } catch (const pe_check::FileReadError& error) {
      throw RomBuildError(error.what());
    }
    const Rom rom = BuildRom(input);
    WriteRom(output, rom.bytes);
    PrintLayout(rom, out);
    out << "wrote " << output << "\n";
  } catch (const RomBuildError& error) {
    err << "rom_builder: " << error.what() << "\n";
    return kExitBadInput;
  }
  return kExitBuilt;
}

}  // namespace rom_builder
