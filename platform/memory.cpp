#include "platform/memory.h"

#include "platform/pei_services.h"

VOID* AllocZeroed(UINTN Size) {
  VOID* Buffer = SvcAllocatePool(Size);
  if (Buffer == nullptr) {
    return nullptr;
  }
  if (Size == 0) {
    return Buffer;
  }
  return MemZero(Buffer, Size);
}

VOID* MemZero(VOID* Buffer, UINTN Length) {
  // volatile keeps each store a store of its own width: the compiler must
  // neither merge the loop into a runtime call nor widen the byte tail.
  auto* Bytes = static_cast<volatile UINT8*>(Buffer);
  const UINT32 Zero = 0;
  UINTN Index = 0;
  for (; Index + 4 <= Length; Index += 4) {
    __builtin_memcpy(const_cast<UINT8*>(Bytes + Index), &Zero, sizeof(Zero));
  }
  for (; Index < Length; ++Index) {
    Bytes[Index] = 0;
  }
  return Buffer;
}

VOID* MemMove(VOID* Destination, const VOID* Source, UINTN Length) {
  auto* To = static_cast<volatile UINT8*>(Destination);
  const auto* From = static_cast<const volatile UINT8*>(Source);
  if (Destination == Source || Length == 0) {
    return Destination;
  }
  const uintptr_t Dst = reinterpret_cast<uintptr_t>(Destination);
  const uintptr_t Src = reinterpret_cast<uintptr_t>(Source);
  if (Src >= Dst || Src + Length - 1 < Dst) {
    // The destination does not overlap the tail of the source: a forward
    // copy never reads a byte it has already overwritten.
    UINTN Index = 0;
    for (; Index + 4 <= Length; Index += 4) {
      UINT32 Word;
      __builtin_memcpy(&Word, const_cast<const UINT8*>(From + Index), sizeof(Word));
      __builtin_memcpy(const_cast<UINT8*>(To + Index), &Word, sizeof(Word));
    }
    for (; Index < Length; ++Index) {
      To[Index] = From[Index];
    }
    return Destination;
  }
  for (UINTN Index = Length; Index > 0; --Index) {
    To[Index - 1] = From[Index - 1];
  }
  return Destination;
}
