// Layouts of a PI firmware volume with the FFS2 file system, written from
// the public PI specification (volume 3): the volume header and its block
// map, the file header with its checksums and state bits, and the common
// section header. Only what the ROM builder writes is named here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rom_builder {

// An EFI_GUID in its in-memory byte order (Data1-3 little-endian).
struct Guid {
  std::array<std::uint8_t, 16> bytes{};

  // From the registry form's fields: {Data1-Data2-Data3-Data4[0..1]-Data4[2..7]}.
  static constexpr Guid From(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3,
                             std::array<std::uint8_t, 8> data4) {
    Guid guid;
    for (int i = 0; i < 4; ++i) guid.bytes[i] = static_cast<std::uint8_t>(data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) guid.bytes[4 + i] = static_cast<std::uint8_t>(data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) guid.bytes[6 + i] = static_cast<std::uint8_t>(data3 >> (8 * i));
    for (int i = 0; i < 8; ++i) guid.bytes[8 + i] = data4[i];
    return guid;
  }

  bool operator==(const Guid&) const = default;
};

// Registry form, upper case: "8C8CE578-8A3D-4F1C-9935-896185C32DD3".
std::string GuidText(const Guid& guid);
// The registry form back (either case, braces optional); none when `text`
// is not one.
std::optional<Guid> ParseGuidText(std::string_view text);

// File system of the volume: FFS2 (EFI_FIRMWARE_FILE_SYSTEM2_GUID).
inline constexpr Guid kFfs2FileSystemGuid =
    Guid::From(0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3});
// Name of the volume top file, the one that ends at the volume's last byte.
inline constexpr Guid kVolumeTopFileGuid =
    Guid::From(0x1BA0062E, 0xC779, 0x4582, {0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09});

// Volume header (EFI_FIRMWARE_VOLUME_HEADER): zero vector, file system
// GUID at 16, 64-bit length at 32, signature at 40, attributes at 44,
// header length at 48, checksum at 50, extended header offset at 52,
// reserved byte at 54, revision at 55, then the block map at 56.
inline constexpr std::size_t kVolumeFileSystemGuid = 16;
inline constexpr std::size_t kVolumeLength = 32;
inline constexpr std::size_t kVolumeSignature = 40;
inline constexpr std::size_t kVolumeAttributes = 44;
inline constexpr std::size_t kVolumeHeaderLength = 48;
inline constexpr std::size_t kVolumeChecksum = 50;
inline constexpr std::size_t kVolumeExtHeaderOffset = 52;
inline constexpr std::size_t kVolumeRevision = 55;
inline constexpr std::size_t kVolumeBlockMap = 56;
// "_FVH"
inline constexpr std::uint32_t kVolumeSignatureValue = 0x4856465F;
inline constexpr std::uint8_t kVolumeRevisionValue = 2;
// One block-map entry (block count, block length) and the all-zero terminator.
inline constexpr std::size_t kBlockMapEntrySize = 8;
inline constexpr std::size_t kVolumeHeaderSize = kVolumeBlockMap + 2 * kBlockMapEntrySize;
inline constexpr std::uint32_t kBlockSize = 0x1000;

// Volume attributes (EFI_FVB2_*): readable, writable and lockable
// capabilities with their status bits, sticky write, memory mapped,
// erase polarity 1 (an erased byte reads 0xFF), and the volume's own
// alignment in bits 20:16 as a power of two.
inline constexpr std::uint32_t kFvbReadDisabledCap = 0x00000001;
inline constexpr std::uint32_t kFvbReadEnabledCap = 0x00000002;
inline constexpr std::uint32_t kFvbReadStatus = 0x00000004;
inline constexpr std::uint32_t kFvbWriteDisabledCap = 0x00000008;
inline constexpr std::uint32_t kFvbWriteEnabledCap = 0x00000010;
inline constexpr std::uint32_t kFvbWriteStatus = 0x00000020;
inline constexpr std::uint32_t kFvbLockCap = 0x00000040;
inline constexpr std::uint32_t kFvbLockStatus = 0x00000080;
inline constexpr std::uint32_t kFvbStickyWrite = 0x00000200;
inline constexpr std::uint32_t kFvbMemoryMapped = 0x00000400;
inline constexpr std::uint32_t kFvbErasePolarity = 0x00000800;
inline constexpr std::uint32_t kFvbReadLockCap = 0x00001000;
inline constexpr std::uint32_t kFvbReadLockStatus = 0x00002000;
inline constexpr std::uint32_t kFvbWriteLockCap = 0x00004000;
inline constexpr std::uint32_t kFvbWriteLockStatus = 0x00008000;
inline constexpr unsigned kFvbAlignmentShift = 16;
inline constexpr std::uint8_t kErasedByte = 0xFF;

