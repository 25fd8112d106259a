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

// How far a line of text reaches above and below its baseline, in em
// (DejaVu Sans Mono's ascender and descender).
inline constexpr double kAscentPerEm = 0.76;
inline constexpr double kDescentPerEm = 0.24;

// A rectangle of the picture, x0 <= x1 and y0 <= y1.
struct Box {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  // Whether the two share more than an edge.
  bool Overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

enum class Anchor : uint8_t { Start, Middle };

// Where a line of text lies, from the monospace metrics above.
Box TextBox(double x, double baseline, std::string_view text, double fontSize, Anchor anchor = Anchor::Start);

// What a picture laid out: every line of text it wrote, every stretch of
// shortened time (hatched, from the tick labels down through the lanes),
// and each legend swatch with the text that explains it; in the order
// drawn. A picture keeps text off the hatching and off other text.
struct Layout {
  enum class Kind : uint8_t { Text, Hatch, Swatch };
  struct Item {
    Kind kind = Kind::Text;
    Box box;
    std::string text;  // as drawn; for a swatch, the legend text beside it
  };
  std::vector<Item> items;

  void Add(Kind kind, const Box& box, std::string text) { items.push_back(Item{kind, box, std::move(text)}); }
};

}  // namespace peisim::svg
