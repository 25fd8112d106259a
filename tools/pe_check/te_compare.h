// A TE image held against the PE32 image it was made from: the TE header
// says what the PE32 headers said, StrippedSize is exactly the PE32 header
// bytes before the section table, nothing the TE header cannot carry was
// dropped, and every byte from the section table on is the PE32 image's.
// The TE image may be rebased (as it lies in the ROM): the PE32 image is
// rebased to the TE image's ImageBase with its own relocations before the
// bytes are compared, so the relocation sites compare as well.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pe_image.h"
#include "pe_rules.h"

namespace pe_check {

// Findings with the rules "te-header", "stripped-size", "te-directories"
// and "te-bytes"; none when the TE image is the PE32 image.
std::vector<Finding> CompareTeWithPe32(std::span<const std::uint8_t> te_bytes, const PeImage& te,
                                       std::span<const std::uint8_t> pe32_bytes, const PeImage& pe32);

}  // namespace pe_check
