// What the coverage report, the lcov tracefile and the gate make of the
// shipped code and the store.
//
// A gap is what a whole run left unreached, keyed by image, function,
// source line and kind: "code" (instructions of that line never ran; the
// directions of a jump that never ran count to it), "taken" or "not taken"
// (a jump of that line ran, but never went that way). The reviewed list
// (unreachable.toml) names gaps that no board can close, each with its
// reason:
//
//   [[unreachable]]
//   image = "DKelInitPei"
//   function = "StallMicroseconds"
//   line = "platform/time_base.cpp:88"
//   what = "taken"
//   reason = "..."
//
// The gate fails on a gap the list does not name and on an entry that
// names no gap (what it names is reached now, or moved: the list must stay
// true).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tools/image_coverage/shipped_code.h"

namespace image_coverage {

struct ReviewedEntry {
  std::string image, function, line, what, reason;
  int tableLine = 0;  // where it stands in the list
};

// Reads the list; throws InputError naming the file and the entry.
std::vector<ReviewedEntry> ReadReviewedList(const std::filesystem::path& path);

struct Gap {
  std::string image, function, line, what;
  auto operator<=>(const Gap&) const = default;
};
std::vector<Gap> GapsOf(const ShippedCode& code);

// The text report of the images (figures per image and per function below
// 100 %, then every instruction and direction never reached with its line).
void WriteReport(std::ostream& out, const std::vector<ShippedCode>& images, const std::string& storeName);

// The lcov tracefile of the images' source lines: per source file, FN/FNDA
// per function (named IMAGE.FUNCTION, at the line its source starts), DA per
// line (1 when an instruction of that line ran in either image, else 0)
// and BRDA per conditional jump direction (block: the jump's number on its
// line; branch 0 taken, 1 not taken; "-" when the jump never ran).
void WriteTracefile(std::ostream& out, const std::vector<ShippedCode>& images);

// The gate's verdict, written to `out`: true when it passes.
bool Judge(std::ostream& out, const std::vector<ShippedCode>& images, const std::vector<ReviewedEntry>& list,
           const std::string& listName);

}  // namespace image_coverage
