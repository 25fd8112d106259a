// TE images in the image checker: what the parser refuses, the rules as
// they apply to a TE image, and the comparison with the PE32 image it was
// made from. The TE images are made by the test builder, apart from the
// ROM builder's converter.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pe_image.h"
#include "pe_image_builder.h"
#include "pe_report.h"
#include "pe_rules.h"
#include "te_compare.h"

namespace {

using pe_check::CheckImage;
using pe_check::CheckOptions;
using pe_check::Finding;
using pe_check::ParseImage;
using pe_check::ParseTeImage;
using pe_check::PeFormatError;
using pe_test::Put16;
using pe_test::Put32;
using pe_test::TestImage;
using Bytes = std::vector<std::uint8_t>;

// The test image's section table (StrippedSize) is at 0x138; a TE offset
// is the PE32 offset - 0x138 + 40.
constexpr std::size_t kStripped = 0x138;
// Holds for offsets from 0x138 up; what lies below was stripped and has no place in the TE image.
// The section table itself maps to 40, right behind the TE header, and .text at 0x200 maps to
// 0x200 - 0x138 + 40 = 0xF0.
constexpr std::size_t TeOffset(std::size_t pe32_offset) { return pe32_offset - kStripped + 40; }
// Section table entry i of the TE image, and its fields.
constexpr std::size_t kTeSection = 40;
// Entry i starts at kTeSection + i * kEntry. Within an entry the tests write to the size in memory
// at 8, the size of the raw data at 16, its file offset at 20, and the flags in the four bytes
// from 36.
constexpr std::size_t kEntry = 40;

// Builds a new image on each call, so a caller may damage its copy freely. The result has 608 -
// 312 + 40 = 336 bytes.
Bytes DefaultTe() { return pe_test::BuildTeImage(pe_test::BuildRelocatableImage()); }

std::vector<std::string> RulesOf(const std::vector<Finding>& findings) {
  std::vector<std::string> rules;
  for (const Finding& finding : findings) rules.push_back(finding.rule);
  return rules;
}

// With no findings the answer is false even for an empty text, so the callers skip the search when
// a row expects no message; otherwise the passing rows would fail.
bool AnySays(const std::vector<Finding>& findings, const std::string& text) {
  for (const Finding& finding : findings) {
    if (finding.message.find(text) != std::string::npos) return true;
  }
  return false;
}

// Reads back each field through ParseImage, which picks the TE parser by the signature. The base
// address is not the default 0, so a parser that ignored the field would be noticed.
TEST(TeParse, ReadsTheTeHeader) {
  const Bytes te = pe_test::BuildTeImage(pe_test::BuildRelocatableImage(), 0xFFFC0110);
  const pe_check::PeImage image = ParseImage(te);
  EXPECT_EQ(image.format, pe_check::ImageFormat::kTe);
  EXPECT_EQ(image.machine, 0x014C);
  EXPECT_EQ(image.subsystem, 11);
  EXPECT_EQ(image.stripped_size, kStripped);
  EXPECT_EQ(image.entry_point, 0x200u);
  EXPECT_EQ(image.image_base, 0xFFFC0110u);
  EXPECT_EQ(image.directory(5).rva, 0x240u);
  EXPECT_EQ(image.directory(5).size, 0xCu);
  // Fatal, because the next lines index the sections and must not run on a shorter list.
  ASSERT_EQ(image.sections.size(), 3u);
  EXPECT_EQ(image.sections[2].name, ".reloc");
  // The section table of a TE image keeps PE32 file offsets; FileOffset has to translate them into
  // places in the TE file, here from 0x200 to 0xF0.
  EXPECT_EQ(image.FileOffset(image.sections[0]), TeOffset(0x200));
}

// The damage is done to the finished bytes of the default TE image, and the message is a part of
// the error text that must result.
struct FormatCase {
  const char* what;
  std::function<void(Bytes&)> damage;
  std::string message;
};

// Offsets below 40 are fields of the TE header: 4 is the section count (one byte), 6 is
// StrippedSize and 20 is the upper half of the 64-bit ImageBase, so a 1 there gives 0x100000000. A
// count of 200 asks for 200 * 40 = 8000 bytes of table. For .reloc, the PE32 offset 0x240 becomes
// 0x130 in the TE file, and 0x1000 bytes from there run past the end at 0x150.
const FormatCase kFormatCases[] = {
    {"cut inside the TE header", [](Bytes& b) { b.resize(39); }, "the TE header needs 40 bytes at offset 0x0"},
    {"ImageBase above 4 GiB", [](Bytes& b) { Put32(b, 20, 1); }, "ImageBase is 0x100000000, beyond 4 GiB"},
    {"StrippedSize below the TE header's size", [](Bytes& b) { Put16(b, 6, 39); },
     "StrippedSize is 39, less than the 40-byte TE header"},
    {"section table past the end", [](Bytes& b) { b[4] = 200; }, "the section table (200 sections) needs 8000 bytes"},
    {"section data inside the stripped headers", [](Bytes& b) { Put32(b, kTeSection + 20, 0x100); },
     "the raw data of section .text starts at PE32 offset 0x100, inside the 312 stripped header bytes"},
    {"section data past the end", [](Bytes& b) { Put32(b, kTeSection + 2 * kEntry + 16, 0x1000); },
     "the raw data of section .reloc needs 4096 bytes at offset 0x130"},
};

TEST(TeParse, EachDamageIsNamed) {
  for (const FormatCase& row : kFormatCases) {
    SCOPED_TRACE(row.what);
    Bytes bytes = DefaultTe();
    row.damage(bytes);
    try {
      ParseTeImage(bytes);
      // Not fatal, so the rows after an undetected damage still run.
      ADD_FAILURE() << "parsed without error";
    } catch (const PeFormatError& error) {
      EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos) << error.what();
    }
  }
}

