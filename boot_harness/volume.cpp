/*
 * Reads a firmware volume in place from the top of the 32-bit address space, without copying it.
 * FindVolume() locates and verifies the volume and fills in the bounds that FileWalker then steps
 * through, one verified file per Next() call. FindSection() and FileName() work on a File from
 * that walk and rely on its size having been checked against the volume. Addresses are plain
 * 32-bit integers, so the arithmetic near 4 GiB has to allow for wrapping to 0.
 */
#include "volume.h"

#include "format.h"

namespace volume {
namespace {

// Volume header fields (offsets), the FFS2 file system name and "_FVH".
constexpr UINT32 kFileSystemGuid = 16;
constexpr UINT32 kLength = 32;
constexpr UINT32 kSignature = 40;
constexpr UINT32 kAttributes = 44;
constexpr UINT32 kHeaderLength = 48;
constexpr UINT32 kRevision = 55;
constexpr UINT32 kBlockMap = 56;
constexpr UINT32 kSignatureValue = 0x4856465F;
constexpr UINT32 kErasePolarity = 0x00000800;
constexpr pi::Guid kFfs2 = {0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
// The volume is searched for below 4 GiB in steps of 64 KiB, up to 16 MiB.
constexpr UINT32 kSearchStep = 0x10000;
constexpr UINT32 kSearchLimit = 0x01000000;

// File header: checksums at 16 and 17, type 18, attributes 19, size 20-22, state 23.
constexpr UINT32 kFileHeaderSize = 24;
constexpr UINT32 kHeaderChecksum = 16;
constexpr UINT32 kDataChecksum = 17;
constexpr UINT32 kType = 18;
constexpr UINT32 kAttributesByte = 19;
constexpr UINT32 kSize = 20;
constexpr UINT32 kState = 23;
constexpr UINT8 kAttribChecksum = 0x40;
constexpr UINT8 kFixedDataChecksum = 0xAA;
// A complete file: header under construction, header valid, data valid,
// and none of the later bits (marked for update, deleted, header invalid).
constexpr UINT8 kStateComplete = 0x07;

constexpr UINT32 kSectionHeaderSize = 4;

UINT8 Byte(UINT32 address) { return *reinterpret_cast<const volatile UINT8*>(address); }
UINT16 Word(UINT32 address) { return *reinterpret_cast<const volatile UINT16*>(address); }
UINT32 Dword(UINT32 address) { return *reinterpret_cast<const volatile UINT32*>(address); }
// Little-endian: the bytes 0x34, 0x12, 0x00 give 0x001234.
UINT32 Size24(UINT32 address) { return Byte(address) | Byte(address + 1) << 8 | Byte(address + 2) << 16; }

UINT8 ByteSum(UINT32 address, UINT32 length) {
  UINT8 sum = 0;
  for (UINT32 i = 0; i < length; ++i) sum = static_cast<UINT8>(sum + Byte(address + i));
  return sum;
}

bool AllErased(UINT32 address, UINT32 length, UINT8 erased) {
  for (UINT32 i = 0; i < length; ++i) {
    if (Byte(address + i) != erased) return false;
  }
  return true;
}

bool CheckHeader(UINT32 base) {
  const UINT32 header_length = Word(base + kHeaderLength);
  UINT16 sum = 0;
  // The stored checksum is among the words added, so an intact header sums to zero modulo 0x10000.
  for (UINT32 i = 0; i < header_length; i += 2) sum = static_cast<UINT16>(sum + Word(base + i));
  if (sum != 0) {
    fmt::Print("volume: header checksum at 0x%08X does not add up (sum 0x%04X)\n", base, sum);
    return false;
  }
  if (Byte(base + kRevision) != 2) {
    fmt::Print("volume: header revision %u, expected 2\n", Byte(base + kRevision));
    return false;
  }
  // The block map covers the volume: the sum of count x length, up to the
  // all-zero entry.
  UINT64 covered = 0;
  // The bound on entry + 8 ends the loop inside the header even if the all-zero entry is missing.
  for (UINT32 entry = base + kBlockMap; entry + 8 <= base + header_length; entry += 8) {
    const UINT32 count = Dword(entry);
    const UINT32 length = Dword(entry + 4);
    if (count == 0 && length == 0) break;
    covered += static_cast<UINT64>(count) * length;
  }
  if (covered != Dword(base + kLength)) {
    fmt::Print("volume: block map covers %u bytes, the volume has %u\n", static_cast<UINT32>(covered),
               Dword(base + kLength));
    return false;
  }
  return true;
}

}  // namespace

bool FindVolume(Volume* volume) {
  for (UINT32 size = kSearchStep; size <= kSearchLimit; size += kSearchStep) {
    // Unsigned wraparound gives the distance below 4 GiB: a size of 0x10000 puts the base at
    // 0xFFFF0000.
    const UINT32 base = 0u - size;
    if (Dword(base + kSignature) != kSignatureValue) continue;
    if (!pi::SameGuid(reinterpret_cast<const pi::Guid*>(base + kFileSystemGuid), &kFfs2)) continue;
    // The stated length must reach exactly to 4 GiB; a header whose volume ends elsewhere is
    // passed over and the search goes on.
    if (Dword(base + kLength) != size || Dword(base + kLength + 4) != 0) continue;
    // A candidate that matches this far but has a bad header ends the search, with the reason
    // already printed by CheckHeader().
    if (!CheckHeader(base)) return false;
    volume->base = base;
    volume->length = size;
    volume->files = base + ((Word(base + kHeaderLength) + 7u) & ~7u);
    volume->erased = (Dword(base + kAttributes) & kErasePolarity) ? 0xFF : 0x00;
    return true;
  }
  fmt::Print("volume: no FFS2 volume ending at 4 GiB\n");
  return false;
}

// next_ moves only over erased space or a file that passed every check, so another call after a
// failure stops at the same file again. Pad files are returned like others; the caller has to
// filter by type.
bool FileWalker::Next(File* file) {
  for (;;) {
    // Offsets, not addresses: after the volume top file the next address
    // wraps to 0, which is offset `length`, the end.
    const UINT32 offset = next_ - volume_.base;
    if (offset + kFileHeaderSize > volume_.length) return false;
    // Erased space between files: skip it 8 bytes at a time.
    if (AllErased(next_, kFileHeaderSize, volume_.erased)) {
      next_ += 8;
      continue;
    }
    const UINT32 size = Size24(next_ + kSize);
    // Comparing with the space left, instead of adding size to the address, avoids overflow and
    // keeps the checksum loops below inside the volume.
    if (size < kFileHeaderSize || size > volume_.length - offset) {
      fmt::Print("volume: file at 0x%08X has size %u, which does not fit the volume\n", next_, size);
      failed_ = true;
      return false;
    }
    // The header sums to zero with the state and the data checksum taken as 0.
    const UINT8 header_sum =
        static_cast<UINT8>(ByteSum(next_, kFileHeaderSize) - Byte(next_ + kState) - Byte(next_ + kDataChecksum));
    if (header_sum != 0) {
      fmt::Print("volume: file at 0x%08X: header checksum 0x%02X does not add up\n", next_,
                 Byte(next_ + kHeaderChecksum));
      failed_ = true;
      return false;
    }
    const UINT8 data_checksum = Byte(next_ + kDataChecksum);
    // With this attribute the checksum covers only the bytes after the header; otherwise the field
    // must hold the fixed value.
    if (Byte(next_ + kAttributesByte) & kAttribChecksum) {
      const UINT8 sum = static_cast<UINT8>(ByteSum(next_ + kFileHeaderSize, size - kFileHeaderSize) + data_checksum);
      if (sum != 0) {
        fmt::Print("volume: file at 0x%08X: data checksum 0x%02X does not add up\n", next_, data_checksum);
        failed_ = true;
        return false;
      }
    } else if (data_checksum != kFixedDataChecksum) {
      fmt::Print("volume: file at 0x%08X: no data checksum, yet the fixed value is 0x%02X\n", next_, data_checksum);
      failed_ = true;
      return false;
    }
    // State bits are recorded by flipping them away from the erased value. With erased bytes of
    // 0xFF a complete file stores 0xF8, which inverts to 0x07.
    const UINT8 state = volume_.erased ? static_cast<UINT8>(~Byte(next_ + kState)) : Byte(next_ + kState);
    if (state != kStateComplete) {
      fmt::Print("volume: file at 0x%08X has state 0x%02X, not a complete file\n", next_, Byte(next_ + kState));
      failed_ = true;
      return false;
    }
    file->address = next_;
    file->size = size;
    file->type = Byte(next_ + kType);
    file->name = reinterpret_cast<const pi::Guid*>(next_);
    // Files start on 8-byte boundaries: one at 0xFFFF0048 with size 0x1D ends at 0xFFFF0065, so
    // the next is looked for at 0xFFFF0068.
    next_ = (next_ + size + 7u) & ~7u;
    return true;
  }
}

// Looks only at the file's top-level sections; one nested inside another section is not found. A
// malformed section also gives false, and the outputs are then left unchanged.
bool FindSection(const File& file, UINT8 type, UINT32* data, UINT32* size) {
  UINT32 offset = kFileHeaderSize;
  while (offset + kSectionHeaderSize <= file.size) {
    const UINT32 section = file.address + offset;
    const UINT32 section_size = Size24(section);
    // The lower bound also guarantees progress: a size of 0 would keep the loop at the same offset
    // forever.
    if (section_size < kSectionHeaderSize || section_size > file.size - offset) return false;
    if (Byte(section + 3) == type) {
      *data = section + kSectionHeaderSize;
      *size = section_size - kSectionHeaderSize;
      return true;
    }
    // Sections are 4-byte aligned from the file's start: one of 21 bytes at offset 24 ends at 45,
    // and the next begins at 48.
    offset = (offset + section_size + 3u) & ~3u;
  }
  return false;
}

// The capacity must be at least 1, because the terminator is written even when there is no name.
// Longer names are cut to fit, and characters outside ASCII become '?'.
void FileName(const File& file, char* name, UINT32 capacity) {
  UINT32 data = 0;
  UINT32 size = 0;
  UINT32 length = 0;
  if (FindSection(file, kSectionUserInterface, &data, &size)) {
    for (UINT32 i = 0; i + 1 < size && length + 1 < capacity; i += 2) {
      const UINT16 c = Word(data + i);
      if (c == 0) break;
      name[length++] = c < 0x80 ? static_cast<char>(c) : '?';
    }
  }
  name[length] = 0;
}

}  // namespace volume
