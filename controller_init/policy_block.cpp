/*
 * Finds this module's block in a published policy table by stepping from block to block and
 * comparing GUIDs. Both the block count and the total length bound the walk. The caller's pointer
 * is set only on a match that fits.
 */
#include "controller_init/policy_block.h"

#include "platform/guid.h"

namespace {
UINT16 Read16(const UINT8* At) {
  UINT16 Value;
  __builtin_memcpy(&Value, At, sizeof(Value));
  return Value;
}
}  // namespace

EFI_STATUS FindPolicyBlock(const VOID* Table, const VOID** Block) {
  const UINT8* Base = static_cast<const UINT8*>(Table);
  const UINT32 Count = Read16(Base + kPolicyTableCountOffset);
  if (Count == 0) {
    return EFI_NOT_FOUND;
  }
  const UINT32 Total = Read16(Base + kPolicyTableLengthOffset);
  // 32 bits: the sum of two 16-bit lengths cannot wrap.
  UINT32 Offset = kPolicyTableFirstBlock;
  for (UINT32 Examined = 0; Examined < Count; ++Examined) {
    if (Offset + kPolicyBlockHeaderLength > Total) {
      return EFI_NOT_FOUND;
    }
    const UINT8* Candidate = Base + Offset;
    if (GuidEquals(reinterpret_cast<const EFI_GUID*>(Candidate + kPolicyBlockGuidOffset), &kDKelPolicyBlockGuid)) {
      // Byte 32 lies past the 24-byte header: a block at offset 36 needs a Total of at least 69.
      if (Offset + kPolicyPulseOnS4ResumeOffset + 1 > Total) {
        return EFI_NOT_FOUND;
      }
      *Block = Candidate;
      return EFI_SUCCESS;
    }
    // A length of 0 examines the same block again until Count runs out.
    Offset += Read16(Candidate + kPolicyBlockLengthOffset);
  }
  return EFI_NOT_FOUND;
}
