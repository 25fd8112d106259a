// A tiny builder of PE32 images in memory for the checker's tests. The
// default image is one that passes every rule: IA-32, subsystem 11, base
// relocations, no imports, 32-byte alignment in file and memory, and three
// sections (.text, .rdata, .reloc) at file offsets equal to their RVAs.
// Rows of the tests change one fact at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pe_test {

inline constexpr std::uint32_t kText = 0x60000020;   // code, execute, read
inline constexpr std::uint32_t kRdata = 0x40000040;  // initialised data, read
inline constexpr std::uint32_t kData = 0xC0000040;   // initialised data, read, write
inline constexpr std::uint32_t kReloc = 0x42000040;  // initialised data, discardable, read

struct TestSection {
  std::string name;
  std::uint32_t rva = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_pointer = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t characteristics = 0;
};

struct TestDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct TestImage {
  std::uint16_t machine = 0x014C;
  std::uint16_t file_characteristics = 0x2102;  // executable, 32-bit, DLL
  std::uint16_t subsystem = 11;
  std::uint32_t entry_point = 0x200;
  std::uint32_t section_alignment = 32;
  std::uint32_t file_alignment = 32;
  std::uint32_t size_of_headers = 0x200;
  std::uint32_t directory_count = 16;
  std::array<TestDirectory, 16> directories = MakeDefaultDirectories();
  std::vector<TestSection> sections = {
      {".text", 0x200, 0x18, 0x200, 0x20, kText},
      {".rdata", 0x220, 0x10, 0x220, 0x20, kRdata},
      {".reloc", 0x240, 0x0C, 0x240, 0x20, kReloc},
  };
  // Derived from the last section when not set.
  std::optional<std::uint32_t> size_of_image;

  // Appends a section after the last one, each at file offset = RVA.
  void Append(const std::string& name, std::uint32_t virtual_size, std::uint32_t raw_size,
              std::uint32_t characteristics);

 private:
  static std::array<TestDirectory, 16> MakeDefaultDirectories() {
    std::array<TestDirectory, 16> directories{};
    directories[5] = {0x240, 0x0C};  // base relocations in .reloc
    return directories;
  }
};

// Offsets of fields in the built image, for tests that patch bytes.
inline constexpr std::size_t kPeOffset = 0x40;
inline constexpr std::size_t kFileHeader = kPeOffset + 4;
inline constexpr std::size_t kOptionalHeader = kFileHeader + 20;
inline constexpr std::size_t kOptionalSize = 224;
inline constexpr std::size_t kSectionTable = kOptionalHeader + kOptionalSize;

std::vector<std::uint8_t> BuildImage(const TestImage& layout);

// The default image's relocation: the site (RVA 0x210, in .text) holds the
// address of RVA 0x204 for ImageBase 0; the .reloc block at 0x240 names it
// with a type-3 entry and pads with a type-0 one.
inline constexpr std::uint32_t kRelocSite = 0x210;
inline constexpr std::uint32_t kRelocTarget = 0x204;
inline constexpr std::size_t kRelocBlock = 0x240;

// BuildImage with that relocation block and site filled in.
std::vector<std::uint8_t> BuildRelocatableImage(const TestImage& layout = {});

// The TE image of a PE32 image built here, made as the TE layout says,
// apart from the ROM builder's converter: a 40-byte TE header in place of
// the bytes before the section table (the first kSectionTable), with
// ImageBase `image_base` written as it stands (the bytes are not rebased).
std::vector<std::uint8_t> BuildTeImage(const std::vector<std::uint8_t>& pe32, std::uint64_t image_base = 0);

void Put16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value);
void Put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value);

}  // namespace pe_test
