// Checks that run on a scenario file's text before toml++ reads it: each
// refuses a construct on which the library's parser would run into
// undefined behaviour, with the place and a message, so the library never
// sees it.
#pragma once

#include <optional>
#include <string_view>

#include "tools/pei-sim/scenario.h"

namespace peisim {

// A character the library's whitespace question cannot answer.
std::optional<Diagnostic> UnsupportedCharacter(std::string_view text, std::string_view source);
// A line that opens a table header with no key after the bracket.
std::optional<Diagnostic> HeaderWithoutKey(std::string_view text, std::string_view source);
// A '}' where an array expects a value.
std::optional<Diagnostic> ArrayWithoutValue(std::string_view text, std::string_view source);

}  // namespace peisim
