#include "sim/image/primitive_scan.h"

#include "sim/image/instruction_decoding.h"

namespace sim {

namespace {

const uint8_t* Bytes(uint32_t address) { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)); }

// Every place in [begin, end) whose bytes spell a primitive.
void ScanBytes(uint32_t begin, uint32_t end, std::vector<uint32_t>& found) {
  for (uint32_t a = begin; a < end; ++a) {
    if (SpellsPrimitive(Bytes(a), end - a)) found.push_back(a);
  }
}

}  // namespace

bool SpellsPrimitive(const uint8_t* p, uint32_t room) {
  const uint8_t next = room > 1 ? p[1] : 0, third = room > 2 ? p[2] : 0;
  // RDTSC 0F 31; SIDT 0F 01 /1 (the reg field of its ModRM byte is 1);
  // PAUSE F3 90; CLI FA; STI FB; PUSHFW 66 9C.
  return (p[0] == 0x0F && (next == 0x31 || (next == 0x01 && ((third >> 3) & 7) == 1))) ||
         (p[0] == 0xF3 && next == 0x90) || p[0] == 0xFA || p[0] == 0xFB || (p[0] == 0x66 && next == 0x9C);
}

std::vector<uint32_t> PrimitiveSites(const std::vector<std::pair<uint32_t, uint32_t>>& chunks,
                                     const std::vector<std::pair<uint32_t, uint32_t>>& code) {
  std::vector<uint32_t> found;
  if (!chunks.empty()) {
    const InstructionDecoder decoder;
    if (decoder.Ready()) {
      for (const auto& [begin, end] : chunks) {
        const uint32_t decoded = decoder.Sweep(begin, end, [&found](uint32_t at, const uint8_t* bytes, uint32_t length) {
          if (SpellsPrimitive(bytes, length)) found.push_back(at);
        });
        // Bytes the decoder does not know end its sweep: the rest of the
        // chunk is scanned byte by byte.
        ScanBytes(decoded, end, found);
      }
      return found;
    }
  }
  for (const auto& [begin, end] : code) ScanBytes(begin, end, found);
  return found;
}

}  // namespace sim
