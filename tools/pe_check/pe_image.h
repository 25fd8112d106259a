// A PE32 or TE image as far as the checker needs it: the file header, the
// optional header's layout fields, the data directories and the section
// table. Parsing reads every field at its documented offset with bounds
// checks, so a truncated or garbage file gives a PeFormatError that says
// which structure did not fit, never an out-of-bounds read.
//
// A TE (terse executable) image is a PE32 image whose headers before the
// section table (DOS header and stub, PE signature, file and optional
// headers: StrippedSize bytes) are replaced by a 40-byte TE header; the
// section table and everything after it are the PE32 image's bytes. RVAs
// are those of the PE32 image, so RVA r lies at TE offset r - StrippedSize
// + 40, and the section table's file pointers are PE32 file offsets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pe_check {

// The file is not a well-formed PE32 image.
class PeFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file could not be read at all.
class FileReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Machine of IA-32 images.
inline constexpr std::uint16_t kMachineI386 = 0x014C;
// Subsystem of EFI boot service drivers, which PEI modules carry.
inline constexpr std::uint16_t kSubsystemEfiBootServiceDriver = 11;
// Magic of the PE32 optional header (PE32+ is 0x20B).
inline constexpr std::uint16_t kOptionalMagicPe32 = 0x10B;
inline constexpr std::uint16_t kOptionalMagicPe32Plus = 0x20B;
// File header flag: the image has had its base relocations removed.
inline constexpr std::uint16_t kFileRelocsStripped = 0x0001;

// Section characteristics.
inline constexpr std::uint32_t kSectionExecute = 0x20000000;
inline constexpr std::uint32_t kSectionRead = 0x40000000;
inline constexpr std::uint32_t kSectionWrite = 0x80000000;

// TE header (40 bytes): "VZ", machine, number of sections (8 bits),
// subsystem (8 bits), StrippedSize (16 bits), entry point RVA, BaseOfCode,
// 64-bit ImageBase, then two data directories: base relocations and debug.
// ImageBase is the address of RVA 0, so the header itself lies at
// ImageBase + StrippedSize - 40.
inline constexpr std::uint16_t kTeSignature = 0x5A56;  // "VZ"
inline constexpr std::size_t kTeHeaderSize = 40;
inline constexpr std::size_t kTeMachine = 2;
inline constexpr std::size_t kTeNumberOfSections = 4;
inline constexpr std::size_t kTeSubsystem = 5;
inline constexpr std::size_t kTeStrippedSize = 6;
inline constexpr std::size_t kTeEntryPoint = 8;
inline constexpr std::size_t kTeBaseOfCode = 12;
inline constexpr std::size_t kTeImageBase = 16;
inline constexpr std::size_t kTeRelocationDirectory = 24;
inline constexpr std::size_t kTeDebugDirectory = 32;

// Indices into the data directory array.
inline constexpr std::size_t kDirectoryImport = 1;
inline constexpr std::size_t kDirectoryBaseRelocation = 5;
inline constexpr std::size_t kDirectoryDebug = 6;
inline constexpr std::size_t kDirectoryBoundImport = 11;
inline constexpr std::size_t kDirectoryImportAddressTable = 12;
inline constexpr std::size_t kDirectoryDelayImport = 13;

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;

  bool empty() const { return rva == 0 && size == 0; }
};

struct Section {
  std::string name;  // printable: bytes outside ASCII 0x20-0x7E appear as \xNN
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_pointer = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t characteristics = 0;

  bool readable() const { return (characteristics & kSectionRead) != 0; }
  bool writable() const { return (characteristics & kSectionWrite) != 0; }
  bool executable() const { return (characteristics & kSectionExecute) != 0; }
};

enum class ImageFormat { kPe32, kTe };

struct PeImage {
  ImageFormat format = ImageFormat::kPe32;
  std::uint64_t file_size = 0;
  std::uint16_t machine = 0;
  std::uint16_t file_characteristics = 0;
  std::uint32_t entry_point = 0;
  std::uint32_t base_of_code = 0;
  std::uint32_t image_base = 0;
  // PE32 only (a TE image carries none of these; they stay 0).
  std::uint32_t section_alignment = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_headers = 0;
  std::uint16_t subsystem = 0;
  // File offset of the section table: in a PE32 image the bytes before it
  // are what a TE image strips; in a TE image it is 40.
  std::uint32_t section_table_offset = 0;
  // TE only: the PE32 header bytes the TE header replaced.
  std::uint16_t stripped_size = 0;
  // PE32: as many as NumberOfRvaAndSizes says. TE: the base relocation and
  // debug directories at their PE32 indices, the others empty.
  std::vector<DataDirectory> directories;
  std::vector<Section> sections;

  // Where a section's raw data lies in this file: PointerToRawData for a
  // PE32 image, shifted by what the TE header saved for a TE image.
  std::uint64_t FileOffset(const Section& section) const {
    return format == ImageFormat::kTe
               ? std::uint64_t{section.raw_pointer} + kTeHeaderSize - stripped_size
               : section.raw_pointer;
  }

  // The directory at index, or an empty one when the image has fewer.
  DataDirectory directory(std::size_t index) const {
    return index < directories.size() ? directories[index] : DataDirectory{};
  }
};

// "0x1F4"-style text of a value, as the checker's messages show numbers.
std::string Hex(std::uint64_t value);

// Parses a PE32 image; throws PeFormatError naming the structure and
// offset that is missing or wrong.
PeImage ParsePeImage(std::span<const std::uint8_t> bytes);

// Parses a TE image the same way.
PeImage ParseTeImage(std::span<const std::uint8_t> bytes);

// A TE image when the file starts with "VZ", else a PE32 image.
PeImage ParseImage(std::span<const std::uint8_t> bytes);

// "PE32" or "TE".
const char* FormatName(ImageFormat format);

// No PEI module image, and no ROM these tools build, is larger than the
// largest flash part they lay out: 16 MiB. A larger file is refused from
// its size alone, before a byte of it is read.
inline constexpr std::uint64_t kMaxFileBytes = 16 * 1024 * 1024;

// Reads a whole regular file of at most kMaxFileBytes; throws
// FileReadError naming the file and the reason.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

}  // namespace pe_check
