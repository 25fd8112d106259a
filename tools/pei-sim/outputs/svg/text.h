// Pieces for writing SVG by hand: coordinates with one fixed format, text
// escaped for XML, and the width of a label in the monospace face the
// pictures use, for laying labels out without a font at hand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace peisim::svg {

// The font of every picture: a monospace face, so that a label's width is
// its character count times the advance (0.6 em in DejaVu Sans Mono, and
// within a few per cent of that in the other faces named).
inline constexpr const char* kFontFamily = "DejaVu Sans Mono, Menlo, Consolas, monospace";
inline constexpr double kAdvancePerEm = 0.602;

// A coordinate or length: one decimal, no trailing ".0", never "-0".
std::string Num(double v);

// Text for an attribute or an element: &, <, >, " and ' escaped; control
// characters and bytes that are not UTF-8 become '?', so the document
// stays well formed whatever a scenario's name or description holds.
std::string Escape(std::string_view text);

// Characters (UTF-8 code points) in the text.
size_t Characters(std::string_view text);

// The width of the text at a font size, in pixels.
double TextWidth(std::string_view text, double fontSize);

// At most `characters` code points of the text, the last one an ellipsis
// when it had to be cut.
std::string Shorten(std::string_view text, size_t characters);

// The text in lines of at most `characters` code points, broken at spaces
// (a word longer than a line is broken inside it); nothing is left out.
std::vector<std::string> Wrap(std::string_view text, size_t characters);

// A time for a label, in the unit that suits it: "850 ns", "12.345 ms", "5.003 s".
std::string TimeLabel(uint64_t ps);

}  // namespace peisim::svg
