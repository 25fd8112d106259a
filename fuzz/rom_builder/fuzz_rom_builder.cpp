// The ROM builder's library (tools/rom_builder: BuildRom, and through it
// the image checks, rebasing, TE conversion and the volume's files) on
// arbitrary module images, names, file names, ROM sizes and harness sizes.
//
// A ROM either builds or is refused with a RomBuildError that says why;
// any other exception (a length_error, an out_of_range from the library's
// checks) is a fault. A ROM that builds is checked against what the inputs
// ask, with checks written here:
// - its size and base, the volume header's checksum, the harness as the
//   ROM's last bytes;
// - the layout: in order, inside the ROM, no two regions overlapping, the
//   volume top file at the end; each file's size field, both checksums and
//   its name;
// - each module: its image where the layout says, equal to the stored
//   image; that image, parsed, has the base and entry point the layout
//   lists; and its bytes are the input image rebased to that base by a
//   relocation walk of this target's own (for a TE image: after the 40-byte
//   header, from the PE32 section table on), which pe_check's TE comparer
//   must accept too.
//
// Input layout (fuzz/rom_builder/corpus holds examples with the shipped
// images):
//   0      bit 0 format (0 TE, 1 PE32); bits 3-1 size: 64 KiB, 128 KiB,
//          256 KiB, 1 MiB, 16 MiB, 16 MiB + 64 KiB, 192 KiB, or byte 1
//          times 64 KiB; bits 5-4 modules (0-3); bit 6 harness size from 3
//          bytes (else 4096); bit 7 module names from the input
//   1      the size in 64 KiB units (used when bits 3-1 are 7)
//   ...    the harness size (3 bytes, when asked; at most 17 MiB)
//   per module: its name (1 byte length, then the bytes; when asked),
//          1 byte: bit 0 a 16-byte file name follows; the 16 bytes;
//          2 bytes image length L, then L bytes of image
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/common/fuzz_input.h"
#include "fuzz/common/heap_check.h"
#include "firmware_volume.h"
#include "ffs_layout.h"
#include "pe_image.h"
#include "rom_error.h"
#include "rom_layout.h"
#include "te_compare.h"

