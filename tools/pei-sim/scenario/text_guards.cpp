#include "tools/pei-sim/scenario/text_guards.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace peisim {

namespace {

// toml++ 3.3 asks whether a character is whitespace at token boundaries
// (and on its error paths), and for the characters below that question runs
// into a branch the library marks unreachable: undefined behaviour. They
// are refused here, wherever they stand, before the library reads the text.
bool TripsTheLibrary(uint32_t c) {
  return (c >= 0x00A1 && c <= 0x0499) || (c >= 0x2C5E && c <= 0x3057 && c != 0x3000) || (c >= 0xFB26 && c <= 0xFEFE);
}

}  // namespace

std::optional<Diagnostic> UnsupportedCharacter(std::string_view text, std::string_view source) {
  uint32_t line = 1, column = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if ((lead & 0xC0) != 0x80) ++column;  // columns count characters, not bytes
    if (lead == '\n') {
      ++line;
      column = 0;
    }
    // Two- and three-byte UTF-8 sequences hold every refused character;
    // malformed ones are left to the library, which refuses them itself.
    const size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 1;
    if (length == 1 || i + length > text.size()) continue;
    uint32_t c = lead & (length == 2 ? 0x1F : 0x0F);
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (TripsTheLibrary(c)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      return Diagnostic{std::string(source), line, column,
                        std::string("character ") + code + " is not supported in scenario files"};
    }
  }
  return std::nullopt;
}

namespace {

// toml++ 3.3 takes whatever follows the '[' (or "[[") that opens a table
// header, after blanks, as the start of its key without checking it: any
// character that cannot begin a key (a bare-key character or a quote) and
// is not the ']' of an empty name trips an assertion of the library, and
// where that is compiled out (NDEBUG) the optimiser may assume it holds:
// undefined behaviour. So every line that begins, after blanks, like such a
// header is refused here, before the library reads the text. A line inside
// a multi-line string or array that begins so is refused too: no scenario
// value needs one.
bool StartsAKey(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '"' || c == '\'';
}

}  // namespace

std::optional<Diagnostic> HeaderWithoutKey(std::string_view text, std::string_view source) {
  auto blanks = [&](size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
  };
  // The library skips a byte-order mark before the first line.
  size_t lineStart = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (uint32_t line = 1; lineStart < text.size(); ++line) {
    size_t at = blanks(lineStart);
    if (at < text.size() && text[at] == '[') {
      const size_t open = at;
      at = blanks(open + 1);
      bool refusedByTheLibrary = false;
      if (at < text.size() && text[at] == '[') {
        // "[[" opens an array of tables; "[ [" the library refuses itself.
        if (at == open + 1) {
          at = blanks(at + 1);
        } else {
          refusedByTheLibrary = true;
        }
      }
      if (!refusedByTheLibrary && at < text.size() && text[at] != ']' && !StartsAKey(text[at])) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        char seen[24];
        if (c > 0x20 && c < 0x7F) {
          std::snprintf(seen, sizeof seen, "'%c'", c);
        } else {
          std::snprintf(seen, sizeof seen, "byte 0x%02X", c);
        }
        return Diagnostic{std::string(source), line, static_cast<uint32_t>(at - lineStart + 1),
                          std::string("expected a key after '[' in a table header, saw ") + seen};
      }
    }
    const size_t end = text.find('\n', lineStart);
    if (end == std::string_view::npos) break;
    lineStart = end + 1;
  }
  return std::nullopt;
}

// toml++ 3.3 parses what follows an array's '[' or one of its commas (after
// blanks, line breaks and comments) as a value unless it is a ']' or a
// comma; a '}' there trips an assertion of the library, and under NDEBUG
// an assumption: undefined behaviour again. So a '}' where an array expects
// a value is refused here. Strings and comments are followed as the library
// reads them, so a '}' inside one is left alone; a '}' after a comma of an
// inline table is left to the library, which refuses it itself.
std::optional<Diagnostic> ArrayWithoutValue(std::string_view text, std::string_view source) {
  enum class In { Text, Comment, Basic, Literal, MultiBasic, MultiLiteral };
  In in = In::Text;
  std::vector<char> open;  // the '[' and '{' not closed yet, innermost last
  char last = 0;           // the last character outside blanks, strings and comments
  uint32_t line = 1;
  size_t lineStart = 0;
  auto startsWith = [&](size_t at, std::string_view what) { return text.substr(at).starts_with(what); };
  // A multi-line string ends at three quotes, and up to two more quotes
  // right after them still belong to it.
  auto closeMulti = [&](size_t& i, char quote) {
    i += 2;
    for (int extra = 0; extra < 2 && i + 1 < text.size() && text[i + 1] == quote; ++extra) ++i;
    in = In::Text;
    last = quote;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      lineStart = i + 1;
    }
    switch (in) {
      case In::Comment:
        if (c == '\n') in = In::Text;
        continue;
      case In::Basic:
      case In::MultiBasic:
        // An escape takes the next character with it; a line-ending
        // backslash leaves the line break to be counted.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
          ++i;
        } else if (in == In::MultiBasic && startsWith(i, "\"\"\"")) {
          closeMulti(i, '"');
        } else if (in == In::Basic && (c == '"' || c == '\n')) {
          in = In::Text;
          last = '"';
        }
        continue;
      case In::Literal:
        if (c == '\'' || c == '\n') {
          in = In::Text;
          last = '\'';
        }
        continue;
      case In::MultiLiteral:
        if (startsWith(i, "'''")) closeMulti(i, '\'');
        continue;
      case In::Text:
        break;
    }
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        continue;
      case '#':
        in = In::Comment;
        continue;
      case '"':
        in = startsWith(i, "\"\"\"") ? In::MultiBasic : In::Basic;
        if (in == In::MultiBasic) i += 2;
        continue;
      case '\'':
        in = startsWith(i, "'''") ? In::MultiLiteral : In::Literal;
        if (in == In::MultiLiteral) i += 2;
        continue;
      case '[':
      case '{':
        open.push_back(c);
        break;
      case ']':
        if (!open.empty()) open.pop_back();
        break;
      case '}':
        if (!open.empty() && open.back() == '[' && (last == '[' || last == ',')) {
          uint32_t column = 0;
          for (size_t k = lineStart; k <= i; ++k) column += (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80;
          return Diagnostic{std::string(source), line, column,
                            std::string("expected a value or ']' in an array, saw '}'")};
        }
        if (!open.empty()) open.pop_back();
        break;
      default:
        break;
    }
    last = c;
  }
  return std::nullopt;
}

}  // namespace peisim
