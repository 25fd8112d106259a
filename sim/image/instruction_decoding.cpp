/*
 * Works out, for code lying in this process's memory, where a ModRM operand points and where
 * instructions begin and end. The operand is computed by hand from the bytes and the current
 * registers; lengths and boundaries come from Capstone through one handle that lives as long as
 * the decoder. If it did not open, LengthAt gives 0 and Sweep stops where it began.
 */
#include "sim/image/instruction_decoding.h"

#include <cstring>

#include "sim/image/emulator_libraries.h"

namespace sim {

namespace {

// The longest instruction IA-32 allows.
constexpr size_t kMaxInstructionBytes = 16;

const uint8_t* Bytes(uint32_t address) { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)); }

uint32_t Word(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

}  // namespace

std::optional<MemoryOperand> DecodeMemoryOperand(const uint8_t* p, const GeneralRegisters& registers) {
  const uint8_t modrm = p[0];
  const uint8_t mod = modrm >> 6, rm = modrm & 7;
  if (mod == 3) return std::nullopt;
  // `n` counts the bytes used and ends as the operand's length. For 44 24 08, mod 1 and rm 4 call
  // for a SIB byte; 24 has no index and base ESP, so the result is ESP + 8, length 3.
  uint32_t n = 1, ea = 0;
  if (rm == 4) {
    // A SIB byte follows: base + index << scale; index 4 is none, and base
    // 5 with mod 0 is a 32-bit displacement instead of EBP.
    const uint8_t sib = p[n++];
    const uint8_t scale = sib >> 6, index = (sib >> 3) & 7, base = sib & 7;
    if (index != 4) ea += registers.Read(index) << scale;
    if (base == 5 && mod == 0) {
      ea += Word(p + n);
      n += 4;
    } else {
      ea += registers.Read(base);
    }
  } else if (rm == 5 && mod == 0) {
    // An absolute 32-bit address.
    ea = Word(p + n);
    n += 4;
  } else {
    ea += registers.Read(rm);
  }
  if (mod == 1) {
    // The byte is signed: F8 becomes FFFFFFF8, and the unsigned addition wraps to subtract 8.
    ea += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[n])));
    n += 1;
  } else if (mod == 2) {
    ea += Word(p + n);
    n += 4;
  }
  return MemoryOperand{ea, n};
}

InstructionDecoder::InstructionDecoder() {
  csh handle = 0;
  if (Capstone().open(CS_ARCH_X86, CS_MODE_32, &handle) == CS_ERR_OK) handle_ = handle;
}

InstructionDecoder::~InstructionDecoder() {
  if (handle_ == 0) return;
  csh handle = handle_;
  Capstone().close(&handle);
}

uint32_t InstructionDecoder::LengthAt(uint32_t address) const {
  if (handle_ == 0) return 0;
  cs_insn* insn = nullptr;
  const size_t n = Capstone().disasm(handle_, Bytes(address), kMaxInstructionBytes, address, 1, &insn);
  if (n != 1) return 0;
  const uint32_t length = insn[0].size;
  Capstone().free(insn, n);
  return length;
}

uint32_t InstructionDecoder::Sweep(uint32_t begin, uint32_t end, const Visit& visit) const {
  if (handle_ == 0) return begin;
  cs_insn* insn = nullptr;
  const size_t n = Capstone().disasm(handle_, Bytes(begin), end - begin, begin, 0, &insn);
  uint32_t decoded = begin;
  for (size_t i = 0; i < n; ++i) {
    const auto at = static_cast<uint32_t>(insn[i].address);
    // The bytes passed lie in Capstone's array, freed below, so a visitor must copy what it wants
    // to keep.
    visit(at, insn[i].bytes, insn[i].size);
    decoded = at + insn[i].size;
  }
  if (n > 0) Capstone().free(insn, n);
  return decoded;
}

}  // namespace sim
