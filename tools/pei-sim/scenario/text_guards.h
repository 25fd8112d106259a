// Checks that run on a scenario file's text before toml++ reads it, and
// the text the library is then given.
//
// toml++ 3.3 asks whether a character is whitespace at token boundaries, on
// its error paths and, inside a multi-line basic string, of the character
// after a backslash and of the first one after a line-ending backslash; for
// many characters outside ASCII (U+00A1-U+0499, U+2C5E-U+3057 but U+3000,
// U+FB26-U+FEFE) that question runs into a branch the library marks
// unreachable: undefined behaviour. Comments and literal strings it reads
// without asking. So the library is given ASCII alone: the text with every
// character outside ASCII in a string written as an escape (a literal
// string that holds one becomes a basic string), and in a comment as '?';
// outside strings and comments, where TOML has no use for them, such
// characters are refused. The other checks each refuse a construct on
// which the library's parser would run into undefined behaviour, with the
// place and a message, so the library never sees it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/pei-sim/scenario.h"

namespace peisim {

// The text as the library reads it, and where its characters came from.
struct LibraryText {
  std::string text;  // ASCII only
  // Per line of `text`, for each byte the column of the original
  // character it stands for (lines are the same in both).
  std::vector<std::vector<uint32_t>> columns;

  // The column in the original text of a place (1-based) the library
  // names in `text`.
  uint32_t OriginalColumn(uint32_t line, uint32_t column) const;
};

// The library's text for a scenario file's text, or what is wrong: bytes
// that are not UTF-8, a character outside ASCII where only syntax stands,
// or a backslash followed by one.
std::variant<LibraryText, Diagnostic> ForTheLibrary(std::string_view text, std::string_view source);
// A line that opens a table header with no key after the bracket.
std::optional<Diagnostic> HeaderWithoutKey(std::string_view text, std::string_view source);
// A '}' where an array expects a value.
std::optional<Diagnostic> ArrayWithoutValue(std::string_view text, std::string_view source);

}  // namespace peisim
