// Base relocations of an IA-32 image: moving the image's bytes from the
// base it was linked (or last rebased) for to another one. The ROM builder
// rebases each module to where it executes in place; the checker rebases a
// PE32 image to a TE image's base to compare their bytes.
#pragma once

#include <cstdint>
#include <span>

#include "pe_image.h"

namespace pe_check {

// Adds `delta` to every 32-bit site that the base relocation directory
// names. `memory` is the image as it lies in memory from RVA `first_rva`
// on (0 for a PE32 image, StrippedSize - 40 for a TE image); sites and
// blocks must lie in it. Returns the number of sites changed. Throws
// PeFormatError, saying which block or entry is wrong, on a block that
// does not fit, a relocation type IA-32 images do not use, or a site
// outside the image; `memory` may then be partly changed.
std::uint32_t ApplyBaseRelocations(std::span<std::uint8_t> memory, std::uint32_t first_rva, DataDirectory relocs,
                                   std::uint32_t delta);

}  // namespace pe_check