namespace {

constexpr const char* kTarget = "fuzz_rom_builder";
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kSizes[] = {64 * kKiB, 128 * kKiB, 256 * kKiB, 1024 * kKiB, 16384 * kKiB, 16448 * kKiB, 192 * kKiB};
constexpr uint32_t kMaxHarness = 17 * 1024 * 1024;
const char* const kDefaultNames[] = {"RscRouterPei", "DKelInitPei", "ThirdModule"};

uint32_t Load16(std::span<const uint8_t> b, uint64_t at) { return b[at] | b[at + 1] << 8; }
uint32_t Load32(std::span<const uint8_t> b, uint64_t at) { return Load16(b, at) | Load16(b, at + 2) << 16; }
void Store32(std::span<uint8_t> b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The input image moved to `base`: every type-3 relocation site gets the
// difference added, then ImageBase is set (the image is one that builds,
// so its file offsets are its RVAs and its relocation blocks fit).
std::vector<uint8_t> Rebased(std::span<const uint8_t> pe32, const pe_check::PeImage& image, uint32_t base) {
  std::vector<uint8_t> out(pe32.begin(), pe32.end());
  const uint32_t delta = base - image.image_base;
  const pe_check::DataDirectory relocs = image.directory(pe_check::kDirectoryBaseRelocation);
  const uint64_t end = uint64_t{relocs.rva} + relocs.size;
  for (uint64_t block = relocs.rva; block + 8 <= end;) {
    const uint32_t page = Load32(out, block);
    const uint32_t size = Load32(out, block + 4);
    for (uint64_t entry = block + 8; entry < block + size; entry += 2) {
      const uint32_t value = Load16(out, entry);
      if ((value >> 12) == 3) {
        const uint64_t site = uint64_t{page} + (value & 0xFFF);
        Store32(out, site, Load32(out, site) + delta);
      }
    }
    block += size;
  }
  Store32(out, Load32(out, 0x3C) + 24 + 28, base);
  return out;
}

void CheckRom(const rom_builder::RomInput& input, const rom_builder::Rom& rom) {
  const std::span<const uint8_t> bytes(rom.bytes);
  if (bytes.size() != input.size || rom.base_address != rom_builder::kRomEnd - input.size) {
    fuzz::Broken(kTarget, fuzz::Text("a ROM of %zu bytes at 0x%llX for a size of %llu", bytes.size(),
                                     static_cast<unsigned long long>(rom.base_address),
                                     static_cast<unsigned long long>(input.size)));
  }
  if (rom_builder::VolumeHeaderSum(bytes.first(rom_builder::kVolumeHeaderSize)) != 0) {
    fuzz::Broken(kTarget, "the volume header's checksum is wrong");
  }
  if (!std::equal(input.harness.begin(), input.harness.end(), bytes.end() - input.harness.size())) {
    fuzz::Broken(kTarget, "the harness is not the ROM's last bytes");
  }

  uint64_t end = 0;
  size_t peims = 0;
  for (size_t i = 0; i < rom.layout.size(); ++i) {
    const rom_builder::Placement& p = rom.layout[i];
    if (p.offset < end || p.size == 0 || p.size > bytes.size() || p.offset > bytes.size() - p.size) {
      fuzz::Broken(kTarget, fuzz::Text("region %zu (%s) at %llu, %llu bytes, overlaps or passes the ROM", i,
                                       p.kind.c_str(), static_cast<unsigned long long>(p.offset),
                                       static_cast<unsigned long long>(p.size)));
    }
    end = p.offset + p.size;
    if (p.kind == "volume header") continue;
    const std::span<const uint8_t> file = bytes.subspan(p.offset, p.size);
    if (p.size < rom_builder::kFileHeaderSize || (Load32(file, rom_builder::kFileSize) & 0xFFFFFF) != p.size ||
        rom_builder::FileHeaderSum(file) != 0 || rom_builder::FileDataSum(file) != 0 ||
        file[rom_builder::kFileState] != rom_builder::kFileStateComplete) {
      fuzz::Broken(kTarget, fuzz::Text("the %s at offset %llu has a wrong size, checksum or state", p.kind.c_str(),
                                       static_cast<unsigned long long>(p.offset)));
    }
    if (p.kind != "PEIM") continue;
    if (!std::equal(p.guid.bytes.begin(), p.guid.bytes.end(), file.begin())) {
      fuzz::Broken(kTarget, "a PEIM file's name differs from the layout's");
    }
    if (peims >= input.peims.size() || p.name != input.peims[peims].name || peims >= rom.images.size()) {
      fuzz::Broken(kTarget, "the PEIM files are not the modules in order");
    }
    const rom_builder::PeimInput& module = input.peims[peims];
    const std::vector<uint8_t>& stored = rom.images[peims].bytes;
    ++peims;
    const uint64_t at = uint64_t{p.image_address} - rom.base_address;
    if (stored.size() != p.image_size || at < p.offset || at + stored.size() > p.offset + p.size ||
        !std::equal(stored.begin(), stored.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) {
      fuzz::Broken(kTarget, "module " + module.name + ": the stored image is not where the layout puts it");
    }
    // What the input image becomes at the listed base, by this target's walk.
    const pe_check::PeImage source = pe_check::ParsePeImage(module.image);
    const std::vector<uint8_t> moved = Rebased(module.image, source, p.image_base);
    const pe_check::PeImage parsed = pe_check::ParseImage(stored);
    const bool te = input.format == rom_builder::StoredFormat::kTe;
    if ((parsed.format == pe_check::ImageFormat::kTe) != te || parsed.image_base != p.image_base ||
        p.entry_address != p.image_base + parsed.entry_point) {
      fuzz::Broken(kTarget, "module " + module.name + ": the stored image's format, base or entry point differs "
                            "from the layout's");
    }
    if (te) {
      const pe_check::PeImage movedImage = pe_check::ParsePeImage(moved);
      const size_t stripped = movedImage.section_table_offset;
      if (parsed.stripped_size != stripped || stored.size() != pe_check::kTeHeaderSize + moved.size() - stripped ||
          !std::equal(moved.begin() + static_cast<std::ptrdiff_t>(stripped), moved.end(),
                      stored.begin() + pe_check::kTeHeaderSize)) {
        fuzz::Broken(kTarget, "module " + module.name + ": the TE image is not the rebased PE32 image");
      }
      for (const pe_check::Finding& f : pe_check::CompareTeWithPe32(stored, parsed, module.image, source)) {
        fuzz::Broken(kTarget, "module " + module.name + ": the TE comparer finds " + f.rule + ": " + f.message);
      }
    } else if (stored != moved) {
      fuzz::Broken(kTarget, "module " + module.name + ": the PE32 image is not the input rebased to its base");
    }
  }
  if (peims != input.peims.size() || rom.images.size() != peims) {
    fuzz::Broken(kTarget, fuzz::Text("%zu PEIM files for %zu modules", peims, input.peims.size()));
  }
  if (rom.layout.empty() || rom.layout.back().kind != "volume top file" || end != bytes.size()) {
    fuzz::Broken(kTarget, "the volume top file does not end the ROM");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::HeapCheck heap(kTarget);
  fuzz::Input in(data, size);
  const uint8_t flags = in.U8();
  const uint8_t units = in.U8();
  rom_builder::RomInput input;
  input.format = (flags & 1) ? rom_builder::StoredFormat::kPe32 : rom_builder::StoredFormat::kTe;
  const unsigned sizeChoice = (flags >> 1) & 7;
  input.size = sizeChoice < 7 ? kSizes[sizeChoice] : uint64_t{units} * 64 * kKiB;
  uint32_t harnessSize = 4096;
  if (flags & 0x40) {
    harnessSize = in.U16();
    harnessSize |= uint32_t{in.U8()} << 16;
    harnessSize = std::min(harnessSize * 4 / 3, kMaxHarness);  // reaches past 16 MiB
  }
  input.harness_source = "harness.bin";
  // Its bytes do not matter to the layout: one value (a fill, not a loop of
  // this target's instrumented code over up to 17 MiB).
  input.harness.assign(harnessSize, 0xF4);
  // ... but for its reset vector, a near jump back to its first byte, which
  // the builder checks for.
  if (harnessSize >= 16) {
    const uint32_t vector = harnessSize - 16;
    const auto back = static_cast<uint16_t>(0x10000 - (vector + 3));
    input.harness[vector] = 0xE9;
    input.harness[vector + 1] = static_cast<uint8_t>(back);
    input.harness[vector + 2] = static_cast<uint8_t>(back >> 8);
  }

  const unsigned modules = (flags >> 4) & 3;
  for (unsigned m = 0; m < modules; ++m) {
    rom_builder::PeimInput peim;
    if (flags & 0x80) {
      const std::span<const uint8_t> name = in.Bytes(in.U8() % 33);
      peim.name.assign(name.begin(), name.end());
    } else {
      peim.name = kDefaultNames[m];
    }
    peim.source = fuzz::Text("module %u", m);
    if (in.U8() & 1) {
      rom_builder::Guid guid{};
      const std::span<const uint8_t> given = in.Bytes(16);
      std::copy(given.begin(), given.end(), guid.bytes.begin());
      peim.file_name = guid;
    }
    const std::span<const uint8_t> image = in.Bytes(in.U16());
    peim.image.assign(image.begin(), image.end());
    input.peims.push_back(std::move(peim));
  }

  std::optional<rom_builder::Rom> rom;
  try {
    rom = rom_builder::BuildRom(input);
  } catch (const rom_builder::RomBuildError& e) {
    if (std::string(e.what()).empty()) fuzz::Broken(kTarget, "a refusal without a message");
    return 0;
  } catch (const std::exception& e) {
    fuzz::Broken(kTarget, fuzz::Text("ROM of %llu bytes, harness of %u: BuildRom threw something other than a "
                                     "RomBuildError: ",
                                     static_cast<unsigned long long>(input.size), harnessSize) +
                              e.what());
  }
  try {
    CheckRom(input, *rom);
  } catch (const std::exception& e) {
    fuzz::Broken(kTarget, std::string("a built ROM's images do not parse: ") + e.what());
  }
  return 0;
}
