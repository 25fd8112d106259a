// A PE32 image as far as the checker needs it: the file header, the
// optional header's layout fields, the data directories and the section
// table. Parsing reads every field at its documented offset with bounds
// checks, so a truncated or garbage file gives a PeFormatError that says
// which structure did not fit, never an out-of-bounds read.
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

// Indices into the data directory array.
inline constexpr std::size_t kDirectoryImport = 1;
inline constexpr std::size_t kDirectoryBaseRelocation = 5;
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

struct PeImage {
  std::uint64_t file_size = 0;
  std::uint16_t machine = 0;
  std::uint16_t file_characteristics = 0;
  std::uint32_t entry_point = 0;
  std::uint32_t image_base = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_headers = 0;
  std::uint16_t subsystem = 0;
  std::vector<DataDirectory> directories;
  std::vector<Section> sections;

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

// Reads a whole file; throws FileReadError naming the file and the reason.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

}  // namespace pe_check
