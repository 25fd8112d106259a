// What every picture keeps to, measured on the boxes its layout placed:
// no two lines of text overlap, none lies on the hatching of shortened
// time, and all of it lies inside the picture; and the boards the
// pictures are checked on.
#pragma once

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/pei-sim/outputs/svg/text.h"

namespace peisim {

// Every example scenario, and the crowded board of this directory.
inline std::vector<std::filesystem::path> PictureBoards() {
  std::vector<std::filesystem::path> boards;
  for (const auto& entry : std::filesystem::directory_iterator(SourcePath("scenarios"))) {
    if (entry.path().extension() == ".toml") boards.push_back(entry.path());
  }
  std::sort(boards.begin(), boards.end());
  boards.push_back(SourcePath("tests/svg/busy-board.toml"));
  return boards;
}

inline Scenario Board(const std::filesystem::path& path) {
  const ParseResult r = ParseScenario(ReadText(path), path.string(), {});
  if (!r.ok()) ADD_FAILURE() << r.error().ToString();
  return r.ok() ? r.value() : Scenario{};
}

// Every match of the regex's first group.
inline std::vector<std::string> All(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

inline std::string Describe(const svg::Layout::Item& item) {
  char where[96];
  std::snprintf(where, sizeof where, " at x %.1f-%.1f, y %.1f-%.1f", item.box.x0, item.box.x1, item.box.y0, item.box.y1);
  return "\"" + item.text + "\"" + where;
}

// Fails with each pair that collides; `width`: the picture's.
inline void ExpectTextClear(const svg::Layout& layout, double width, const std::string& picture) {
  std::vector<const svg::Layout::Item*> texts;
  std::vector<const svg::Layout::Item*> hatch;
  for (const svg::Layout::Item& i : layout.items) {
    if (i.kind == svg::Layout::Kind::Text) texts.push_back(&i);
    if (i.kind == svg::Layout::Kind::Hatch) hatch.push_back(&i);
  }
  ASSERT_FALSE(texts.empty()) << picture;
  for (size_t a = 0; a < texts.size(); ++a) {
    EXPECT_GE(texts[a]->box.x0, 0) << picture << ": " << Describe(*texts[a]);
    EXPECT_LE(texts[a]->box.x1, width) << picture << ": " << Describe(*texts[a]);
    for (size_t b = a + 1; b < texts.size(); ++b) {
      EXPECT_FALSE(texts[a]->box.Overlaps(texts[b]->box))
          << picture << ": " << Describe(*texts[a]) << " overlaps " << Describe(*texts[b]);
    }
    for (const svg::Layout::Item* h : hatch) {
      EXPECT_FALSE(texts[a]->box.Overlaps(h->box))
          << picture << ": " << Describe(*texts[a]) << " lies on the hatching of " << Describe(*h);
    }
  }
}

}  // namespace peisim
