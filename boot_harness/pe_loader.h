// The harness's reader and loader of PE32 images: for the boot from ROM it
// checks that an image was rebased to where it lies; for the boot from RAM
// it copies the image there and applies its base relocations itself.
#pragma once

#include "types.h"

namespace pe {

constexpr UINT32 kMaxWritableSections = 4;

struct Image {
  UINT32 address = 0;     // where the image's bytes lie
  UINT32 size = 0;        // SizeOfImage
  UINT32 image_base = 0;  // the ImageBase field
  UINT32 entry = 0;       // address of the entry point
  UINT32 section_alignment = 0;
  UINT32 reloc_rva = 0;
  UINT32 reloc_size = 0;
  // Writable sections, as RVA ranges [start, end).
  UINT32 writable_start[kMaxWritableSections] = {};
  UINT32 writable_end[kMaxWritableSections] = {};
  UINT32 writable_count = 0;

  bool IsWritable(UINT32 rva) const;
};

// Reads the headers of the image at `address` (at most `available` bytes).
// False, with the reason printed, when it is not an IA-32 PE32 image.
bool Inspect(UINT32 address, UINT32 available, Image* image);

// Copies `source` to `destination` (aligned to its section alignment),
// applies its base relocations for that address and sets ImageBase.
bool LoadInRam(const Image& source, UINT32 destination, Image* loaded, UINT32* relocations);

}  // namespace pe
