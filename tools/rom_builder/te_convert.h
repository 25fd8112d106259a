// Conversion of a PE32 module image into a TE (terse executable) image,
// the form in which execute-in-place PEI modules are stored in a firmware
// volume: the PE32 headers before the section table (DOS header and stub,
// PE signature, file and optional headers) give way to the 40-byte TE
// header, and the section table and everything after it stay byte for
// byte. RVAs stay those of the PE32 image, so RVA r lies at the TE
// header's address + 40 - StrippedSize + r, and ImageBase in the TE header
// is that base: the base the image's relocations were last applied for.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pe_image.h"

namespace rom_builder {

// Throws RomBuildError, naming `what`, when the PE32 image (already
// checked for execution in place, so its file layout is its memory layout
// and its headers end before its first section) holds something a TE
// header cannot say: more than 255 sections, a subsystem above 255,
// headers of more than 65535 bytes, or a data directory other than base
// relocations and debug data.
void CheckTeConvertible(const pe_check::PeImage& image, const std::string& what);

// The TE image of `pe32` (a PE32 image that passes CheckTeConvertible):
// ImageBase is the PE32 image's ImageBase.
std::vector<std::uint8_t> ConvertToTe(std::span<const std::uint8_t> pe32, const std::string& what);

}  // namespace rom_builder
