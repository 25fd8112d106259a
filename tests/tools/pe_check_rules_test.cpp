// The rules of the image checker, one row per rule and per way to break it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pe_image.h"
#include "pe_image_builder.h"
#include "pe_report.h"
#include "pe_rules.h"

namespace {

using pe_check::CheckImage;
using pe_check::CheckOptions;
using pe_check::Finding;
using pe_check::ParsePeImage;
using pe_test::TestImage;

// One change to the default image and the findings it must cause. The change is made to the
// description before the bytes are built, so a row can alter any header field or section without
// knowing its file offset.
struct RuleCase {
  const char* what;
  std::function<void(TestImage&)> change;
  // No value means that writable sections are not limited at all, while 0 forbids them. The
  // default image passes either way; an image with a .data section passes only the first.
  std::optional<std::uint32_t> max_writable;
  std::vector<std::string> rules;  // the rules broken, in the order reported; none: the image passes
  std::string message;             // text that one of the findings holds
};

// Each row must still parse, since a PeFormatError would end the test instead of giving findings.
// One change can break two rules: .data with 0x40 bytes in memory and 0x20 in the file makes the
// image larger than its file (layout) and needs zero-filling (zero-fill). Writable sizes are
// rounded up to the alignment of 32, so 0x21 = 33 bytes count as 64 and exceed a limit of 32,
// while a single byte counts as 32 and just fits.
const RuleCase kRuleCases[] = {
    {"the default image passes", [](TestImage&) {}, std::nullopt, {}, ""},
    {"the default image has no writable section", [](TestImage&) {}, 0, {}, ""},
    {"x64 machine", [](TestImage& s) { s.machine = 0x8664; }, std::nullopt, {"machine"},
     "machine is 0x8664; expected 0x14C"},
    {"application subsystem", [](TestImage& s) { s.subsystem = 10; }, std::nullopt, {"subsystem"},
     "subsystem is 10; expected 11"},
    {"import directory", [](TestImage& s) { s.directories[1] = {0x220, 0x28}; }, std::nullopt, {"imports"},
     "the import directory is not empty (RVA 0x220, size 0x28)"},
    {"bound imports", [](TestImage& s) { s.directories[11] = {0x220, 0x8}; }, std::nullopt, {"imports"},
     "bound import directory"},
    {"import address table", [](TestImage& s) { s.directories[12] = {0x220, 0x8}; }, std::nullopt, {"imports"},
     "import address table"},
    {"delay-load imports", [](TestImage& s) { s.directories[13] = {0x220, 0x20}; }, std::nullopt, {"imports"},
     "delay-load import directory"},
    {"empty relocation directory", [](TestImage& s) { s.directories[5] = {}; }, std::nullopt, {"relocations"},
     "no base relocations"},
    {"no relocation directory at all", [](TestImage& s) { s.directory_count = 5; }, std::nullopt, {"relocations"},
     "no base relocations"},
    {"relocations stripped", [](TestImage& s) { s.file_characteristics |= 0x0001; }, std::nullopt,
     {"relocations"}, "relocations were stripped"},
    {"file alignment of 512", [](TestImage& s) { s.file_alignment = 0x200; }, std::nullopt, {"layout"},
     "file alignment 0x200 differs from section alignment 0x20"},
    {"alignment not a power of two",
     [](TestImage& s) {
       // Both alignments get the same value so that the row does not also report that they differ,
       // as the row with a file alignment of 512 does. Two layout findings are still due, and the
       // list must name the rule twice.
       s.section_alignment = 48;
       s.file_alignment = 48;
     },
     std::nullopt, {"layout", "layout"}, "section alignment 0x30 is not a power of two"},
    {"file offset differs from RVA", [](TestImage& s) { s.sections[1].raw_pointer = 0x240; }, std::nullopt,
     {"layout"}, "section .rdata lies at file offset 0x240 but at RVA 0x220"},
    {"headers run into the first section", [](TestImage& s) { s.size_of_headers = 0x220; }, std::nullopt,
     {"layout"}, "section .text at RVA 0x200 overlaps the headers, which end at 0x220"},
    {"sections overlap",
     [](TestImage& s) {
       // The RVA and the file offset move together; moving one alone would add the finding that
       // they differ. .text starts at 0x200 and takes 0x18 bytes in memory, so it ends at 0x218
       // and a start at 0x210 falls inside it. The end is taken from the size in memory, not from
       // the 0x20 bytes in the file.
       s.sections[1].rva = 0x210;
       s.sections[1].raw_pointer = 0x210;
     },
     std::nullopt, {"layout"}, "section .rdata at RVA 0x210 overlaps section .text, which end at 0x218"},
    {"file shorter than the image", [](TestImage& s) { s.size_of_image = 0x280; }, std::nullopt, {"layout"},
     "the image takes 0x280 bytes in memory but the file holds 0x260"},
    {"data section with a zero-filled tail", [](TestImage& s) { s.Append(".data", 0x40, 0x20, pe_test::kData); },
     std::nullopt, {"layout", "zero-fill"}, "section .data takes 0x40 bytes in memory but only 0x20 in the file"},
    {"bss section without file bytes", [](TestImage& s) { s.Append(".bss", 0x4, 0, pe_test::kData); },
     std::nullopt, {"layout", "zero-fill"}, "section .bss takes 0x4 bytes in memory but only 0x0 in the file"},
    {"static initialiser section", [](TestImage& s) { s.Append(".CRT", 0x4, 0x20, pe_test::kRdata); }, std::nullopt,
     {"crt"}, "section .CRT holds static initialisers"},
    {"one writable byte within 32", [](TestImage& s) { s.Append(".data", 0x1, 0x20, pe_test::kData); }, 32, {},
     ""},
    {"writable data with no limit given", [](TestImage& s) { s.Append(".data", 0x100, 0x100, pe_test::kData); },
     std::nullopt, {}, ""},
    {"33 writable bytes round up past 32", [](TestImage& s) { s.Append(".data", 0x21, 0x40, pe_test::kData); }, 32,
     {"writable"}, "writable sections .data (0x21) take 64 bytes rounded to the section alignment; at most 32"},
    {"two writable sections add up",
     [](TestImage& s) {
       // Each section is rounded before the sum is taken: 1 byte and 1 byte become 32 + 32 = 64,
       // which is over the limit. Rounding the sum of 2 bytes would give 32 and let the image
       // pass.
       s.Append(".data", 0x1, 0x20, pe_test::kData);
       s.Append(".data2", 0x1, 0x20, pe_test::kData);
     },
     32, {"writable"}, "writable sections .data (0x1), .data2 (0x1) take 64 bytes"},
    {"any writable section when none is allowed", [](TestImage& s) { s.Append(".data", 0x1, 0x20, pe_test::kData); },
     0, {"writable"}, "writable sections .data (0x1) are present; this image may have none"},
    {"entry point outside every section", [](TestImage& s) { s.entry_point = 0x1000; }, std::nullopt, {"entry"},
     "the entry point 0x1000 lies in no section"},
    {"entry point in read-only data", [](TestImage& s) { s.entry_point = 0x224; }, std::nullopt, {"entry"},
     "the entry point 0x224 lies in section .rdata, which is not executable"},
    {"relocations beyond the end of the file", [](TestImage& s) { s.directories[5] = {0x250, 0x20}; }, std::nullopt,
     {"relocations"}, "the base relocation directory (RVA 0x250, 32 bytes) lies outside the file"},
    {"no sections at all: nothing holds the relocations either", [](TestImage& s) { s.sections.clear(); },
     std::nullopt, {"relocations", "sections", "entry"}, "the image has no sections"},
};

// Keeps the order and the repeats, so comparing the result with a row's list also catches a rule
// reported twice or in another place.
std::vector<std::string> RulesOf(const std::vector<Finding>& findings) {
  std::vector<std::string> rules;
  for (const Finding& finding : findings) {
    rules.push_back(finding.rule);
  }
  return rules;
}

// Takes each row through the whole chain: description, bytes, parsed image, findings. The full
// list of rules is compared, so an extra finding fails the row just as a missing one does.
TEST(PeCheckRules, EachRowBreaksExactlyItsRules) {
  for (const RuleCase& row : kRuleCases) {
    SCOPED_TRACE(row.what);
    TestImage layout;
    row.change(layout);
    const std::vector<std::uint8_t> bytes = pe_test::BuildImage(layout);
    const std::vector<Finding> findings = CheckImage(ParsePeImage(bytes), CheckOptions{row.max_writable});
    EXPECT_EQ(RulesOf(findings), row.rules);
    if (!row.message.empty()) {
      bool found = false;
      // The text may belong to any of the findings. In the zero-fill rows, for instance, a layout
      // finding comes first and the expected message is that of the second rule.
      for (const Finding& finding : findings) {
        found = found || finding.message.find(row.message) != std::string::npos;
      }
      // The list may be empty here, and front() on an empty vector is undefined, hence the test
      // before it is used in the failure text.
      EXPECT_TRUE(found) << "no finding says \"" << row.message << "\"; first: "
                         << (findings.empty() ? "(none)" : findings.front().message);
    }
  }
}

TEST(PeCheckReport, DescribesHeaderAndEverySection) {
  const std::string text = pe_check::DescribeImage(ParsePeImage(pe_test::BuildImage(TestImage{})), "m.efi");
  // The strings end in a newline, so text added at the end of a line fails the test as well. The
  // section columns are the RVA, the size in memory and the size in the file. The image size
  // follows from the last section: .reloc starts at 0x240 and its 0xC bytes round up to 0x20,
  // giving 0x260 = 608.
  const char* const kExpected[] = {
      "m.efi: PE32, machine 0x14C, subsystem 11, entry 0x200, base 0x0\n",
      "  608 bytes in the file, 608 in memory; headers 0x200; alignment 32 in memory, 32 in the file\n",
      "  .text         0x200        0x18        0x20  R-X (0x60000020)\n",
      "  .rdata        0x220        0x10        0x20  R-- (0x40000040)\n",
      "  .reloc        0x240         0xC        0x20  R-- (0x42000040)\n",
  };
  // Each line is searched for on its own, so the order of the lines is not checked.
  for (const char* line : kExpected) {
    EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "in:\n" << text;
  }
}

TEST(PeCheckReport, UnprintableSectionNameBytesAreEscaped) {
  TestImage layout;
  // The name holds four bytes, the last two of which are not printable. Parsing turns each of
  // those into the four characters of a \xNN escape, so the name grows to ten characters. The
  // escaping is seen on the parsed image itself, before any report is made of it.
  layout.sections[1].name = std::string(".r\x01\xFF", 4);
  EXPECT_EQ(ParsePeImage(pe_test::BuildImage(layout)).sections[1].name, ".r\\x01\\xFF");
}

}  // namespace