// The same bytes go to both parsers. With "MZ" at the front, ParseImage takes the PE32 path, which
// must refuse the TE body, while ParseTeImage must refuse the signature itself. The message shows
// the two bytes as a little-endian number: 'M' is 0x4D and 'Z' is 0x5A, hence 0x5A4D.
TEST(TeParse, TheSignatureChoosesTheFormat) {
  Bytes te = DefaultTe();
  te[0] = 'M';
  te[1] = 'Z';
  EXPECT_THROW(ParseImage(te), PeFormatError) << "a TE body read as PE32";
  try {
    ParseTeImage(te);
    ADD_FAILURE() << "parsed without a TE signature";
  } catch (const PeFormatError& error) {
    EXPECT_STREQ(error.what(), "no TE signature \"VZ\" at offset 0 (found 0x5A4D)");
  }
}

// The last section's data ends the file, so every shorter prefix lacks
// something the header promises.
TEST(TeParse, EveryTruncationIsAFormatError) {
  const Bytes full = DefaultTe();
  // The full image has to parse first; if it were refused, the refusal of its prefixes would prove
  // nothing.
  ASSERT_NO_THROW(ParseTeImage(full));
  for (std::size_t length = 0; length < full.size(); ++length) {
    // Each prefix is a vector of its own, so a read past the cut leaves the vector instead of
    // quietly finding the rest of the image. Lengths 0 and 1 are too short even for the signature
    // by which ParseImage chooses.
    const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_THROW(ParseImage(prefix), PeFormatError) << "prefix of " << length << " bytes";
  }
}

// TE headers and section tables with random bytes written over them (a
// fixed seed): each parses and can be checked and compared, or is refused
// with a PeFormatError; nothing else may escape.
TEST(TeParse, GarbledHeadersAreParsedOrRefusedCleanly) {
  // The PE32 side is built and parsed once and stays intact; the rounds garble the TE side alone.
  const Bytes pe32 = pe_test::BuildRelocatableImage();
  const pe_check::PeImage original = pe_check::ParsePeImage(pe32);
  // The generator below is a xorshift, which would stay at zero forever if it started there, so
  // the seed must not be zero.
  std::uint32_t state = 0x6C8E9CF5;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  int refused = 0;
  for (int round = 0; round < 4000; ++round) {
    Bytes bytes = DefaultTe();
    const int writes = 1 + static_cast<int>(next() % 6);
    for (int write = 0; write < writes; ++write) {
      // The index runs from 2 to 159: the signature is spared, so that a round gets past the first
      // check, and the range ends with the third section entry at 40 + 3 * 40 = 160. The right
      // side of an assignment is evaluated first since C++17, so the value is drawn before the
      // index and the sequence is the same with every compiler.
      bytes[2 + next() % (40 + 3 * 40 - 2)] = static_cast<std::uint8_t>(next());
    }
    try {
      const pe_check::PeImage image = ParseTeImage(bytes);
      (void)CheckImage(image, CheckOptions{32});
      (void)pe_check::CompareTeWithPe32(bytes, image, pe32, original);
    } catch (const PeFormatError&) {
      ++refused;
    } catch (const std::exception& error) {
      ADD_FAILURE() << "round " << round << ": unexpected " << error.what();
    }
  }
  // If no round were refused, the sweep would have missed the error paths and its success would
  // mean little.
  EXPECT_GT(refused, 0);
}

