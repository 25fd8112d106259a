/*
 * Serializes the pieces of an FFS2 volume into bytes and converts GUIDs to and from text. Sections
 * are joined by SectionsBytes, whose result can serve as the data of an FfsFile that FileBytes
 * wraps in a header; pad files take the same route through FileBytes. Each checksum is stored as
 * the negated sum of what it covers, so the matching sum function yields 0 over a correct
 * structure. Requests too small for a header or too large for a 24-bit size throw RomBuildError.
 */
#include "firmware_volume.h"

#include <numeric>

#include "rom_error.h"

namespace rom_builder {
namespace {

// Name of every pad file: pad files carry no identity, and an all-ones
// name (what an erased header would hold) marks that.
constexpr Guid kPadFileName = Guid::From(0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});

// The sum runs in unsigned int and is cut to 8 bits at the end; wrapping at 2^32 does no harm
// because that is a multiple of 256.
std::uint8_t ByteSum(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

}  // namespace

std::string GuidText(const Guid& guid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Data1, Data2 and Data3 are little-endian; Data4 is a byte string.
  static constexpr int kOrder[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
  std::string text;
  // An index of -1 stands for a hyphen. Stored Data1 bytes 78 E5 8C 8C are read at 3, 2, 1, 0 and
  // print as "8C8CE578".
  for (int index : kOrder) {
    if (index < 0) {
      text.push_back('-');
    } else {
      text.push_back(kDigits[guid.bytes[index] >> 4]);
      text.push_back(kDigits[guid.bytes[index] & 0xF]);
    }
  }
  return text;
}

std::optional<Guid> ParseGuidText(std::string_view text) {
  // Braces are stripped only as a pair around exactly 36 characters; a single brace fails the
  // length or digit checks below.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  // Byte index of each pair of hex digits, in the order GuidText writes them.
  static constexpr int kOrder[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  // This check must precede the loop, which indexes without bounds checks: 16 digit pairs and 4
  // hyphens consume exactly 36 characters.
  if (text.size() != 36) return std::nullopt;
  Guid guid;
  std::size_t at = 0;
  for (int index : kOrder) {
    if (index < 0) {
      if (text[at++] != '-') return std::nullopt;
      continue;
    }
    const int high = digit(text[at]);
    const int low = digit(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    guid.bytes[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(high << 4 | low);
    at += 2;
  }
  return guid;
}

void Store16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Bits 24 to 31 of `value` are dropped, so callers compare sizes with kMaxFileSize first. 0x012345
// is stored as 45 23 01.
void Store24(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  Store16(bytes, offset, static_cast<std::uint16_t>(value));
  bytes[offset + 2] = static_cast<std::uint8_t>(value >> 16);
}

void Store32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  Store16(bytes, offset, static_cast<std::uint16_t>(value));
  Store16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

void Store64(std::span<std::uint8_t> bytes, std::size_t offset, std::uint64_t value) {
  Store32(bytes, offset, static_cast<std::uint32_t>(value));
  Store32(bytes, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

Section Pe32Section(std::vector<std::uint8_t> image) { return {kSectionPe32, std::move(image)}; }

Section TeSection(std::vector<std::uint8_t> image) { return {kSectionTe, std::move(image)}; }

Section PeiDepexTrueSection() { return {kSectionPeiDepex, {kDepexTrue, kDepexEnd}}; }

// Each character becomes a 16-bit unit with a zero high byte, which is correct UTF-16 only for
// ASCII. "AB" gives 41 00 42 00 00 00.
Section UserInterfaceSection(std::string_view name) {
  Section section{kSectionUserInterface, {}};
  for (char c : name) {
    section.data.push_back(static_cast<std::uint8_t>(c));
    section.data.push_back(0);
  }
  section.data.push_back(0);
  section.data.push_back(0);
  return section;
}

Section RawPadSection(std::size_t size) {
  // Checked before the subtraction below, which would wrap to a huge unsigned size. Exactly 4 is
  // allowed and gives a section with no data.
  if (size < kSectionHeaderSize) {
    throw RomBuildError("internal: a pad section needs at least its 4-byte header, asked for " + std::to_string(size));
  }
  return {kSectionRaw, std::vector<std::uint8_t>(size - kSectionHeaderSize, kErasedByte)};
}

Section RawSection(std::vector<std::uint8_t> data) { return {kSectionRaw, std::move(data)}; }

std::size_t SectionSize(const Section& section) { return kSectionHeaderSize + section.data.size(); }

std::vector<std::uint8_t> SectionsBytes(std::span<const Section> sections) {
  std::vector<std::uint8_t> bytes;
  for (const Section& section : sections) {
    const std::size_t size = SectionSize(section);
    if (size > kMaxFileSize) {
      throw RomBuildError("a section of " + std::to_string(size) + " bytes exceeds the 24-bit section size");
    }
    // Padding goes before a section, not after the last one, so the result may end unaligned. With
    // 2 and 6 data bytes, the first section takes 0 to 5, the second starts at 8 and the total is
    // 18.
    bytes.resize(AlignUp(bytes.size(), kSectionAlignment), 0);
    const std::size_t start = bytes.size();
    bytes.resize(start + kSectionHeaderSize);
    // The stored size counts the header but not the alignment padding, so a reader has to round up
    // to find the next section.
    Store24(bytes, start, static_cast<std::uint32_t>(size));
    bytes[start + 3] = section.type;
    bytes.insert(bytes.end(), section.data.begin(), section.data.end());
  }
  return bytes;
}

std::vector<std::uint8_t> FileBytes(const FfsFile& file) {
  const std::size_t size = kFileHeaderSize + file.data.size();
  if (size > kMaxFileSize) {
    throw RomBuildError("a file of " + std::to_string(size) + " bytes exceeds the 24-bit file size");
  }
  std::vector<std::uint8_t> bytes(kFileHeaderSize, 0);
  std::copy(file.name.bytes.begin(), file.name.bytes.end(), bytes.begin());
  bytes[kFileType] = file.type;
  // The index must be 0 to 7, as 8 shifted by 3 would land on the checksum bit. Index 5 (4096
  // bytes) gives 0x40 | 0x28 = 0x68.
  bytes[kFileAttributes] =
      static_cast<std::uint8_t>(kFileAttribChecksum | file.data_alignment_index << kFileAttribAlignmentShift);
  Store24(bytes, kFileSize, static_cast<std::uint32_t>(size));
  // The header checksum is taken with both checksum bytes and the state 0.
  bytes[kFileHeaderChecksum] = static_cast<std::uint8_t>(-ByteSum(bytes));
  // Covers the data alone, and is stored after the header checksum because that one counts this
  // byte as 0. Empty data gives 0.
  bytes[kFileDataChecksum] = static_cast<std::uint8_t>(-ByteSum(file.data));
  // Set after the header sum for the same reason; FileHeaderSum subtracts this byte again when
  // verifying.
  bytes[kFileState] = kFileStateComplete;
  bytes.insert(bytes.end(), file.data.begin(), file.data.end());
  return bytes;
}

// Because FileBytes builds it, a pad file has real checksums too. A total of 32 leaves 8 bytes of
// 0xFF, which sum to 0xF8 modulo 256, so the data checksum is 0x08. An oversized total is rejected
// there.
std::vector<std::uint8_t> PadFileBytes(std::size_t total_size) {
  if (total_size < kFileHeaderSize) {
    throw RomBuildError("internal: a pad file needs at least its 24-byte header, asked for " +
                        std::to_string(total_size));
  }
  return FileBytes(
      {kPadFileName, kFileTypePad, 0, std::vector<std::uint8_t>(total_size - kFileHeaderSize, kErasedByte)});
}

// `alignment_power` has to fit the five bits 20:16, so at most 31; 12 means 4 KiB alignment and
// contributes 0x000C0000 to the attributes.
std::vector<std::uint8_t> VolumeHeaderBytes(std::uint64_t volume_size, unsigned alignment_power) {
  std::vector<std::uint8_t> header(kVolumeHeaderSize, 0);
  std::copy(kFfs2FileSystemGuid.bytes.begin(), kFfs2FileSystemGuid.bytes.end(), header.begin() + kVolumeFileSystemGuid);
  Store64(header, kVolumeLength, volume_size);
  Store32(header, kVolumeSignature, kVolumeSignatureValue);
  const std::uint32_t attributes = kFvbReadDisabledCap | kFvbReadEnabledCap | kFvbReadStatus | kFvbWriteDisabledCap |
                                   kFvbWriteEnabledCap | kFvbWriteStatus | kFvbLockCap | kFvbLockStatus |
                                   kFvbStickyWrite | kFvbMemoryMapped | kFvbErasePolarity | kFvbReadLockCap |
                                   kFvbReadLockStatus | kFvbWriteLockCap | kFvbWriteLockStatus |
                                   alignment_power << kFvbAlignmentShift;
  Store32(header, kVolumeAttributes, attributes);
  Store16(header, kVolumeHeaderLength, static_cast<std::uint16_t>(kVolumeHeaderSize));
  Store16(header, kVolumeExtHeaderOffset, 0);
  header[kVolumeRevision] = kVolumeRevisionValue;
  // The division drops a remainder, so `volume_size` should be a multiple of kBlockSize for the
  // map to agree with the length field. 1 MiB gives 0x100 blocks.
  Store32(header, kVolumeBlockMap, static_cast<std::uint32_t>(volume_size / kBlockSize));
  Store32(header, kVolumeBlockMap + 4, kBlockSize);
  // The second block-map entry stays all zero: the terminator.
  Store16(header, kVolumeChecksum, static_cast<std::uint16_t>(-VolumeHeaderSum(header)));
  return header;
}

// `file` must hold at least the 24 header bytes. Subtracting the two bytes modulo 256 equals
// summing the header with both at 0, as FileBytes did.
std::uint8_t FileHeaderSum(std::span<const std::uint8_t> file) {
  std::uint8_t sum = ByteSum(file.first(kFileHeaderSize));
  return static_cast<std::uint8_t>(sum - file[kFileDataChecksum] - file[kFileState]);
}

// Everything past the header is summed, so `file` must end where the file ends; following volume
// bytes would change the result.
std::uint8_t FileDataSum(std::span<const std::uint8_t> file) {
  return static_cast<std::uint8_t>(ByteSum(file.subspan(kFileHeaderSize)) + file[kFileDataChecksum]);
}

// VolumeHeaderBytes calls this while the checksum field is still 0 and stores the negated result,
// so a later call over the same bytes gives 0. Pass the header alone; an odd last byte is not
// counted.
std::uint16_t VolumeHeaderSum(std::span<const std::uint8_t> header) {
  std::uint16_t sum = 0;
  for (std::size_t offset = 0; offset + 1 < header.size(); offset += 2) {
    sum = static_cast<std::uint16_t>(sum + (header[offset] | header[offset + 1] << 8));
  }
  return sum;
}

}  // namespace rom_builder
