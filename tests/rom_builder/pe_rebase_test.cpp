/*
 * Rebases a small relocatable PE32 image in memory and compares the patched words, the ImageBase
 * and the reported facts with values worked out by hand. The cases cover a second relocation, a
 * second rebase and two refusals raised as RomBuildError. Each test makes its own image, so its
 * edits stay within that test.
 */
#include "pe_rebase.h"

#include <gtest/gtest.h>

#include "rom_error.h"
#include "rom_reader.h"
#include "test_images.h"

namespace rom_builder {
namespace {

TEST(RebasePe32, AppliesEveryRelocationForTheNewBase) {
  std::vector<std::uint8_t> image = rom_test::RelocatableImage();
  // A second block entry: RVA 0x214 holds the address of RVA 0x220.
  pe_test::Put16(image, rom_test::kRelocBlock + 10, 0x3014);
  // The image is linked at base 0, so the word is the bare RVA; rebasing makes it 0xFFFC0100 +
  // 0x220 = 0xFFFC0320.
  pe_test::Put32(image, 0x214, 0x220);
  const RebasedImage rebased = RebasePe32(image, 0xFFFC0100, "test.efi");
  EXPECT_EQ(rebased.relocations_applied, 2u);
  EXPECT_EQ(rom_test::U32(rebased.bytes, rom_test::kRelocSite), 0xFFFC0100u + rom_test::kRelocTarget);
  EXPECT_EQ(rom_test::U32(rebased.bytes, 0x214), 0xFFFC0320u);
  EXPECT_EQ(rom_test::U32(rebased.bytes, pe_test::kOptionalHeader + 28), 0xFFFC0100u);
  EXPECT_EQ(rebased.entry_point, 0x200u);
  EXPECT_EQ(rebased.section_alignment, 32u);
}

TEST(RebasePe32, MovesFromAnyEarlierBase) {
  // Rebasing twice is the same as rebasing once to the final address.
  const std::vector<std::uint8_t> image = rom_test::RelocatableImage();
  const RebasedImage once = RebasePe32(image, 0x00200000, "test.efi");
  // The second pass has to start from the ImageBase the first one stored, and its delta wraps in
  // 32 bits: 0x00200000 - 0xFFFE0040 = 0x0021FFC0.
  const RebasedImage twice = RebasePe32(RebasePe32(image, 0xFFFE0040, "test.efi").bytes, 0x00200000, "test.efi");
  EXPECT_EQ(once.bytes, twice.bytes);
}

TEST(RebasePe32, RefusesAnAddressOffItsSectionAlignment) {
  try {
    RebasePe32(rom_test::RelocatableImage(), 0xFFFC0110, "test.efi");
    FAIL() << "rebased to an unaligned address";
  } catch (const RomBuildError& error) {
    EXPECT_STREQ(error.what(), "test.efi: address 0xFFFC0110 is not aligned to the section alignment 0x20");
  }
}

TEST(RebasePe32, RefusesARelocationOutsideTheImage) {
  std::vector<std::uint8_t> image = rom_test::RelocatableImage();
  pe_test::Put32(image, rom_test::kRelocBlock, 0x1000);  // page beyond the image
  // The base 0x1000 is a multiple of 32, so alignment cannot be what is refused here.
  EXPECT_THROW(RebasePe32(image, 0x1000, "test.efi"), RomBuildError);
}

TEST(InspectPe32, ReportsAlignmentAndSize) {
  const std::vector<std::uint8_t> image = rom_test::RelocatableImage();
  const Pe32Facts facts = InspectPe32(image, "test.efi");
  EXPECT_EQ(facts.section_alignment, 32u);
  EXPECT_EQ(facts.size, image.size());
}

}  // namespace
}  // namespace rom_builder