// A row can act at two stages: change alters the PE32 description before anything is built, and
// damage alters the TE bytes after the conversion. The second is for states that are set directly
// in the TE header or its section table.
struct RuleCase {
  const char* what;
  std::function<void(TestImage&)> change;  // of the PE32 image the TE image is made of
  std::function<void(Bytes&)> damage;      // of the TE image; may be empty
  // The first value is the writable limit and the second the section alignment of the PE32 image.
  // Without the second, writable bytes are counted as they are.
  CheckOptions options;
  std::vector<std::string> rules;
  std::string message;
};

// One writable byte passes a limit of 4 when counted as it is, and fails once an alignment of 32
// is given, since it then takes 32. In the row with the short file, .reloc is stretched to 0x40
// bytes and ends at RVA 0x280. The TE header lies at RVA 312 - 40 = 0x110, so the image needs
// 0x280 - 0x110 = 0x170 bytes, while the file holds 0x150.
const RuleCase kRuleCases[] = {
    {"the default TE image passes", [](TestImage&) {}, {}, {}, {}, ""},
    {"x64 machine", [](TestImage& s) { s.machine = 0x8664; }, {}, {}, {"machine"}, "machine is 0x8664"},
    {"application subsystem", [](TestImage& s) { s.subsystem = 10; }, {}, {}, {"subsystem"}, "subsystem is 10"},
    {"no base relocations", [](TestImage&) {}, [](Bytes& b) { Put32(b, 28, 0); }, {}, {"relocations"},
     "no base relocations"},
    {"relocations beyond the file", [](TestImage&) {}, [](Bytes& b) { Put32(b, 24, 0x300); }, {}, {"relocations"},
     "the base relocation directory (RVA 0x300, 12 bytes) lies outside the file"},
    {"relocations in the stripped headers", [](TestImage&) {}, [](Bytes& b) { Put32(b, 24, 0x20); }, {},
     {"relocations"}, "lies outside the file"},
    {"file offset differs from RVA", [](TestImage&) {},
     [](Bytes& b) { Put32(b, kTeSection + kEntry + 20, 0x240); }, {}, {"layout"},
     "section .rdata lies at file offset 0x240 of the PE32 image but at RVA 0x220"},
    {"a section over the TE section table",
     [](TestImage& s) {
       // The TE header and three section entries take 160 bytes from RVA 0x110 on and so end at
       // 0x1B0; .text at 0x1A0 starts 16 bytes too early. Its file offset moves along with the
       // RVA, and the entry point moves into the section again, because either one left behind
       // would add a finding of its own.
       s.size_of_headers = 0x1B0;
       s.sections[0].rva = 0x1A0;
       s.sections[0].raw_pointer = 0x1A0;
       s.entry_point = 0x1A0;
     },
     {}, {}, {"layout"},
     "section .text at RVA 0x1A0 overlaps the TE header and section table, which end at 0x1B0"},
    {"file shorter than the image", [](TestImage&) {}, [](Bytes& b) { Put32(b, kTeSection + 2 * kEntry + 8, 0x40); },
     {}, {"layout", "zero-fill"}, "the image takes 0x170 bytes in memory from its TE header but the file holds 0x150"},
    {"entry point outside every section", [](TestImage& s) { s.entry_point = 0x1000; }, {}, {}, {"entry"},
     "the entry point 0x1000 lies in no section"},
    {"entry point in read-only data", [](TestImage& s) { s.entry_point = 0x224; }, {}, {}, {"entry"},
     "lies in section .rdata, which is not executable"},
    {"static initialiser section", [](TestImage& s) { s.Append(".CRT", 0x4, 0x20, pe_test::kRdata); }, {}, {}, {"crt"},
     "section .CRT holds static initialisers"},
    {"one writable byte within 4, counted as it is", [](TestImage& s) { s.Append(".data", 0x1, 0x20, pe_test::kData); },
     {}, {4}, {}, ""},
    {"one writable byte rounded to the PE32 image's alignment of 32",
     [](TestImage& s) { s.Append(".data", 0x1, 0x20, pe_test::kData); }, {}, {4, 32}, {"writable"},
     "writable sections .data (0x1) take 32 bytes rounded to the section alignment; at most 4"},
    {"five writable bytes over 4", [](TestImage& s) { s.Append(".data", 0x5, 0x20, pe_test::kData); }, {}, {4},
     {"writable"}, "writable sections .data (0x5) take 5 bytes; at most 4 are allowed"},
    {"any writable section when none is allowed", [](TestImage& s) { s.Append(".data", 0x1, 0x20, pe_test::kData); },
     {}, {0}, {"writable"}, "are present; this image may have none"},
};

