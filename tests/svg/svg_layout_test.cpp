// Where the boot picture puts its text, measured on the boxes it laid out:
// on every example and on a crowded board, no label overlaps another or
// the hatching; a label that has no room moves or is shortened with its
// whole text kept, never dropped; the legend keeps each text beside its
// swatch.
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/svg/layout_check.h"
#include "tools/pei-sim/outputs/svg/svg.h"

namespace peisim {
namespace {

struct Drawn {
  std::string svg;
  svg::Layout layout;
};

Drawn Draw(const Scenario& s) {
  auto run = Boot(s);
  Drawn d;
  std::ostringstream out;
  WriteBootSvg(BootResult::Of(*run), out, &d.layout);
  d.svg = out.str();
  return d;
}

// The labels as a reader finds them: the text drawn, or, for one shortened,
// the whole text its tooltip keeps.
std::vector<std::string> Labels(const std::string& svg) {
  std::vector<std::string> labels;
  const std::regex text("<text[^>]*>(?:<title>([^<]*)</title>)?([^<]*)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator(); ++it) {
    labels.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  return labels;
}

size_t Occurrences(const std::vector<std::string>& labels, const std::string& label) {
  return static_cast<size_t>(std::count(labels.begin(), labels.end(), label));
}

TEST(SvgLayout, NoTextOverlapsTextOrTheHatchingOnAnyBoard) {
  for (const auto& path : PictureBoards()) {
    const Drawn d = Draw(Board(path));
    ExpectTextClear(d.layout, 1200, "boot picture of " + path.filename().string());
  }
}

TEST(SvgLayout, EveryLabelIsDrawnWholeOrKeptInItsTooltip) {
  struct Case {
    const char* board;
    const char* label;
    size_t times;
  };
  const Case cases[] = {
      // Drawn once the findings markers came, then crowded out by them.
      {"scenarios/controller-absent.toml", "USB-On (0x33): no answer", 1},
      {"scenarios/controller-absent.toml", "Boot-On (0x31): no answer", 1},
      // Both controllers' pulses, a few pixels apart after the break.
      {"tests/svg/busy-board.toml", "pulse 10.004 ms", 2},
      {"tests/svg/busy-board.toml", "forced-power delay 1.001 ms", 2},
      {"tests/svg/busy-board.toml", "sideband 1.400 \u00B5s", 2},
      // Neighbouring waits of one task, and both of the second controller's timeouts.
      {"tests/svg/busy-board.toml", "Boot-On: 2 polls, 100.037 ms", 1},
      {"tests/svg/busy-board.toml", "Boot-On: 50 polls, 5.002 s", 1},
      {"tests/svg/busy-board.toml", "USB-On: 2 polls, 100.037 ms", 1},
      {"tests/svg/busy-board.toml", "USB-On: 50 polls, 5.002 s", 1},
      {"tests/svg/busy-board.toml", "Boot-On (0x31): timed out, 50 polls", 1},
      {"tests/svg/busy-board.toml", "USB-On (0x33): timed out, 50 polls", 1},
      {"tests/svg/busy-board.toml", "USB-On (0x33): done, 2 polls", 1},
      {"tests/svg/busy-board.toml", "DKelPublishConfigHob", 1},
  };
  for (const Case& c : cases) {
    const Drawn d = Draw(Board(SourcePath(c.board)));
    EXPECT_EQ(Occurrences(Labels(d.svg), c.label), c.times) << c.board << ": " << c.label;
  }
}

TEST(SvgLayout, AShortenedLabelKeepsItsWholeTextInItsTooltip) {
  const Drawn d = Draw(Board(SourcePath("tests/svg/busy-board.toml")));
  const std::regex shortened("<text[^>]*><title>([^<]*)</title>([^<]*)</text>");
  for (auto it = std::sregex_iterator(d.svg.begin(), d.svg.end(), shortened); it != std::sregex_iterator(); ++it) {
    std::string shown = (*it)[2].str();
    ASSERT_GE(shown.size(), 3u);
    ASSERT_EQ(shown.substr(shown.size() - 3), "\u2026") << shown;
    shown.resize(shown.size() - 3);
    EXPECT_EQ((*it)[1].str().rfind(shown, 0), 0u) << (*it)[1].str() << " / " << (*it)[2].str();
  }
}

TEST(SvgLayout, TheLegendKeepsEachTextBesideItsSwatch) {
  for (const char* board : {"scenarios/normal-boot.toml", "tests/svg/busy-board.toml"}) {
    const Drawn d = Draw(Board(SourcePath(board)));
    size_t swatches = 0;
    for (size_t i = 0; i < d.layout.items.size(); ++i) {
      const svg::Layout::Item& swatch = d.layout.items[i];
      if (swatch.kind != svg::Layout::Kind::Swatch) continue;
      ++swatches;
      const auto text = std::find_if(d.layout.items.begin() + static_cast<std::ptrdiff_t>(i), d.layout.items.end(),
                                     [&](const svg::Layout::Item& t) {
                                       return t.kind == svg::Layout::Kind::Text && t.text == swatch.text;
                                     });
      ASSERT_NE(text, d.layout.items.end()) << swatch.text;
      // On the swatch's line, starting just right of it.
      const double middle = (swatch.box.y0 + swatch.box.y1) / 2;
      EXPECT_LT(text->box.y0, middle) << board << ": " << swatch.text;
      EXPECT_GT(text->box.y1, middle) << board << ": " << swatch.text;
      EXPECT_GE(text->box.x0, swatch.box.x1) << board << ": " << swatch.text;
      EXPECT_LE(text->box.x0, swatch.box.x1 + 8) << board << ": " << swatch.text;
    }
    EXPECT_EQ(swatches, 12u) << board;
  }
}

}  // namespace
}  // namespace peisim
