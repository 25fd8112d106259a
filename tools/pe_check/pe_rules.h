// The rules a PEI module image must meet to execute in place from flash
// with nothing imported.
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
