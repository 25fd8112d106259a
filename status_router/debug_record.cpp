// Rewriting a variable-argument debug record into the standard debug
// record: the format decides how many argument values are copied, and of
// which width, in the order it consumes them.
#include "status_router/debug_record.h"

#include "platform/guid.h"

namespace {

// Width of a plain argument value and of a "*" field width or precision.
constexpr UINT32 kValueWidth = 4;
// Width of a value the long flag ("l", "L") widens.
constexpr UINT32 kLongValueWidth = 8;
// Starts a directive in a format string.
constexpr CHAR8 kDirectiveStart = '%';

// Where the next argument value comes from and where it is stored.
struct ArgumentCopy {
  const UINT8* Source;
  UINT8* Values;  // the record's Arguments area
  UINT32 Used;  // bytes of it filled so far
};

// Whether the Length characters from Format or the NUL after them share a
// byte with the buffer: the buffer starts at most Length bytes after
// Format, or Format lies inside it. One unsigned comparison covers both,
// as the distance wraps when Format lies below the buffer.
BOOLEAN FormatInBuffer(const CHAR8* Format, UINT32 Length, const DebugInfoRecord* Buffer) {
  const UINTN Distance = reinterpret_cast<UINTN>(Format) - reinterpret_cast<UINTN>(Buffer);
  return Distance + Length < sizeof(DebugInfoRecord) + Length ? TRUE : FALSE;
}

// Stores the next argument value of Width bytes. False, with nothing
// stored, when the value would end past the Arguments area or there is no
// argument list to take it from.
bool TakeArgument(ArgumentCopy* Copy, UINT32 Width) {
  if (Copy->Source == nullptr || Width > kDebugArgumentsSize - Copy->Used) {
    return false;
  }
  // The caller's argument list may sit at any address: byte copies, one
  // 32-bit word at a time.
  for (UINT32 Done = 0; Done < Width; Done += kValueWidth) {
    UINT32 Word;
    __builtin_memcpy(&Word, Copy->Source + Done, sizeof(Word));
    __builtin_memcpy(Copy->Values + Copy->Used + Done, &Word, sizeof(Word));
  }
  Copy->Source += Width;
  Copy->Used += Width;
  return true;
}

// Flag, width and precision characters: they take no value.
bool IsPassedOver(UINT8 Character) {
  return Character == ' ' || Character == '+' || Character == '-' || Character == '.' ||
         (Character >= '0' && Character <= '9');
}

// Bytes the conversion character takes from the argument list: 0 for
// anything it does not know, "%" included.
UINT32 ConversionWidth(UINT8 Character, bool Long) {
  switch (Character) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
    case 'p':
      return Long ? kLongValueWidth : kValueWidth;
    case 's':
    case 'S':
    case 'a':
    case 'c':
    case 'g':
    case 't':
    case 'r':
      return kValueWidth;
    default:
      return 0;
  }
}

// Takes the values of the directive whose "%" lies just before At. Yields
// where the scan goes on (the NUL itself when the directive runs into it),
// or null when a value does not fit.
const CHAR8* TakeDirective(const CHAR8* At, ArgumentCopy* Copy) {
  bool Long = false;
  for (;; ++At) {
    const UINT8 Character = static_cast<UINT8>(*At);
    if (Character == '\0') {
      return At;
    }
    if (IsPassedOver(Character)) {
      continue;
    }
    if (Character == 'l' || Character == 'L') {
      Long = true;
      continue;
    }
    if (Character == '*') {
      if (!TakeArgument(Copy, kValueWidth)) {
        return nullptr;
      }
      continue;
    }
    const UINT32 Width = ConversionWidth(Character, Long);
    if (Width != 0 && !TakeArgument(Copy, Width)) {
      return nullptr;
    }
    return At + 1;
  }
}

}  // namespace

EFI_STATUS ConvertDebugRecord(const EFI_STATUS_CODE_DATA* Source, DebugInfoRecord* Buffer,
                              const EFI_STATUS_CODE_DATA** DataSlot) {
  const auto* Record = reinterpret_cast<const VarArgDebugRecord*>(Source);
  const UINT32 ErrorLevel = Record->ErrorLevel;
  const CHAR8* Format = Record->Format;
  const UINT8* Arguments = Record->ArgList;
  // The override exists only in a record long enough to carry it.
  if (Record->Size >= kOverridePresentSize && Record->ArgListOverride != nullptr) {
    Arguments = Record->ArgListOverride;
  }
  if (Format == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  // Size follows the format's full length up to the cap, which any format
  // longer than the kept characters reaches: counting stops there.
  const UINT32 Length = StrLenBounded(Format, kFormatStringAreaSize);
  // The header is written before the format is copied and the values after
  // it: a format anywhere in the buffer would be read over what the
  // conversion wrote. Its characters and its NUL must lie outside.
  if (FormatInBuffer(Format, Length, Buffer)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Size = Length + kDebugInfoSizeBase;
  Buffer->Header.HeaderSize = kDebugInfoHeaderSize;
  Buffer->Header.Size = static_cast<UINT16>(Size < kDebugInfoSizeMax ? Size : kDebugInfoSizeMax);
  GuidCopy(&Buffer->Header.Type, &kStatusCodeDataTypeDebugGuid);
  Buffer->ErrorLevel = ErrorLevel;
  // Cannot fail for a format outside the buffer; should it, the scan below
  // would have no copy to read.
  if (EFI_ERROR(StrCopyBounded(Buffer->FormatString, Format))) {
    return EFI_INVALID_PARAMETER;
  }

  // The copy is scanned, so directives past the kept characters take nothing.
  ArgumentCopy Copy = {Arguments, Buffer->Arguments, 0};
  const CHAR8* At = Buffer->FormatString;
  while (*At != '\0') {
    if (*At != kDirectiveStart) {
      ++At;
      continue;
    }
    At = TakeDirective(At + 1, &Copy);
    if (At == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }

  *DataSlot = &Buffer->Header;
  return EFI_SUCCESS;
}
