// Small PE32 images made of hand-written IA-32 machine code, for the image
// engine's tests: each image holds only the few functions a test needs.
//
// Every image has the same fixed layout, 32-byte aligned in file and
// memory with file offsets equal to RVAs, so that it executes in place:
//   .text   0x0200..0x1000  code (execute, read)
//   .rdata  0x1000..0x1100  constants (read)
//   .data   0x1100..0x1200  module data (read, write)
//   .reloc  0x1200..        base relocations of every absolute address
// The images are linked at base 0: an absolute address in the code is the
// RVA itself plus a base relocation, which the loader turns into the
// address where the image lies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace image_engine_test {

inline constexpr uint32_t kTextRva = 0x0200;
inline constexpr uint32_t kTextEnd = 0x1000;
inline constexpr uint32_t kRdataRva = 0x1000;
inline constexpr uint32_t kDataRva = 0x1100;
inline constexpr uint32_t kRelocRva = 0x1200;

// One piece of machine code: a byte, a 32-bit little-endian word, the
// absolute address of an RVA in the same image (relocated), a label, or a
// jump or call to a label of the same function.
struct Piece {
  enum class Kind : uint8_t { Byte, Word, ImageAddress, Label, Jump8, Call32 };
  Kind kind = Kind::Byte;
  uint32_t value = 0;  // the byte, the word, the RVA, or the jump's opcode
  std::string label;

  Piece(int byte);  // NOLINT: bytes are written as plain numbers
  Piece(Kind k, uint32_t v, std::string l = {}) : kind(k), value(v), label(std::move(l)) {}
};

inline Piece Imm32(uint32_t value) { return {Piece::Kind::Word, value}; }
// The absolute address of `rva` once the image is loaded.
inline Piece At(uint32_t rva) { return {Piece::Kind::ImageAddress, rva}; }
template <class F>
Piece Host(F* function) {
  return Imm32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(function)));
}
inline Piece Label(std::string name) { return {Piece::Kind::Label, 0, std::move(name)}; }
// Short conditional or unconditional jumps: opcode then an 8-bit offset.
inline Piece Jnz8(std::string label) { return {Piece::Kind::Jump8, 0x75, std::move(label)}; }
inline Piece Jmp8(std::string label) { return {Piece::Kind::Jump8, 0xEB, std::move(label)}; }
// call rel32 to a label of the same function.
inline Piece Call32(std::string label) { return {Piece::Kind::Call32, 0xE8, std::move(label)}; }

class SyntheticImage {
 public:
  // Appends a function to .text, 16-byte aligned, named in the link map;
  // returns its RVA. The first function is the entry point.
  uint32_t Function(const std::string& name, const std::vector<Piece>& code);
  // Places bytes at an RVA outside .text (constants, module data, tables).
  void Put(uint32_t rva, const std::vector<Piece>& bytes);
  void PutString(uint32_t rva, const std::string& text);
  // A name in the link map for an RVA.
  void Symbol(const std::string& name, uint32_t rva);

  // Writes <stem>.efi and <stem>.map into `folder`; with `codeChunks`, also
  // <stem>.lldmap, which names each function as a chunk of code (as the
  // linker's map does), so that the engine decodes the code instead of
  // scanning its bytes.
  void Write(const std::filesystem::path& folder, const std::string& stem, bool codeChunks) const;

  // The image file as Write writes it.
  std::vector<uint8_t> File() const;

 private:
  void Emit(uint32_t rva, const std::vector<Piece>& code, uint32_t* end);

  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(kRelocRva, 0);  // RVA 0 up to .reloc
  std::vector<uint32_t> relocations_;  // RVAs of 32-bit absolute words
  struct Named {
    std::string name;
    uint32_t rva;
    uint32_t size;  // bytes of code; 0 for data
  };
  std::vector<Named> symbols_;
  uint32_t textEnd_ = kTextRva;
};

}  // namespace image_engine_test
