/*
 * Assembles 32-bit x86 functions and data from lists of pieces into one byte array indexed by RVA,
 * then wraps that array as a PE file with its maps. Function, Put and PutString fill the array.
 * The first two go through Emit, which resolves labels and records every word that holds an image
 * address. File turns those records into the relocation section, and Write saves its result
 * together with the link map and, if wanted, the code chunk list. File and Write see only what has
 * been placed so far, so they come last.
 */
#include "tests/image_engine/synthetic_image.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>

#include "pe_image_builder.h"

namespace image_engine_test {

namespace {

// Padding between functions: INT3, so that running off a function's end
// stops instead of running into the next one.
constexpr uint8_t kPadding = 0xCC;
// Base relocation block: page RVA, block size, then 16-bit entries with
// the type in bits 15:12 (3: the 32-bit word at the site) and the offset in
// the page in bits 11:0.
constexpr uint16_t kRelocHighLow = 0x3000;
// Index of the base relocation directory in the optional header.
constexpr size_t kBaseRelocationDirectory = 5;

// Must equal the bytes Emit writes for each kind, because both of its passes advance by this. The
// jumps count their opcode byte: 1 + 1 and 1 + 4.
uint32_t Size(const Piece& p) {
  switch (p.kind) {
    case Piece::Kind::Byte: return 1;
    case Piece::Kind::Word:
    case Piece::Kind::ImageAddress: return 4;
    case Piece::Kind::Label: return 0;
    case Piece::Kind::Jump8: return 2;
    case Piece::Kind::Call32: return 5;
  }
  return 0;
}

// Little-endian, as x86 reads it: 0x11223344 becomes 44 33 22 11. A write past the end throws
// through at().
void Store32(std::vector<uint8_t>& bytes, uint32_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// Takes an int so that a value such as 0x1FF throws here instead of being cut to 0xFF.
Piece::Piece(int byte) : kind(Kind::Byte), value(static_cast<uint32_t>(byte)) {
  if (byte < 0 || byte > 0xFF) throw std::logic_error("synthetic image: a byte out of range");
}

// The first pass only places labels, so a jump may name a label further down. Labels live for one
// call: code cannot jump into another function by name, and of two equal labels the later one
// counts.
void SyntheticImage::Emit(uint32_t rva, const std::vector<Piece>& code, uint32_t* end) {
  std::map<std::string, uint32_t> labels;
  uint32_t at = rva;
  for (const Piece& p : code) {
    if (p.kind == Piece::Kind::Label) labels[p.label] = at;
    at += Size(p);
  }
  // Tested before anything is written, since the second pass indexes bytes_ unchecked.
  if (at > bytes_.size()) throw std::logic_error("synthetic image: code runs past the image");
  at = rva;
  for (const Piece& p : code) {
    // x86 counts relative offsets from the end of the jump. With a label at rva + 5 and a Jump8 at
    // rva + 8, next is rva + 10 and the offset is -5, stored as 0xFB.
    const uint32_t next = at + Size(p);
    auto target = [&] {
      const auto it = labels.find(p.label);
      if (it == labels.end()) throw std::logic_error("synthetic image: no label " + p.label);
      return it->second;
    };
    switch (p.kind) {
      case Piece::Kind::Byte: bytes_[at] = static_cast<uint8_t>(p.value); break;
      case Piece::Kind::Word: Store32(bytes_, at, p.value); break;
      case Piece::Kind::ImageAddress:
        Store32(bytes_, at, p.value);
        // The site is where the word lies, not what it holds; the loader adjusts the word there by
        // the load address.
        relocations_.push_back(at);
        break;
      case Piece::Kind::Label: break;
      case Piece::Kind::Jump8: {
        const int32_t offset = static_cast<int32_t>(target() - next);
        if (offset < -128 || offset > 127) throw std::logic_error("synthetic image: short jump too far");
        bytes_[at] = static_cast<uint8_t>(p.value);
        bytes_[at + 1] = static_cast<uint8_t>(offset);
        break;
      }
      case Piece::Kind::Call32:
        bytes_[at] = static_cast<uint8_t>(p.value);
        Store32(bytes_, at + 1, target() - next);
        break;
    }
    at = next;
  }
  if (end != nullptr) *end = at;
}

// Starts each function on a 16-byte boundary: with textEnd_ at 0x1003 the next one begins at
// 0x1010. The recorded size leaves the padding out. Emit checks only the end of the whole image,
// so the limit of .text is tested here, before textEnd_ and symbols_ change.
uint32_t SyntheticImage::Function(const std::string& name, const std::vector<Piece>& code) {
  const uint32_t rva = (textEnd_ + 15) & ~15u;
  std::fill(bytes_.begin() + textEnd_, bytes_.begin() + rva, kPadding);
  uint32_t end = 0;
  Emit(rva, code, &end);
  if (end > kTextEnd) throw std::logic_error("synthetic image: .text is full");
  textEnd_ = end;
  symbols_.push_back({name, rva, end - rva});
  return rva;
}

void SyntheticImage::Put(uint32_t rva, const std::vector<Piece>& bytes) {
  if (rva < kTextEnd) throw std::logic_error("synthetic image: Put is for constants and data");
  Emit(rva, bytes, nullptr);
}

void SyntheticImage::PutString(uint32_t rva, const std::string& text) {
  if (rva < kTextEnd || rva + text.size() + 1 > bytes_.size()) throw std::logic_error("synthetic image: string");
  std::copy(text.begin(), text.end(), bytes_.begin() + rva);
  bytes_[rva + text.size()] = 0;
}

// Size 0 keeps the name out of the code chunk list. Added before any function, it would become the
// entry point, which File takes from the first symbol.
void SyntheticImage::Symbol(const std::string& name, uint32_t rva) { symbols_.push_back({name, rva, 0}); }

std::vector<uint8_t> SyntheticImage::File() const {
  // One block per page that holds relocated words; a block holds an even
  // number of entries (a padding entry of type 0 if needed), and an image
  // without any absolute address still gets one block of padding.
  std::map<uint32_t, std::vector<uint16_t>> pages;
  for (uint32_t site : relocations_) {
    // A site at 0x2014 goes to page 0x2000 as entry 0x3014. The map keeps the pages in ascending
    // order.
    pages[site & ~0xFFFu].push_back(static_cast<uint16_t>(kRelocHighLow | (site & 0xFFF)));
  }
  if (pages.empty()) pages[0] = {};
  std::vector<uint8_t> reloc;
  for (auto& [page, entries] : pages) {
    // The even count keeps each block a multiple of four bytes long, so the next header stays
    // aligned: three sites give four entries and 16 bytes.
    if (entries.size() % 2 != 0 || entries.empty()) entries.push_back(0);
    const uint32_t blockSize = 8 + static_cast<uint32_t>(entries.size()) * 2;
    const size_t at = reloc.size();
    reloc.resize(at + blockSize);
    Store32(reloc, static_cast<uint32_t>(at), page);
    Store32(reloc, static_cast<uint32_t>(at + 4), blockSize);
    for (size_t i = 0; i < entries.size(); ++i) {
      reloc[at + 8 + 2 * i] = static_cast<uint8_t>(entries[i]);
      reloc[at + 9 + 2 * i] = static_cast<uint8_t>(entries[i] >> 8);
    }
  }
  const uint32_t relocSpan = (static_cast<uint32_t>(reloc.size()) + 31) & ~31u;

  pe_test::TestImage layout;
  layout.entry_point = symbols_.empty() ? kTextRva : symbols_.front().rva;
  // File offsets equal RVAs in every section, which lets the copies below use one index for both.
  layout.sections = {
      {".text", kTextRva, kTextEnd - kTextRva, kTextRva, kTextEnd - kTextRva, pe_test::kText},
      {".rdata", kRdataRva, kDataRva - kRdataRva, kRdataRva, kDataRva - kRdataRva, pe_test::kRdata},
      {".data", kDataRva, kRelocRva - kDataRva, kDataRva, kRelocRva - kDataRva, pe_test::kData},
      {".reloc", kRelocRva, relocSpan, kRelocRva, relocSpan, pe_test::kReloc},
  };
  layout.directories = {};
  // The exact size, not the rounded span, so the zeros that fill up the section are not read as
  // another block.
  layout.directories[kBaseRelocationDirectory] = {kRelocRva, static_cast<uint32_t>(reloc.size())};
  std::vector<uint8_t> file = pe_test::BuildImage(layout);
  // Starts at kTextRva to leave the headers from BuildImage in place.
  std::copy(bytes_.begin() + kTextRva, bytes_.end(), file.begin() + kTextRva);
  std::copy(reloc.begin(), reloc.end(), file.begin() + kRelocRva);
  return file;
}

void SyntheticImage::Write(const std::filesystem::path& folder, const std::string& stem, bool codeChunks) const {
  std::filesystem::create_directories(folder);
  const std::vector<uint8_t> file = File();
  {
    std::ofstream out(folder / (stem + ".efi"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // A failed open leaves the stream failed too, so one test covers opening and writing.
    if (!out) throw std::runtime_error("synthetic image: cannot write " + (folder / (stem + ".efi")).string());
  }
  {
    // The linker's /map: "Publics by Value" rows of section:offset, name,
    // Rva+Base (16 hex digits), object.
    std::ofstream out(folder / (stem + ".map"), std::ios::trunc);
    out << " " << stem << "\n\n Preferred load address is 0000000000000000\n\n"
        << "  Address         Publics by Value              Rva+Base               Lib:Object\n\n";
    for (const Named& s : symbols_) {
      // Picks the section by RVA and prints the offset within it: kDataRva + 4 becomes
      // 0003:00000004.
      const unsigned section = s.rva < kRdataRva ? 1 : s.rva < kDataRva ? 2 : 3;
      const uint32_t sectionRva = section == 1 ? kTextRva : section == 2 ? kRdataRva : kDataRva;
      char line[200];
      std::snprintf(line, sizeof line, " %04u:%08x       _%s          %016llx     synthetic.obj\n", section,
                    s.rva - sectionRva, s.name.c_str(), static_cast<unsigned long long>(s.rva));
      out << line;
    }
    if (!out) throw std::runtime_error("synthetic image: cannot write the link map of " + stem);
  }
  const std::filesystem::path chunks = folder / (stem + ".lldmap");
  if (!codeChunks) {
    // A list left by an earlier write under the same stem would otherwise describe the new image.
    std::filesystem::remove(chunks);
    return;
  }
  std::ofstream out(chunks, std::ios::trunc);
  out << "Address  Size     Align Out     In      Symbol\n";
  char line[200];
  std::snprintf(line, sizeof line, "%08x %08x  4096 .text\n", kTextRva, textEnd_ - kTextRva);
  out << line;
  for (const Named& s : symbols_) {
    // Each function gives two rows, its chunk with the size and then its name at the same address.
    // Symbols without a size have no chunk to list.
    if (s.size == 0) continue;
    std::snprintf(line, sizeof line, "%08x %08x     1         synthetic.obj:(.text)\n", s.rva, s.size);
    out << line;
    std::snprintf(line, sizeof line, "%08x 00000000     0                 _%s\n", s.rva, s.name.c_str());
    out << line;
  }
  if (!out) throw std::runtime_error("synthetic image: cannot write the code chunks of " + stem);
}

}  // namespace image_engine_test
