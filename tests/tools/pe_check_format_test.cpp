// Files that are not well-formed PE32 images: each gives a PeFormatError
// that names what did not fit, and no input makes the parser read outside
// the file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pe_image.h"
#include "pe_image_builder.h"
#include "pe_rules.h"

namespace {

using pe_check::ParsePeImage;
using pe_check::PeFormatError;
using pe_test::kFileHeader;
using pe_test::kOptionalHeader;
using pe_test::kSectionTable;
using pe_test::Put16;
using pe_test::Put32;
using Bytes = std::vector<std::uint8_t>;

Bytes ValidImage() { return pe_test::BuildImage(pe_test::TestImage{}); }

struct FormatCase {
  const char* what;
  std::function<void(Bytes&)> damage;
  std::string message;
};

const FormatCase kFormatCases[] = {
    {"empty file", [](Bytes& b) { b.clear(); }, "the DOS header needs 64 bytes at offset 0x0, but the file has 0 bytes"},
    {"cut inside the DOS header", [](Bytes& b) { b.resize(0x3F); }, "the DOS header needs 64 bytes"},
    {"no MZ", [](Bytes& b) { b[0] = 'X'; }, "no DOS signature \"MZ\" at offset 0 (found 0x5A58)"},
    {"PE header offset past the end", [](Bytes& b) { Put32(b, 0x3C, 0xFFFFFFF0); },
     "the PE signature needs 4 bytes at offset 0xFFFFFFF0"},
    {"wrong PE signature", [](Bytes& b) { b[0x41] = 'X'; }, "no PE signature \"PE\\0\\0\" at offset 0x40"},
    {"cut inside the file header", [](Bytes& b) { b.resize(0x50); }, "the COFF file header needs 20 bytes at offset 0x44"},
    {"optional header larger than the file", [](Bytes& b) { Put16(b, kFileHeader + 16, 0xFFFF); },
     "the optional header (SizeOfOptionalHeader 65535) needs 65535 bytes at offset 0x58"},
    {"no optional header", [](Bytes& b) { Put16(b, kFileHeader + 16, 0); }, "too small to hold its magic"},
    {"PE32+ image", [](Bytes& b) { Put16(b, kOptionalHeader, 0x20B); }, "PE32+ (magic 0x20B, a 64-bit image)"},
    {"unknown optional header magic", [](Bytes& b) { Put16(b, kOptionalHeader, 0x1234); },
     "the optional header magic is 0x1234; expected PE32 (0x10B)"},
    {"optional header too short for PE32", [](Bytes& b) { Put16(b, kFileHeader + 16, 64); },
     "the optional header is 64 bytes; PE32 needs at least 96"},
    {"more data directories than room", [](Bytes& b) { Put32(b, kOptionalHeader + 92, 0xFFFFFFFF); },
     "NumberOfRvaAndSizes is 4294967295, but the optional header has room for 16"},
    {"section table past the end", [](Bytes& b) { Put16(b, kFileHeader + 2, 0xFFFF); },
     "the section table (65535 sections) needs 2621400 bytes"},
    {"section data past the end", [](Bytes& b) { Put32(b, kSectionTable + 2 * 40 + 16, 0x1000); },
     "the raw data of section .reloc needs 4096 bytes at offset 0x240, but the file has 608 bytes"},
    {"section data offset that would wrap", [](Bytes& b) { Put32(b, kSectionTable + 20, 0xFFFFFFF0); },
     "the raw data of section .text needs 32 bytes at offset 0xFFFFFFF0"},
};

TEST(PeCheckFormat, EachDamageIsNamed) {
  for (const FormatCase& row : kFormatCases) {
    SCOPED_TRACE(row.what);
    Bytes bytes = ValidImage();
    row.damage(bytes);
    try {
      ParsePeImage(bytes);
      ADD_FAILURE() << "parsed without error";
    } catch (const PeFormatError& error) {
      EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos) << error.what();
    }
  }
}

// The last section's data ends the file, so every shorter prefix of the
// image lacks something the headers promise.
TEST(PeCheckFormat, EveryTruncationIsAFormatError) {
  const Bytes full = ValidImage();
  ASSERT_NO_THROW(ParsePeImage(full));
  for (std::size_t length = 0; length < full.size(); ++length) {
    const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_THROW(ParsePeImage(prefix), PeFormatError) << "prefix of " << length << " bytes";
  }
}

// Headers with random bytes written over them (a fixed seed, so every run
// sees the same inputs): each either parses and can be checked, or is
// refused with a PeFormatError; nothing else may escape.
TEST(PeCheckFormat, GarbledHeadersAreParsedOrRefusedCleanly) {
  std::uint32_t state = 0x2545F491;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  int refused = 0;
  for (int round = 0; round < 4000; ++round) {
    Bytes bytes = ValidImage();
    const int writes = 1 + static_cast<int>(next() % 8);
    for (int write = 0; write < writes; ++write) {
      bytes[next() % 0x200] = static_cast<std::uint8_t>(next());
    }
    try {
      const pe_check::PeImage image = ParsePeImage(bytes);
      (void)pe_check::CheckImage(image, pe_check::CheckOptions{32});
    } catch (const PeFormatError&) {
      ++refused;
    } catch (const std::exception& error) {
      ADD_FAILURE() << "round " << round << ": unexpected " << error.what();
    }
  }
  // Some rounds hit the signatures and size fields; the sweep must reach
  // the refusal paths, not only harmless bytes.
  EXPECT_GT(refused, 0);
}

}  // namespace
