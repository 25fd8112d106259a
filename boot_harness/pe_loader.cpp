/*
 * Turns the headers of a PE32 or TE image, read in place by address, into an Image, and makes a
 * rebased copy of such an image in RAM. Inspect hands over to one of two parsers; each checks the
 * format before filling the Image and ends by collecting the writable sections. LoadInRam takes an
 * Image filled that way, copies and relocates the bytes, then runs Inspect on the copy, so its
 * result describes the new place. No state is kept between calls, and a failed parse or load
 * prints its reason before returning false.
 */
#include "pe_loader.h"

#include "format.h"

namespace pe {
namespace {

// DOS header: "MZ" at 0, e_lfanew at 0x3C. PE header: "PE\0\0", then the
// 20-byte file header (machine at 0, section count at 2, optional header
// size at 16), then the optional header.
constexpr UINT16 kDosMagic = 0x5A4D;
constexpr UINT32 kNewHeaderOffset = 0x3C;
constexpr UINT32 kPeSignature = 0x00004550;
constexpr UINT16 kMachineI386 = 0x014C;
constexpr UINT16 kPe32Magic = 0x10B;
// Both offsets count from the PE signature: 4 signature bytes, then 4 + 20 = 24.
constexpr UINT32 kFileHeader = 4;
constexpr UINT32 kOptionalHeader = 24;
// Optional header fields.
constexpr UINT32 kEntryPoint = 16;
constexpr UINT32 kImageBase = 28;
constexpr UINT32 kSectionAlignment = 32;
constexpr UINT32 kSizeOfImage = 56;
constexpr UINT32 kDirectoryCount = 92;
constexpr UINT32 kDirectories = 96;
constexpr UINT32 kBaseRelocationDirectory = 5;
// TE header (40 bytes): "VZ", machine at 2, section count (a byte) at 4,
// StrippedSize at 6, entry point RVA at 8, 64-bit ImageBase at 16, the
// base relocation directory at 24; the section table follows it.
constexpr UINT16 kTeSignature = 0x5A56;
constexpr UINT32 kTeHeaderSize = 40;
constexpr UINT32 kTeMachine = 2;
constexpr UINT32 kTeSectionCount = 4;
constexpr UINT32 kTeStrippedSize = 6;
constexpr UINT32 kTeEntryPoint = 8;
constexpr UINT32 kTeImageBase = 16;
constexpr UINT32 kTeRelocationDirectory = 24;
// Section table entries: 40 bytes; RVA at 12, characteristics at 36.
constexpr UINT32 kSectionEntrySize = 40;
constexpr UINT32 kSectionVirtualSize = 8;
constexpr UINT32 kSectionRva = 12;
constexpr UINT32 kSectionRawSize = 16;
constexpr UINT32 kSectionCharacteristics = 36;
constexpr UINT32 kSectionWritable = 0x80000000;
// Base relocation blocks: page RVA, block size, 16-bit entries (type in
// the top four bits: 0 padding, 3 a 32-bit address).
constexpr UINT32 kRelocTypeAbsolute = 0;
constexpr UINT32 kRelocTypeHighLow = 3;

// Addresses need no alignment, as IA-32 allows unaligned loads here.
UINT8 Read8(UINT32 address) { return *reinterpret_cast<const volatile UINT8*>(address); }
UINT16 Read16(UINT32 address) { return *reinterpret_cast<const volatile UINT16*>(address); }
UINT32 Read32(UINT32 address) { return *reinterpret_cast<const volatile UINT32*>(address); }

// The writable sections of the section table at `table`.
bool ReadWritableSections(UINT32 table, UINT32 count, Image* image) {
  for (UINT32 i = 0; i < count; ++i) {
    const UINT32 entry = table + i * kSectionEntrySize;
    if (!(Read32(entry + kSectionCharacteristics) & kSectionWritable)) continue;
    // Tested before the store, so the arrays cannot overrun; one writable section too many rejects
    // the whole image, while read-only ones do not count.
    if (image->writable_count == kMaxWritableSections) {
      fmt::Print("pe: the image at 0x%08X has more than %u writable sections\n", image->address, kMaxWritableSections);
      return false;
    }
    const UINT32 rva = Read32(entry + kSectionRva);
    image->writable_start[image->writable_count] = rva;
    // The end is exclusive and comes from the virtual size, so zero-filled data counts too: RVA
    // 0x2000 with size 0x300 gives [0x2000, 0x2300).
    image->writable_end[image->writable_count] = rva + Read32(entry + kSectionVirtualSize);
    ++image->writable_count;
  }
  return true;
}

// *image is left untouched until signature, machine and magic have passed; a later failure leaves
// it partly filled, so use it only after true.
bool InspectPe32(UINT32 address, UINT32 available, Image* image) {
  if (available < 0x40 || Read16(address) != kDosMagic) {
    fmt::Print("pe: no DOS header at 0x%08X\n", address);
    return false;
  }
  const UINT32 pe = Read32(address + kNewHeaderOffset);
  // pe >= available comes first so that the subtraction cannot wrap. The 24 + 96 bytes asked for
  // reach through the directory count.
  if (pe >= available || available - pe < kOptionalHeader + kDirectories || Read32(address + pe) != kPeSignature) {
    fmt::Print("pe: no PE signature in the image at 0x%08X\n", address);
    return false;
  }
  const UINT32 file_header = address + pe + kFileHeader;
  const UINT32 optional = address + pe + kOptionalHeader;
  if (Read16(file_header) != kMachineI386 || Read16(optional) != kPe32Magic) {
    fmt::Print("pe: the image at 0x%08X is not IA-32 PE32 (machine 0x%04X, magic 0x%04X)\n", address,
               Read16(file_header), Read16(optional));
    return false;
  }
  *image = Image{};
  image->format = Format::kPe32;
  image->address = address;
  image->base = address;
  image->size = Read32(optional + kSizeOfImage);
  image->image_base = Read32(optional + kImageBase);
  image->entry = address + Read32(optional + kEntryPoint);
  image->section_alignment = Read32(optional + kSectionAlignment);
  // RVAs serve directly as offsets from `address`, with no section moved, so the whole SizeOfImage
  // has to fit.
  if (image->size > available) {
    fmt::Print("pe: the image at 0x%08X takes %u bytes, its section holds %u\n", address, image->size, available);
    return false;
  }
  // Entry 5 exists only if the count is at least 6. Otherwise the relocation fields stay zero,
  // which LoadInRam refuses.
  if (Read32(optional + kDirectoryCount) > kBaseRelocationDirectory) {
    image->reloc_rva = Read32(optional + kDirectories + 8 * kBaseRelocationDirectory);
    image->reloc_size = Read32(optional + kDirectories + 8 * kBaseRelocationDirectory + 4);
  }
  // The section table starts where the optional header ends, and that header's size varies, so it
  // is taken from the file header.
  return ReadWritableSections(optional + Read16(file_header + 16), Read16(file_header + 2), image);
}

bool InspectTe(UINT32 address, UINT32 available, Image* image) {
  if (available < kTeHeaderSize || Read16(address) != kTeSignature) {
    fmt::Print("pe: no TE header at 0x%08X\n", address);
    return false;
  }
  if (Read16(address + kTeMachine) != kMachineI386) {
    fmt::Print("pe: the TE image at 0x%08X is not IA-32 (machine 0x%04X)\n", address, Read16(address + kTeMachine));
    return false;
  }
  const UINT32 stripped = Read16(address + kTeStrippedSize);
  const UINT32 count = Read8(address + kTeSectionCount);
  const UINT32 table = address + kTeHeaderSize;
  // A StrippedSize below 40 would make first_rva wrap. The count is one byte, so the product is at
  // most 255 * 40 = 10200. Image keeps a 32-bit ImageBase, hence the zero upper half.
  if (stripped < kTeHeaderSize || count * kSectionEntrySize > available - kTeHeaderSize ||
      Read32(address + kTeImageBase + 4) != 0) {
    fmt::Print("pe: the TE image at 0x%08X has StrippedSize %u, %u sections, ImageBase above 4 GiB: %a\n", address,
               stripped, count, Read32(address + kTeImageBase + 4) ? "yes" : "no");
    return false;
  }
  *image = Image{};
  image->format = Format::kTe;
  image->address = address;
  // With StrippedSize 0x1B8 and the header at 0x00200190, first_rva is 0x190 and base 0x00200000;
  // an entry RVA of 0x400 then gives 0x00200400.
  image->first_rva = stripped - kTeHeaderSize;
  image->base = address - image->first_rva;
  image->image_base = Read32(address + kTeImageBase);
  image->entry = image->base + Read32(address + kTeEntryPoint);
  image->reloc_rva = Read32(address + kTeRelocationDirectory);
  image->reloc_size = Read32(address + kTeRelocationDirectory + 4);
  // The image ends where its last section does; each section lies after
  // the TE header and the section table, which take the RVAs before it.
  UINT32 end = image->first_rva + kTeHeaderSize + count * kSectionEntrySize;
  for (UINT32 i = 0; i < count; ++i) {
    const UINT32 entry = table + i * kSectionEntrySize;
    const UINT32 rva = Read32(entry + kSectionRva);
    UINT32 span = Read32(entry + kSectionVirtualSize);
    // The larger size counts: virtual 0x120 with raw 0x200 spans 0x200 bytes.
    if (Read32(entry + kSectionRawSize) > span) span = Read32(entry + kSectionRawSize);
    // The second test catches a section whose end wraps past 4 GiB and would otherwise look small.
    if (rva < image->first_rva + kTeHeaderSize + count * kSectionEntrySize || rva + span < rva) {
      fmt::Print("pe: section %u of the TE image at 0x%08X lies at RVA 0x%X, over its headers\n", i, address, rva);
      return false;
    }
    // Taking the maximum means the table need not be sorted by RVA.
    if (rva + span > end) end = rva + span;
  }
  // Size counts from the TE header, not from RVA 0: an end of 0x1400 with first_rva 0x190 gives
  // 0x1270.
  image->size = end - image->first_rva;
  if (image->size > available) {
    fmt::Print("pe: the TE image at 0x%08X takes %u bytes, its section holds %u\n", address, image->size, available);
    return false;
  }
  return ReadWritableSections(table, count, image);
}

}  // namespace

// Takes an RVA, so an address needs the image's base subtracted first. An RVA equal to a section's
// end is outside it.
bool Image::IsWritable(UINT32 rva) const {
  for (UINT32 i = 0; i < writable_count; ++i) {
    if (rva >= writable_start[i] && rva < writable_end[i]) return true;
  }
  return false;
}

const char* FormatName(Format format) { return format == Format::kTe ? "TE" : "PE32"; }

// The format is the caller's expectation; it is not detected, and an image of the other kind fails
// the signature check.
bool Inspect(UINT32 address, UINT32 available, Format format, Image* image) {
  return format == Format::kTe ? InspectTe(address, available, image) : InspectPe32(address, available, image);
}

// Works on the copy alone and leaves the source unchanged. A failure after the copy can leave some
// sites already patched, so the RAM image is usable only when this returns true.
bool LoadInRam(const Image& source, UINT32 base, Image* loaded, UINT32* relocations) {
  // A TE image has section_alignment 0, which skips this check and avoids a division by zero.
  if (source.section_alignment != 0 && base % source.section_alignment != 0) {
    fmt::Print("pe: 0x%08X is not aligned to %u\n", base, source.section_alignment);
    return false;
  }
  // Refused even when base equals ImageBase and nothing would need patching.
  if (source.reloc_size == 0) {
    fmt::Print("pe: the image at 0x%08X has no base relocations\n", source.address);
    return false;
  }
  // For TE the header lands first_rva bytes above base, which keeps RVA 0 at base. The two ranges
  // must not overlap, as memcpy requires.
  const UINT32 destination = base + source.first_rva;
  __builtin_memcpy(reinterpret_cast<void*>(destination), reinterpret_cast<const void*>(source.address), source.size);
  // Measured from the ImageBase field, not from where the source lies, and meant to wrap:
  // 0x00200000 - 0xFFFC0000 is 0x00240000, and a stored 0xFFFC1000 plus that becomes 0x00201000.
  const UINT32 delta = base - source.image_base;
  // RVAs of the copy that relocation blocks and sites may touch.
  const UINT32 first = source.first_rva;
  const UINT32 last = source.first_rva + source.size;
  *relocations = 0;
  UINT32 block = source.reloc_rva;
  const UINT32 end = source.reloc_rva + source.reloc_size;
  if (block < first || end > last) {
    fmt::Print("pe: the relocation directory (RVA 0x%X, %u bytes) lies outside the image\n", block, source.reloc_size);
    return false;
  }
  while (block + 8 <= end) {
    const UINT32 page = Read32(base + block);
    const UINT32 block_size = Read32(base + block + 4);
    // A size under 8 cannot hold the block's own header, and zero would keep the loop on this
    // block forever.
    if (block_size < 8 || block + block_size > end) {
      fmt::Print("pe: relocation block at RVA 0x%X has size %u\n", block, block_size);
      return false;
    }
    for (UINT32 entry = block + 8; entry + 2 <= block + block_size; entry += 2) {
      // With page 0x1000, the entry 0x3014 is type 3 at offset 0x014, so the site is RVA 0x1014.
      const UINT16 value = Read16(base + entry);
      const UINT32 type = value >> 12;
      const UINT32 site = page + (value & 0x0FFF);
      // Padding is skipped before the range check and is not counted in *relocations.
      if (type == kRelocTypeAbsolute) continue;
      if (type != kRelocTypeHighLow || site < first || site + 4 > last) {
        fmt::Print("pe: relocation of type %u at RVA 0x%X cannot be applied\n", type, site);
        return false;
      }
      *reinterpret_cast<UINT32*>(base + site) += delta;
      ++*relocations;
    }
    block += block_size;
  }
  // ImageBase has no relocation entry of its own here, so it is set by hand to match the new
  // place: 64 bits in a TE header, 32 in PE32.
  if (source.format == Format::kTe) {
    *reinterpret_cast<UINT32*>(destination + kTeImageBase) = base;
    *reinterpret_cast<UINT32*>(destination + kTeImageBase + 4) = 0;
  } else {
    const UINT32 pe = Read32(destination + kNewHeaderOffset);
    *reinterpret_cast<UINT32*>(destination + pe + kOptionalHeader + kImageBase) = base;
  }
  // The source's size is the limit now, since just that many bytes were copied.
  return Inspect(destination, source.size, source.format, loaded);
}

}  // namespace pe
