#include "tools/pei-sim/scenario/text_guards.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/pei-sim/utf8.h"

namespace peisim {

namespace {

std::string CodeText(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
  return text;
}

// Builds the library's text with, for every byte of it, the column of the
// character of the original text that it stands for.
class LibraryTextBuilder {
 public:
  void Put(char c, uint32_t column) {
    text_.text += c;
    text_.columns.back().push_back(column);
    if (c == '\n') text_.columns.emplace_back();
  }
  void Put(std::string_view bytes, uint32_t column) {
    for (char c : bytes) Put(c, column);
  }
  // A character of a basic string: as it is when ASCII, else as an escape
  // that the library decodes to the same character.
  void PutInBasicString(uint32_t code, uint32_t column) {
    if (code < 0x80) return Put(static_cast<char>(code), column);
    char escape[16];
    std::snprintf(escape, sizeof escape, code <= 0xFFFF ? "\\u%04X" : "\\U%08X", static_cast<unsigned>(code));
    Put(escape, column);
  }
  LibraryText Take() { return std::move(text_); }

 private:
  LibraryText text_{"", {{}}};
};

}  // namespace

uint32_t LibraryText::OriginalColumn(uint32_t line, uint32_t column) const {
  if (line == 0 || line > columns.size() || column == 0) return column;
  const std::vector<uint32_t>& of = columns[line - 1];
  if (column <= of.size()) return of[column - 1];
  // Past the line's end (the place of a missing character): as far past
  // the last character of the original line.
  return of.empty() ? column : of.back() + static_cast<uint32_t>(column - of.size());
}

std::variant<LibraryText, Diagnostic> ForTheLibrary(std::string_view text, std::string_view source) {
  enum class In { Text, Comment, Basic, Literal, MultiBasic, MultiLiteral };
  In in = In::Text;
  bool convert = false;  // the literal string being read is written as a basic string
  LibraryTextBuilder out;
  uint32_t line = 1, column = 0;
  auto refuse = [&](std::string message) {
    return Diagnostic{std::string(source), line, column, std::move(message)};
  };
  auto startsWith = [&](size_t at, std::string_view what) { return text.substr(at).starts_with(what); };
  // Whether the literal string whose body starts at `at` holds a byte
  // outside ASCII before it ends (at its closing quote, or for a
  // single-line one at the line's end).
  auto literalNeedsEscapes = [&](size_t at, bool multiLine) {
    const size_t end = multiLine ? text.find("'''", at) : text.find_first_of("'\n", at);
    const std::string_view body = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    return std::any_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  };
  // The library skips a byte-order mark before the first line; it is
  // left out, and columns count from the character after it.
  size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (i < text.size()) {
    const Utf8Char d = DecodeUtf8(text, i);
    ++column;
    if (d.length == 0) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[i]));
      return refuse(std::string("the text is not valid UTF-8 (byte ") + byte + ")");
    }
    const char c = static_cast<char>(d.code);
    const bool ascii = d.code < 0x80;
    const size_t next = i + d.length;
    switch (in) {
      case In::Comment:
        // The library reads a comment's characters only to refuse control
        // characters; any other character is the same to it as '?'.
        if (c == '\n' && ascii) in = In::Text;
        out.Put(ascii ? c : '?', column);
        break;
      case In::Basic:
      case In::MultiBasic:
        if (ascii && c == '\\' && next < text.size() && text[next] != '\n') {
          // An escape takes the next character with it.
          const Utf8Char escaped = DecodeUtf8(text, next);
          if (escaped.length != 1) {
            ++column;
            return refuse("expected an escape sequence after '\\', saw " +
                          (escaped.length == 0 ? std::string("a byte that is not valid UTF-8") : CodeText(escaped.code)));
          }
          out.Put(c, column);
          out.Put(text[next], ++column);
          i = next + 1;
          continue;
        }
        if (in == In::MultiBasic && startsWith(i, "\"\"\"")) {
          // Three quotes end it; up to two more right after still belong to it.
          size_t quotes = 3;
          while (quotes < 5 && startsWith(i + quotes, "\"")) ++quotes;
          for (size_t k = 0; k < quotes; ++k) out.Put('"', column + static_cast<uint32_t>(k));
          column += static_cast<uint32_t>(quotes - 1);
          i += quotes;
          in = In::Text;
          continue;
        }
        if (in == In::Basic && ascii && (c == '"' || c == '\n')) in = In::Text;
        out.PutInBasicString(d.code, column);
        break;
      case In::Literal:
      case In::MultiLiteral: {
        const bool multi = in == In::MultiLiteral;
        if (multi ? startsWith(i, "'''") : ascii && (c == '\'' || c == '\n')) {
          size_t quotes = multi ? 3 : c == '\'' ? 1 : 0;
          while (multi && quotes < 5 && startsWith(i + quotes, "'")) ++quotes;
          // The quotes before the closing ones belong to the string.
          const size_t closing = multi ? 3 : quotes;
          for (size_t k = 0; k < quotes - closing; ++k) out.Put('\'', column + static_cast<uint32_t>(k));
          for (size_t k = quotes - closing; k < quotes; ++k) {
            out.Put(convert ? "\"" : "'", column + static_cast<uint32_t>(k));
          }
          if (quotes == 0) out.Put('\n', column);  // an unclosed string, left unclosed
          column += static_cast<uint32_t>(quotes == 0 ? 0 : quotes - 1);
          i += quotes == 0 ? 1 : quotes;
          in = In::Text;
          if (quotes == 0) {
            ++line;
            column = 0;
          }
          continue;
        }
        if (!convert) {
          out.Put(c, column);
        } else if (ascii && (c == '\\' || c == '"')) {
          // A basic string needs these escaped to hold them as they are.
          out.Put('\\', column);
          out.Put(c, column);
        } else {
          out.PutInBasicString(d.code, column);
        }
        break;
      }
      case In::Text:
        if (!ascii) {
          return refuse("character " + CodeText(d.code) +
                        " stands outside a string or comment, where a scenario file is ASCII");
        }
        if (c == '#') {
          in = In::Comment;
        } else if (c == '"') {
          const bool multi = startsWith(i, "\"\"\"");
          in = multi ? In::MultiBasic : In::Basic;
          if (multi) {
            for (uint32_t k = 0; k < 3; ++k) out.Put('"', column + k);
            column += 2;
            i += 3;
            continue;
          }
        } else if (c == '\'') {
          const bool multi = startsWith(i, "'''");
          in = multi ? In::MultiLiteral : In::Literal;
          convert = literalNeedsEscapes(i + (multi ? 3 : 1), multi);
          const char quote = convert ? '"' : '\'';
          if (multi) {
            out.Put(quote, column);
            out.Put(quote, ++column);
            ++column;
            i += 2;
          }
          out.Put(quote, column);
          ++i;
          continue;
        }
        out.Put(c, column);
        break;
    }
    if (ascii && c == '\n') {
      ++line;
      column = 0;
    }
    i = next;
  }
  return out.Take();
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
