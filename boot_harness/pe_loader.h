// The harness's reader and loader of module images, PE32 or TE: for the
// boot from ROM it checks that an image was rebased to where it lies; for
// the boot from RAM it copies the image there and applies its base
// relocations itself.
//
// A TE image is a PE32 image whose headers before the section table gave
// way to a 40-byte TE header: its RVAs are the PE32 image's, so RVA r lies
// at the TE header's address + 40 - StrippedSize + r, and its 64-bit
// ImageBase holds that address of RVA 0.
#pragma once

#include "types.h"

namespace pe {

constexpr UINT32 kMaxWritableSections = 4;

enum class Format : UINT8 { kPe32, kTe };

struct Image {
  Format format = Format::kPe32;
  UINT32 address = 0;            // where the image's first byte (its PE32 or TE header) lies
  UINT32 base = 0;               // where its RVA 0 lies: `address` for PE32, below it for TE
  UINT32 first_rva = 0;          // RVA of the first byte: 0, or StrippedSize - 40
  UINT32 size = 0;               // bytes from `address`: SizeOfImage, or up to the last section's end
  UINT32 image_base = 0;         // the ImageBase field
  UINT32 entry = 0;              // address of the entry point
  UINT32 section_alignment = 0;  // PE32 only: a TE header does not carry it
  UINT32 reloc_rva = 0;
  UINT32 reloc_size = 0;
  // Writable sections, as RVA ranges [start, end).
  UINT32 writable_start[kMaxWritableSections] = {};
  UINT32 writable_end[kMaxWritableSections] = {};
  UINT32 writable_count = 0;

  bool IsWritable(UINT32 rva) const;
};

// "PE32" or "TE".
const char* FormatName(Format format);

// Reads the headers of the PE32 or TE image at `address` (at most
// `available` bytes). False, with the reason printed, when it is not an
// IA-32 image of the expected format.
bool Inspect(UINT32 address, UINT32 available, Format format, Image* image);

// Copies `source` so that its RVA 0 lies at `base` (which the caller
// aligns: to the section alignment for PE32, to a page for TE, which
// carries no alignment), applies its base relocations for that base and
// sets ImageBase.
bool LoadInRam(const Image& source, UINT32 base, Image* loaded, UINT32* relocations);

}  // namespace pe