TEST(TeRules, EachRowBreaksExactlyItsRules) {
  for (const RuleCase& row : kRuleCases) {
    SCOPED_TRACE(row.what);
    TestImage layout;
    row.change(layout);
    Bytes te = pe_test::BuildTeImage(pe_test::BuildRelocatableImage(layout));
    // A row without damage holds an empty std::function, and calling one throws
    // std::bad_function_call.
    if (row.damage) row.damage(te);
    const std::vector<Finding> findings = CheckImage(ParseTeImage(te), row.options);
    EXPECT_EQ(RulesOf(findings), row.rules);
    if (!row.message.empty()) {
      EXPECT_TRUE(AnySays(findings, row.message)) << "first: " << (findings.empty() ? "(none)" : findings[0].message);
    }
  }
}

TEST(TeReport, DescribesTheTeHeader) {
  const std::string text = pe_check::DescribeImage(ParseTeImage(DefaultTe()), "m.te");
  // The sizes follow from the layout: 40 + 3 * 40 = 160 bytes of header and table, and 312 - 40 =
  // 272 bytes by which the start of the TE file lies above RVA 0.
  for (const char* line : {
           "m.te: TE, machine 0x14C, subsystem 11, entry 0x200, base 0x0\n",
           "  336 bytes in the file; TE header and section table 160 bytes, in place of 312 stripped header bytes; "
           "RVA 0 lies 272 bytes before the TE header\n",
           "  .text         0x200        0x18        0x20  R-X (0x60000020)\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "in:\n" << text;
  }
}

// The TE image against the PE32 image: each row damages one of them.
struct CompareCase {
  const char* what;
  std::function<void(TestImage&)> change;  // of the PE32 image, before the TE image is made
  std::uint64_t image_base;                // of the TE image (its bytes rebased there when `rebase`)
  // Separate from image_base so that a row can set the base in the header and leave the code bytes
  // as linked, a mismatch that the comparison must report.
  bool rebase;
  std::function<void(Bytes&)> damage_te;   // may be empty
  std::vector<std::string> rules;
  std::string message;
};

// A row names the one rule it breaks, so a difference in the header must not show up as differing
// bytes as well. The appended byte makes 337 - 40 = 297 bytes after the TE header against 608 -
// 312 = 296 in the PE32 image. RVA 0x1F8 lies in the gap between the end of the section table at
// 0x1B0 and .text at 0x200. The row that changes the section table flips a bit in the top byte of
// .rdata's flags.
const CompareCase kCompareCases[] = {
    {"the TE image as linked", [](TestImage&) {}, 0, false, {}, {}, ""},
    {"the TE image rebased, as in the ROM", [](TestImage&) {}, 0xFFFC0110, true, {}, {}, ""},
    {"rebased in the header only", [](TestImage&) {}, 0xFFFC0110, false, {}, {"te-bytes"},
     "section .text differs from the PE32 image's rebased to 0xFFFC0110, first at RVA 0x210"},
    {"a code byte changed", [](TestImage&) {}, 0, false, [](Bytes& b) { b[TeOffset(0x208)] ^= 1; }, {"te-bytes"},
     "section .text differs from the PE32 image's, first at RVA 0x208"},
    {"a byte between the section table and the first section", [](TestImage&) {}, 0, false,
     [](Bytes& b) { b[TeOffset(0x1F8)] = 1; }, {"te-bytes"},
     "the bytes between the sections differ from the PE32 image's, first at RVA 0x1F8"},
    {"the section table changed", [](TestImage&) {}, 0, false, [](Bytes& b) { b[kTeSection + kEntry + 39] ^= 0x80; },
     {"te-bytes"}, "the section table differs from the PE32 image's"},
    {"a byte appended", [](TestImage&) {}, 0, false, [](Bytes& b) { b.push_back(0); }, {"te-bytes"},
     "the TE image holds 297 bytes after its header, the PE32 image 296 after its stripped headers"},
    {"StrippedSize off by 8", [](TestImage&) {}, 0, false, [](Bytes& b) { Put16(b, 6, kStripped + 8); },
     {"stripped-size"}, "StrippedSize is 320, but the PE32 headers before the section table take 312 bytes"},
    {"another entry point", [](TestImage&) {}, 0, false, [](Bytes& b) { Put32(b, 8, 0x204); }, {"te-header"},
     "AddressOfEntryPoint is 0x204 in the TE header but 0x200 in the PE32 image"},
    {"another BaseOfCode", [](TestImage&) {}, 0, false, [](Bytes& b) { Put32(b, 12, 0x220); }, {"te-header"},
     "BaseOfCode is 0x220 in the TE header but 0x0 in the PE32 image"},
    {"another machine", [](TestImage&) {}, 0, false, [](Bytes& b) { Put16(b, 2, 0x8664); }, {"te-header"},
     "Machine is 0x8664 in the TE header"},
    {"another subsystem", [](TestImage&) {}, 0, false, [](Bytes& b) { b[5] = 10; }, {"te-header"},
     "Subsystem is 0xA in the TE header but 0xB"},
    {"a shorter relocation directory", [](TestImage&) {}, 0, false, [](Bytes& b) { Put32(b, 28, 8); },
     {"te-directories"}, "the base relocation directory is RVA 0x240, 8 bytes in the TE header but RVA 0x240, 12"},
    {"a debug directory the PE32 image lacks", [](TestImage&) {}, 0, false, [](Bytes& b) { Put32(b, 36, 0x1C); },
     {"te-directories"}, "the debug directory"},
    // A section without raw data may name a file offset past the end of
    // both files; the comparison has no bytes of it to compare (it read the
    // offset as a place in the file once).
    {"a section without raw data past the end of the file",
     [](TestImage& s) { s.sections.push_back({".bss", 0x260, 0x10, 0x10000, 0, pe_test::kData}); }, 0, false, {}, {},
     ""},
    {"a PE32 directory the TE header cannot carry", [](TestImage& s) { s.directories[2] = {0x220, 0x10}; }, 0, false,
     {}, {"te-directories"}, "data directory 2 of the PE32 image (RVA 0x220) is not empty"},
};

TEST(TeCompare, EachRowBreaksExactlyItsRules) {
  for (const CompareCase& row : kCompareCases) {
    SCOPED_TRACE(row.what);
    TestImage layout;
    row.change(layout);
    const Bytes pe32 = pe_test::BuildRelocatableImage(layout);
    // The rebasing is done on a copy. The comparison below gets the image as linked and must work
    // out the rebased bytes itself from its relocations.
    Bytes source = pe32;
    if (row.rebase) {
      // Does by hand what a loader does for the one relocated address: the new base plus the
      // target's RVA, in 32-bit arithmetic.
      Put32(source, pe_test::kRelocSite, static_cast<std::uint32_t>(row.image_base) + pe_test::kRelocTarget);
    }
    // The base given here goes into the TE header; the code bytes are taken over as they stand in
    // source.
    Bytes te = pe_test::BuildTeImage(source, row.image_base);
    if (row.damage_te) row.damage_te(te);
    // The comparison takes the raw bytes and the parsed form of both images, and each parsed form
    // has to come from the bytes passed beside it. Parsing the TE image after the damage makes the
    // changed header fields count.
    const std::vector<Finding> findings =
        pe_check::CompareTeWithPe32(te, ParseTeImage(te), pe32, pe_check::ParsePeImage(pe32));
    EXPECT_EQ(RulesOf(findings), row.rules);
    if (!row.message.empty()) {
      EXPECT_TRUE(AnySays(findings, row.message)) << "first: " << (findings.empty() ? "(none)" : findings[0].message);
    }
  }
}

}  // namespace
