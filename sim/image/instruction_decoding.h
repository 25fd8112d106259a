// Decoding the images' IA-32 instructions where the engine carries one out
// or steps past it itself: the memory operand of a ModRM byte (where SIDT
// stores), and instruction lengths and boundaries from the decoder
// (Capstone), for the store the engine completes and for the sweep that
// finds the primitives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace sim {

// The general registers by their number in a ModRM or SIB byte: 0 EAX,
// 1 ECX, 2 EDX, 3 EBX, 4 ESP, 5 EBP, 6 ESI, 7 EDI.
class GeneralRegisters {
 public:
  virtual uint32_t Read(unsigned number) const = 0;

 protected:
  ~GeneralRegisters() = default;
};

// A memory operand in 32-bit addressing: its effective address, and how
// many bytes the ModRM byte, SIB byte and displacement take.
struct MemoryOperand {
  uint32_t address = 0;
  uint32_t length = 0;
};

// The memory operand whose ModRM byte is at `modrm`, with the registers as
// they are now; nullopt for a register operand (mod 3).
std::optional<MemoryOperand> DecodeMemoryOperand(const uint8_t* modrm, const GeneralRegisters& registers);

// The decoder of 32-bit IA-32 code, open while it lives. It reads the
// bytes at the addresses it is given, in this process's memory: the images
// lie at the addresses they run at.
class InstructionDecoder {
 public:
  InstructionDecoder();
  ~InstructionDecoder();
  InstructionDecoder(const InstructionDecoder&) = delete;
  InstructionDecoder& operator=(const InstructionDecoder&) = delete;

  // Whether the decoder could be opened; nothing decodes otherwise.
  bool Ready() const { return handle_ != 0; }

  // The length of the instruction at `address`, or 0 when the decoder does
  // not know the bytes there.
  uint32_t LengthAt(uint32_t address) const;

  // Each instruction of [begin, end) decoded from `begin` on, with its
  // address, bytes and length; returns where the decoding stopped: `end`,
  // or the first bytes the decoder does not know.
  using Visit = std::function<void(uint32_t address, const uint8_t* bytes, uint32_t length)>;
  uint32_t Sweep(uint32_t begin, uint32_t end, const Visit& visit) const;

 private:
  size_t handle_ = 0;  // the decoder's handle (csh)
};

}  // namespace sim
