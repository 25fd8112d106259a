// The TE image the ROM builder makes of a PE32 image, read back at the
// offsets of the TE layout, and held against the image checker's TE rules
// and its comparison with the PE32 image.
#include "te_convert.h"

#include <gtest/gtest.h>

#include "pe_image.h"
#include "pe_rebase.h"
#include "pe_rules.h"
#include "rom_error.h"
#include "rom_reader.h"
#include "te_compare.h"
#include "test_images.h"

namespace rom_builder {
namespace {

using rom_test::U16;
using rom_test::U32;
using rom_test::U64;

// The test image's section table (three sections) starts at 0x138.
constexpr std::size_t kStripped = 0x138;

TEST(ConvertToTe, ReplacesTheHeadersBeforeTheSectionTable) {
  pe_test::TestImage spec;
  spec.directories[6] = {0x228, 0x1C};  // a debug directory, kept
  std::vector<std::uint8_t> pe32 = rom_test::RelocatableImage(spec);
  pe_test::Put32(pe32, pe_test::kOptionalHeader + 20, 0x200);  // BaseOfCode
  const std::vector<std::uint8_t> te = ConvertToTe(pe32, "test.efi");
  ASSERT_EQ(te.size(), 40 + pe32.size() - kStripped);
  EXPECT_EQ(U16(te, 0), 0x5A56) << "VZ";
  EXPECT_EQ(U16(te, 2), 0x014C);
  EXPECT_EQ(te[4], 3);
  EXPECT_EQ(te[5], 11);
  EXPECT_EQ(U16(te, 6), kStripped);
  EXPECT_EQ(U32(te, 8), 0x200u) << "entry point";
  EXPECT_EQ(U32(te, 12), 0x200u) << "BaseOfCode";
  EXPECT_EQ(U64(te, 16), 0u) << "ImageBase as linked";
  EXPECT_EQ(U32(te, 24), 0x240u);
  EXPECT_EQ(U32(te, 28), 0xCu);
  EXPECT_EQ(U32(te, 32), 0x228u);
  EXPECT_EQ(U32(te, 36), 0x1Cu);
  EXPECT_EQ(std::vector<std::uint8_t>(te.begin() + 40, te.end()),
            std::vector<std::uint8_t>(pe32.begin() + kStripped, pe32.end()));
}

TEST(ConvertToTe, KeepsTheRebasedImageBase) {
  const std::vector<std::uint8_t> rebased = RebasePe32(rom_test::RelocatableImage(), 0xFFFC0020, "test.efi").bytes;
  const std::vector<std::uint8_t> te = ConvertToTe(rebased, "test.efi");
  EXPECT_EQ(U64(te, 16), 0xFFFC0020u);
  EXPECT_EQ(U32(te, rom_test::kRelocSite - kStripped + 40), 0xFFFC0020u + rom_test::kRelocTarget);
}

// The checker, written apart from the converter, accepts what it makes,
// as linked and rebased, and refuses it once a byte is changed.
TEST(ConvertToTe, PassesTheCheckersTeRulesAndComparison) {
  const std::vector<std::uint8_t> pe32 = rom_test::RelocatableImage();
  const pe_check::PeImage original = pe_check::ParsePeImage(pe32);
  for (const std::uint32_t base : {0u, 0xFFFC0020u}) {
    SCOPED_TRACE(base);
    std::vector<std::uint8_t> te = ConvertToTe(base ? RebasePe32(pe32, base, "t").bytes : pe32, "t");
    const pe_check::PeImage parsed = pe_check::ParseTeImage(te);
    EXPECT_TRUE(pe_check::CheckImage(parsed, {0}).empty());
    EXPECT_TRUE(pe_check::CompareTeWithPe32(te, parsed, pe32, original).empty());
    te[0x208 - kStripped + 40] ^= 1;  // a byte of .text
    EXPECT_FALSE(pe_check::CompareTeWithPe32(te, parsed, pe32, original).empty());
  }
}

TEST(ConvertToTe, RefusesAnImageThatCannotExecuteInPlace) {
  pe_test::TestImage spec;
  spec.file_alignment = 16;
  try {
    ConvertToTe(rom_test::RelocatableImage(spec), "test.efi");
    FAIL() << "converted";
  } catch (const RomBuildError& error) {
    EXPECT_NE(std::string(error.what()).find("test.efi: cannot execute in place (layout)"), std::string::npos)
        << error.what();
  }
}

// A subsystem number over 255 has no room in a TE header. The ROM builder
// refuses such an image earlier (the image checker's subsystem rule), so the
// conversion's own refusal is shown on the parsed image directly.
TEST(ConvertToTe, RefusesASubsystemTheTeHeaderCannotCarry) {
  pe_test::TestImage spec;
  spec.subsystem = 300;
  const pe_check::PeImage image = pe_check::ParsePeImage(rom_test::RelocatableImage(spec));
  try {
    CheckTeConvertible(image, "dkel.efi");
    FAIL() << "accepted";
  } catch (const RomBuildError& error) {
    EXPECT_NE(std::string(error.what()).find("dkel.efi: cannot be stored as a TE image: subsystem 300 does not fit"),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace rom_builder
