#include "rom_layout.h"

#include <algorithm>
#include <set>

#include "firmware_volume.h"
#include "pe_rebase.h"
#include "rom_error.h"

namespace rom_builder {
namespace {

// Alignment the volume declares for itself: the ROM is a multiple of 64 KiB
// that ends at 4 GiB, so its first byte is 64 KiB aligned.
constexpr unsigned kVolumeAlignmentPower = 16;

// In a PEIM file the dependency section comes first; the PE32 section
// header follows at the next 4-byte boundary after it.
constexpr std::size_t kDepexSectionEnd = 8;

void CheckName(const std::string& name, const std::string& what) {
  if (name.empty()) {
    throw RomBuildError(what + ": the module name is empty");
  }
  for (char c : name) {
    if (c < 0x21 || c > 0x7E) {
      throw RomBuildError(what + ": the module name \"" + name + "\" must be printable ASCII without spaces");
    }
  }
}

// Index of the smallest file data alignment that satisfies `alignment`.
std::uint8_t DataAlignmentIndex(std::uint32_t alignment, const std::string& what) {
  for (std::size_t index = 0; index < kDataAlignments.size(); ++index) {
    if (kDataAlignments[index] >= alignment) {
      return static_cast<std::uint8_t>(index);
    }
  }
  throw RomBuildError(what + ": section alignment " + std::to_string(alignment) +
                      " exceeds the largest file alignment a volume offers (64 KiB)");
}

class RomWriter {
 public:
  explicit RomWriter(const RomInput& input) : input_(input) {
    if (input.size == 0 || input.size % kRomGranule != 0 || input.size > kMaxRomSize) {
      throw RomBuildError("ROM size " + std::to_string(input.size) +
                          " bytes: expected a non-zero multiple of 64 KiB of at most 16 MiB");
    }
    rom_.base_address = kRomEnd - input.size;
    rom_.bytes.assign(input.size, kErasedByte);
  }

  Rom Build() {
    const std::vector<std::uint8_t> header = VolumeHeaderBytes(input_.size, kVolumeAlignmentPower);
    Put(0, header, {"volume header", "FFS2", 0, header.size()});
    offset_ = AlignUp(header.size(), kFileAlignment);
    std::set<std::string> names;
    for (const PeimInput& peim : input_.peims) {
      CheckName(peim.name, peim.source);
      if (!names.insert(peim.name).second) {
        throw RomBuildError(peim.source + ": a second module named \"" + peim.name + "\"");
      }
      AddPeim(peim);
    }
    AddVolumeTopFile();
    std::sort(rom_.layout.begin(), rom_.layout.end(),
              [](const Placement& a, const Placement& b) { return a.offset < b.offset; });
    return std::move(rom_);
  }

