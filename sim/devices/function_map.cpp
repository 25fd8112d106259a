/*
 * Reads inside the register shift it down: offset 1 of 0x7654 gives 0x76.
 */
#include "sim/devices/function_map.h"

namespace sim {

uint32_t FunctionMapRegister::Read(uint32_t address, unsigned width) {
  const uint32_t offset = address & (kPrivatePortSize - 1);
  if (offset >= 4) return 0;
  return value_ >> (8 * offset);
}

}  // namespace sim
