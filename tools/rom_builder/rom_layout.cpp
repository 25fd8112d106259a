#include "rom_layout.h"

#include <algorithm>
#include <set>

#include "firmware_volume.h"
#include "harness_check.h"
#include "module_file_names.h"
#include "pe_rebase.h"
#include "rom_error.h"
#include "te_convert.h"

namespace rom_builder {
namespace {

// Alignment the volume declares for itself: the ROM is a multiple of 64 KiB
// that ends at 4 GiB, so its first byte is 64 KiB aligned.
constexpr unsigned kVolumeAlignmentPower = 16;

// In a PEIM file the dependency section comes first; the image section
// header follows at the next 4-byte boundary after it.
constexpr std::size_t kDepexSectionEnd = 8;

// Where a module's image lies relative to its RVA 0: a PE32 image starts
// at RVA 0; a TE image's header lies at RVA StrippedSize - 40.
struct ImageShape {
  std::uint32_t first_rva = 0;
  std::uint32_t size = 0;  // bytes of the stored image
};

ImageShape ShapeOf(const Pe32Facts& facts, StoredFormat format) {
  if (format == StoredFormat::kPe32) {
    return {0, facts.size};
  }
  const std::uint32_t first_rva = facts.section_table_offset - static_cast<std::uint32_t>(pe_check::kTeHeaderSize);
  return {first_rva, facts.size - first_rva};
}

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
    if (input.volume_address) {
      const std::uint64_t address = *input.volume_address;
      if (address % kRomGranule != 0 || address > kRomEnd || input.size > kRomEnd - address) {
        throw RomBuildError("volume address " + std::to_string(address) + ": expected a multiple of 64 KiB at which " +
                            std::to_string(input.size) + " bytes end at or below 4 GiB");
      }
      rom_.base_address = address;
    } else {
      CheckHarness(input.harness, input.harness_source);
      rom_.base_address = kRomEnd - input.size;
    }
    rom_.bytes.assign(input.size, kErasedByte);
  }

  Rom Build() {
    const std::vector<std::uint8_t> header = VolumeHeaderBytes(input_.size, kVolumeAlignmentPower);
    Put(0, header, {"volume header", "FFS2", 0, header.size()});
    offset_ = AlignUp(header.size(), kFileAlignment);
    // The harness is placed last but its room is fixed: when it alone
    // does not fit, no module is to blame.
    if (HasHarness()) RequireRoom(offset_, input_.harness_source + " (the harness)");
    std::set<std::string> names;
    std::set<std::string> file_names;
    for (const PeimInput& peim : input_.peims) {
      CheckName(peim.name, peim.source);
      if (!names.insert(peim.name).second) {
        throw RomBuildError(peim.source + ": a second module named \"" + peim.name + "\"");
      }
      const Guid file_name = FileNameOf(peim);
      if (!file_names.insert(GuidText(file_name)).second || file_name == kVolumeTopFileGuid) {
        throw RomBuildError(peim.source + ": the file name {" + GuidText(file_name) + "} of module \"" + peim.name +
                            "\" is already taken in the volume");
      }
      AddPeim(peim, file_name);
    }
    if (HasHarness()) AddVolumeTopFile();
    std::sort(rom_.layout.begin(), rom_.layout.end(),
              [](const Placement& a, const Placement& b) { return a.offset < b.offset; });
    return std::move(rom_);
  }

 private:
  bool HasHarness() const { return !input_.volume_address; }

  static Guid FileNameOf(const PeimInput& peim) {
    if (peim.file_name) return *peim.file_name;
    if (const std::optional<Guid> published = PublishedFileName(peim.name)) return *published;
    throw RomBuildError(peim.source + ": module \"" + peim.name +
                        "\" has no published file name; give one (NAME:GUID=IMAGE)");
  }

  void Put(std::uint64_t offset, const std::vector<std::uint8_t>& bytes, Placement placement) {
    if (offset > rom_.bytes.size() || bytes.size() > rom_.bytes.size() - offset) {
      throw RomBuildError("internal: a region at offset " + std::to_string(offset) + " passes the ROM's end");
    }
    std::copy(bytes.begin(), bytes.end(), rom_.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    rom_.layout.push_back(std::move(placement));
  }

  // Room check before anything is placed at `end`: the volume top file's
  // smallest possible start is the limit. Written without a subtraction,
  // so a top file larger than the ROM is refused, not wrapped around.
  void RequireRoom(std::uint64_t end, const std::string& what) const {
    const std::uint64_t needed = end + VolumeTopFileSize();
    if (needed > input_.size) {
      throw RomBuildError(what + " does not fit: the files need " + std::to_string(needed) + " bytes, the ROM holds " +
                          std::to_string(input_.size));
    }
  }

  void AddPeim(const PeimInput& peim, const Guid& file_name) {
    const Pe32Facts facts = InspectPe32(peim.image, peim.source);
    if (input_.format == StoredFormat::kTe) {
      CheckTeConvertible(ParseForPlacement(peim.image, peim.source), peim.source);
    }
    const ImageShape shape = ShapeOf(facts, input_.format);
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

    // Within the file, a raw pad section moves the image so that its RVA 0
    // falls on its section alignment: the image executes where it lies.
    // The file's data alignment keeps that true wherever the file moves.
    std::vector<Section> sections = {PeiDepexTrueSection()};
    std::uint64_t image_header = kDepexSectionEnd;
    const std::uint64_t alignment = facts.section_alignment;
    const std::uint64_t misalignment =
        (data + image_header + kSectionHeaderSize + alignment - shape.first_rva % alignment) % alignment;
    if (misalignment != 0) {
      std::uint64_t pad = alignment - misalignment;
      if (pad < kSectionHeaderSize) {
        pad += alignment;
      }
      sections.push_back(RawPadSection(pad));
      image_header += pad;
    }
    const std::uint64_t image_offset = data + image_header + kSectionHeaderSize;
    RequireRoom(image_offset + shape.size, peim.source);
    const auto image_address = static_cast<std::uint32_t>(rom_.base_address + image_offset);
    const std::uint32_t base = image_address - shape.first_rva;
    RebasedImage rebased = RebasePe32(peim.image, base, peim.source);
    Placement placement{"PEIM", peim.name, offset_, 0, file_name};
    placement.image_address = image_address;
    placement.image_base = base;
    placement.image_size = shape.size;
    placement.entry_address = base + rebased.entry_point;
    placement.relocations = rebased.relocations_applied;
    std::vector<std::uint8_t> stored =
        input_.format == StoredFormat::kTe ? ConvertToTe(rebased.bytes, peim.source) : std::move(rebased.bytes);
    if (stored.size() != shape.size) {
      throw RomBuildError("internal: " + peim.source + ": the stored image takes " + std::to_string(stored.size()) +
                          " bytes, its place " + std::to_string(shape.size));
    }
    rom_.images.push_back({peim.name, input_.format, stored});
    sections.push_back(input_.format == StoredFormat::kTe ? TeSection(std::move(stored))
                                                          : Pe32Section(std::move(stored)));
    sections.push_back(UserInterfaceSection(peim.name));

    const std::vector<std::uint8_t> file =
        FileBytes({file_name, kFileTypePeim, alignment_index, SectionsBytes(sections)});
    RequireRoom(offset_ + file.size(), peim.source);
    placement.size = file.size();
    Put(offset_, file, placement);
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

  std::uint64_t VolumeTopFileSize() const {
    return HasHarness() ? kFileHeaderSize + SectionsBytes(VolumeTopSections()).size() : 0;
  }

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

Rom BuildRom(const RomInput& input) { return RomWriter(input).Build(); }

}  // namespace rom_builder