 private:
  void Put(std::uint64_t offset, const std::vector<std::uint8_t>& bytes, Placement placement) {
    if (offset + bytes.size() > rom_.bytes.size()) {
      throw RomBuildError("internal: a region at offset " + std::to_string(offset) + " passes the ROM's end");
    }
    std::copy(bytes.begin(), bytes.end(), rom_.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    rom_.layout.push_back(std::move(placement));
  }

  // Room check before anything is placed at `end`: the volume top file's
  // smallest possible start is the limit.
  void RequireRoom(std::uint64_t end, const std::string& what) const {
    const std::uint64_t limit = input_.size - VolumeTopFileSize();
    if (end > limit) {
      throw RomBuildError(what + " does not fit: the files need " + std::to_string(end + VolumeTopFileSize()) +
                          " bytes, the ROM holds " + std::to_string(input_.size));
    }
  }

  void AddPeim(const PeimInput& peim) {
    const Pe32Facts facts = InspectPe32(peim.image, peim.source);
    const std::uint8_t alignment_index = DataAlignmentIndex(facts.section_alignment, peim.source);
    const std::uint64_t data_alignment = std::max<std::uint64_t>(kDataAlignments[alignment_index], kFileAlignment);

    // The file's data must start on its declared alignment; a pad file
    // (at least a bare header) takes up the room before it.
    if ((offset_ + kFileHeaderSize) % data_alignment != 0) {
      const std::uint64_t file = AlignUp(offset_ + 2 * kFileHeaderSize, data_alignment) - kFileHeaderSize;
      RequireRoom(file, peim.source);
      const std::vector<std::uint8_t> pad = PadFileBytes(file - offset_);
      Put(offset_, pad, {"pad file", "", offset_, pad.size()});
      offset_ = file;
    }
    const std::uint64_t data = offset_ + kFileHeaderSize;

    // Within the file, a raw pad section moves the image onto its section
    // alignment: the image executes where it lies.
    std::vector<Section> sections = {PeiDepexTrueSection()};
    std::uint64_t pe32_header = kDepexSectionEnd;
    const std::uint64_t misalignment = (data + pe32_header + kSectionHeaderSize) % facts.section_alignment;
    if (misalignment != 0) {
      std::uint64_t pad = facts.section_alignment - misalignment;
      if (pad < kSectionHeaderSize) {
        pad += facts.section_alignment;
      }
      sections.push_back(RawPadSection(pad));
      pe32_header += pad;
    }
    const std::uint64_t image_offset = data + pe32_header + kSectionHeaderSize;
    RequireRoom(image_offset + facts.size, peim.source);
    const auto image_address = static_cast<std::uint32_t>(rom_.base_address + image_offset);
    RebasedImage rebased = RebasePe32(peim.image, image_address, peim.source);
    const std::uint32_t entry = image_address + rebased.entry_point;
    const std::uint32_t relocations = rebased.relocations_applied;
    sections.push_back(Pe32Section(std::move(rebased.bytes)));
    sections.push_back(UserInterfaceSection(peim.name));

    const Guid name = ModuleFileName(peim.name);
    const std::vector<std::uint8_t> file = FileBytes({name, kFileTypePeim, alignment_index, SectionsBytes(sections)});
    RequireRoom(offset_ + file.size(), peim.source);
    Put(offset_, file, {"PEIM", peim.name, offset_, file.size(), name, image_address, entry, relocations});
    offset_ = AlignUp(offset_ + file.size(), kFileAlignment);
  }

  // `extra` more bytes of raw pad section make the file start that much
  // lower, so a gap too small for a pad file can be closed.
  std::vector<Section> VolumeTopSections(std::size_t extra = 0) const {
    if (input_.harness.empty() || input_.harness.size() % kSectionAlignment != 0) {
      throw RomBuildError(input_.harness_source + ": the harness binary is " + std::to_string(input_.harness.size()) +
                          " bytes; expected a non-empty multiple of 4");
    }
    std::vector<Section> sections = {UserInterfaceSection(input_.harness_name)};
    // The file must start 8-byte aligned and end at the ROM's last byte; a
    // raw pad section makes up 4 bytes when the sizes need it.
    std::size_t pad = extra;
    const std::size_t size =
        kFileHeaderSize + SectionsBytes(sections).size() + kSectionHeaderSize + input_.harness.size();
    if ((size + pad) % kFileAlignment != 0) {
      pad += kSectionHeaderSize;
    }
    if (pad != 0) {
      sections.push_back(RawPadSection(pad));
    }
    sections.push_back(RawSection(input_.harness));
    return sections;
  }

  std::uint64_t VolumeTopFileSize() const { return kFileHeaderSize + SectionsBytes(VolumeTopSections()).size(); }

  // The volume top file ends at the ROM's last byte. The room between the
  // last module and it becomes a pad file: a reader of the volume then
  // meets no free space before the top file, which it would otherwise have
  // to search for.
  void AddVolumeTopFile() {
    RequireRoom(offset_, input_.harness_source);
    const std::uint64_t gap = input_.size - VolumeTopFileSize() - offset_;
    const std::size_t extra = gap < kFileHeaderSize ? static_cast<std::size_t>(gap) : 0;
    if (gap >= kFileHeaderSize) {
      const std::vector<std::uint8_t> pad = PadFileBytes(gap);
      Put(offset_, pad, {"pad file", "", offset_, pad.size()});
    }
    const std::vector<std::uint8_t> file =
        FileBytes({kVolumeTopFileGuid, kFileTypeSecurityCore, 0, SectionsBytes(VolumeTopSections(extra))});
    const std::uint64_t start = input_.size - file.size();
    Put(start, file, {"volume top file", input_.harness_name, start, file.size(), kVolumeTopFileGuid});
  }

  const RomInput& input_;
  Rom rom_;
  std::uint64_t offset_ = 0;
};

}  // namespace

Guid ModuleFileName(const std::string& name) {
  // Two 64-bit FNV-1a hashes of the name with different offsets, shaped as
  // a name-based GUID (version 5 in Data3's top nibble, variant 10b).
  constexpr std::uint64_t kPrime = 0x100000001B3ull;
  std::uint64_t halves[2] = {0xCBF29CE484222325ull, 0x84222325CBF29CE4ull};
  for (std::uint64_t& hash : halves) {
    for (char c : name) {
      hash = (hash ^ static_cast<std::uint8_t>(c)) * kPrime;
    }
  }
  Guid guid;
  for (int i = 0; i < 16; ++i) {
    guid.bytes[i] = static_cast<std::uint8_t>(halves[i / 8] >> (8 * (i % 8)));
  }
  guid.bytes[7] = static_cast<std::uint8_t>((guid.bytes[7] & 0x0F) | 0x50);
  guid.bytes[8] = static_cast<std::uint8_t>((guid.bytes[8] & 0x3F) | 0x80);
  return guid;
}

Rom BuildRom(const RomInput& input) { return RomWriter(input).Build(); }

}  // namespace rom_builder
