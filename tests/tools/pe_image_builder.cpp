/*
 * Turns a section layout into the bytes of a PE32 file. BuildImage sizes a zero-filled buffer from
 * the sections, then writes the headers and the section table into it, so whatever it does not
 * write, section contents included, stays zero. BuildRelocatableImage patches relocation data over
 * that result, and BuildTeImage takes finished PE32 bytes and exchanges their headers for a TE
 * header.
 */
#include "pe_image_builder.h"

#include <algorithm>
#include <stdexcept>

namespace pe_test {

void TestImage::Append(const std::string& name, std::uint32_t virtual_size, std::uint32_t raw_size,
                       std::uint32_t characteristics) {
  // Needs at least one section. The reference points into the vector, so it must not be used after
  // the push_back.
  const TestSection& last = sections.back();
  // Nothing is rounded here: the default .reloc (RVA 0x240, sizes 0x0C and 0x20) puts the next
  // section at 0x260, but a last section of 0x24 bytes would leave its successor off the 32-byte
  // grid.
  const std::uint32_t rva = last.rva + std::max(last.raw_size, last.virtual_size);
  sections.push_back({name, rva, virtual_size, raw_size == 0 ? 0 : rva, raw_size, characteristics});
}

// Little-endian, as PE requires. at() throws std::out_of_range if a layout leaves the buffer too
// short for a field.
void Put16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
  bytes.at(offset) = static_cast<std::uint8_t>(value);
  bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  Put16(bytes, offset, static_cast<std::uint16_t>(value));
  Put16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

std::vector<std::uint8_t> BuildImage(const TestImage& layout) {
  // A section header takes 40 bytes. The table starts at 312, so the default 0x200 bytes of
  // headers hold five sections (512); a sixth would end at 552 and throw.
  const std::size_t headers_end = kSectionTable + layout.sections.size() * 40;
  if (headers_end > layout.size_of_headers) {
    throw std::logic_error("test image: the section table does not fit in SizeOfHeaders");
  }
  std::uint32_t image_end = layout.size_of_headers;
  std::size_t file_end = layout.size_of_headers;
  for (const TestSection& section : layout.sections) {
    const std::uint32_t span = std::max(section.virtual_size, section.raw_size);
    // Rounds up to the alignment, which must not be zero: a span of 0x24 becomes 0x40 with 32.
    const std::uint32_t aligned = (span + layout.section_alignment - 1) / layout.section_alignment * layout.section_alignment;
    image_end = std::max(image_end, section.rva + aligned);
    if (section.raw_size != 0) {
      file_end = std::max<std::size_t>(file_end, std::size_t{section.raw_pointer} + section.raw_size);
    }
  }
  std::vector<std::uint8_t> bytes(file_end, 0);

  Put16(bytes, 0, 0x5A4D);  // "MZ"
  Put32(bytes, 0x3C, kPeOffset);
  Put32(bytes, kPeOffset, 0x00004550);  // "PE\0\0"

  Put16(bytes, kFileHeader + 0, layout.machine);
  Put16(bytes, kFileHeader + 2, static_cast<std::uint16_t>(layout.sections.size()));
  Put16(bytes, kFileHeader + 16, kOptionalSize);
  Put16(bytes, kFileHeader + 18, layout.file_characteristics);

  const std::size_t optional = kOptionalHeader;
  Put16(bytes, optional + 0, 0x10B);
  Put32(bytes, optional + 16, layout.entry_point);
  Put32(bytes, optional + 32, layout.section_alignment);
  Put32(bytes, optional + 36, layout.file_alignment);
  // An explicit value replaces only this field; the buffer keeps the size computed above.
  Put32(bytes, optional + 56, layout.size_of_image.value_or(image_end));
  Put32(bytes, optional + 60, layout.size_of_headers);
  Put16(bytes, optional + 68, layout.subsystem);
  // The count is independent of the entries: all 16 are written below whatever it says.
  Put32(bytes, optional + 92, layout.directory_count);
  for (std::size_t index = 0; index < layout.directories.size(); ++index) {
    Put32(bytes, optional + 96 + index * 8, layout.directories[index].rva);
    Put32(bytes, optional + 100 + index * 8, layout.directories[index].size);
  }

  for (std::size_t index = 0; index < layout.sections.size(); ++index) {
    const TestSection& section = layout.sections[index];
    const std::size_t entry = kSectionTable + index * 40;
    // Longer names are cut to eight bytes; shorter ones keep the buffer's zeros as padding.
    for (std::size_t c = 0; c < 8 && c < section.name.size(); ++c) {
      bytes[entry + c] = static_cast<std::uint8_t>(section.name[c]);
    }
    Put32(bytes, entry + 8, section.virtual_size);
    Put32(bytes, entry + 12, section.rva);
    Put32(bytes, entry + 16, section.raw_size);
    Put32(bytes, entry + 20, section.raw_pointer);
    Put32(bytes, entry + 36, section.characteristics);
  }
  return bytes;
}

std::vector<std::uint8_t> BuildRelocatableImage(const TestImage& layout) {
  std::vector<std::uint8_t> bytes = BuildImage(layout);
  // The offsets are fixed, so a custom layout needs file bytes up to 0x24C. The 12 bytes are an
  // 8-byte block header and two 2-byte entries; page 0x200 plus 0x10 gives kRelocSite.
  Put32(bytes, kRelocBlock, 0x200);        // page RVA
  Put32(bytes, kRelocBlock + 4, 12);       // block size
  Put16(bytes, kRelocBlock + 8, 0x3010);   // type 3 at page + 0x10
  Put16(bytes, kRelocBlock + 10, 0x0000);  // padding
  Put32(bytes, kRelocSite, kRelocTarget);
  return bytes;
}

std::vector<std::uint8_t> BuildTeImage(const std::vector<std::uint8_t>& pe32, std::uint64_t image_base) {
  std::vector<std::uint8_t> te(40, 0);
  Put16(te, 0, 0x5A56);                                      // "VZ"
  Put16(te, 2, static_cast<std::uint16_t>(pe32.at(kFileHeader) | pe32.at(kFileHeader + 1) << 8));  // machine
  te[4] = pe32.at(kFileHeader + 2);                          // number of sections (low byte)
  te[5] = pe32.at(kOptionalHeader + 68);                     // subsystem (low byte)
  Put16(te, 6, static_cast<std::uint16_t>(kSectionTable));   // StrippedSize
  // Iterator copies are not bounds-checked, so the input must reach the section table, as
  // BuildImage's output does.
  std::copy(pe32.begin() + kOptionalHeader + 16, pe32.begin() + kOptionalHeader + 24, te.begin() + 8);  // entry, BaseOfCode
  Put32(te, 16, static_cast<std::uint32_t>(image_base));
  Put32(te, 20, static_cast<std::uint32_t>(image_base >> 32));
  // Base relocation and debug directories: entries 5 and 6 of the optional header.
  std::copy(pe32.begin() + kOptionalHeader + 96 + 5 * 8, pe32.begin() + kOptionalHeader + 96 + 7 * 8, te.begin() + 24);
  // File offsets in the section headers stay those of the PE32 image: a byte at 0x200 there is now
  // at 0x200 - 312 + 40 = 0xF0.
  te.insert(te.end(), pe32.begin() + kSectionTable, pe32.end());
  return te;
}

}  // namespace pe_test