// File header (EFI_FFS_FILE_HEADER), 24 bytes: name, header checksum at
// 16, data checksum at 17, type at 18, attributes at 19, 24-bit size
// (header included) at 20, state at 23. Files start 8-byte aligned.
inline constexpr std::size_t kFileHeaderSize = 24;
inline constexpr std::size_t kFileHeaderChecksum = 16;
inline constexpr std::size_t kFileDataChecksum = 17;
inline constexpr std::size_t kFileType = 18;
inline constexpr std::size_t kFileAttributes = 19;
inline constexpr std::size_t kFileSize = 20;
inline constexpr std::size_t kFileState = 23;
inline constexpr std::size_t kFileAlignment = 8;
inline constexpr std::uint32_t kMaxFileSize = 0x00FFFFFF;

// File types.
inline constexpr std::uint8_t kFileTypeSecurityCore = 0x03;
inline constexpr std::uint8_t kFileTypePeim = 0x06;
inline constexpr std::uint8_t kFileTypePad = 0xF0;

// File attributes: the data checksum is real (without it the data checksum
// byte holds the fixed 0xAA), and bits 5:3 give the alignment of the file
// data (what follows the header) as an index into kDataAlignments.
inline constexpr std::uint8_t kFileAttribChecksum = 0x40;
inline constexpr unsigned kFileAttribAlignmentShift = 3;
inline constexpr std::array<std::uint32_t, 8> kDataAlignments = {1, 16, 128, 512, 1024, 4096, 32768, 65536};

// File state bits, as set bits with erase polarity 0: header under
// construction, header valid, data valid. A complete file has all three;
// with erase polarity 1 the stored byte is their complement.
inline constexpr std::uint8_t kFileHeaderConstruction = 0x01;
inline constexpr std::uint8_t kFileHeaderValid = 0x02;
inline constexpr std::uint8_t kFileDataValid = 0x04;
inline constexpr std::uint8_t kFileStateComplete =
    static_cast<std::uint8_t>(~(kFileHeaderConstruction | kFileHeaderValid | kFileDataValid));

// Common section header (EFI_COMMON_SECTION_HEADER): 24-bit size (header
// included), then the type. Sections start 4-byte aligned within the file.
inline constexpr std::size_t kSectionHeaderSize = 4;
inline constexpr std::size_t kSectionAlignment = 4;
inline constexpr std::uint8_t kSectionPe32 = 0x10;
inline constexpr std::uint8_t kSectionTe = 0x12;
inline constexpr std::uint8_t kSectionUserInterface = 0x15;
inline constexpr std::uint8_t kSectionRaw = 0x19;
inline constexpr std::uint8_t kSectionPeiDepex = 0x1B;

// Dependency expression opcodes: TRUE, then END.
inline constexpr std::uint8_t kDepexTrue = 0x06;
inline constexpr std::uint8_t kDepexEnd = 0x08;

// Little-endian stores into a byte buffer; the caller has sized it.
void Store16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value);
void Store24(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value);
void Store32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value);
void Store64(std::span<std::uint8_t> bytes, std::size_t offset, std::uint64_t value);

constexpr std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace rom_builder
