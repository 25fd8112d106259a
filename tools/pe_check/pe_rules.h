// The rules a PEI module image, PE32 or TE, must meet to execute in place
// from flash with nothing imported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe_image.h"

namespace pe_check {

struct CheckOptions {
  // Largest total of writable sections, each rounded up to the section
  // alignment; 0 allows no writable section at all. Unset: not checked.
  std::optional<std::uint32_t> max_writable_bytes;
  // The section alignment that writable sections of a TE image are rounded
  // to (a TE header does not carry one): the PE32 image's when it is known,
  // else 1, which counts their bytes as they are.
  std::uint32_t te_section_alignment = 1;
};

// One broken rule. `rule` is a short stable name (machine, subsystem,
// imports, relocations, layout, zero-fill, crt, writable, sections, entry);
// `message` says what was found and what was expected.
struct Finding {
  std::string rule;
  std::string message;
};

std::vector<Finding> CheckImage(const PeImage& image, const CheckOptions& options);

}  // namespace pe_check
