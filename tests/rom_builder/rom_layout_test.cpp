#include "rom_layout.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "module_file_names.h"
#include "rom_error.h"
#include "rom_reader.h"
#include "test_images.h"
#include "tests/common/param_names.h"

namespace rom_builder {
namespace {

using rom_test::FileView;
using rom_test::U16;
using rom_test::U32;
using rom_test::U64;

// The ROM ends at 4 GiB, so this size puts its first byte at 0xFFFE0000. Offsets in the ROM and
// addresses differ by that base throughout these tests.
constexpr std::uint64_t kRomSize = 128 * 1024;
constexpr std::size_t kHarnessSize = 4096;

// The FFS2 file system GUID and the volume top file's name, in memory order.
const std::vector<std::uint8_t> kFfs2Bytes = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                                              0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
// The text form is 1BA0062E-C779-4582-8566-336AE8F78F09. Its first three groups are stored
// little-endian, so 1BA0062E becomes 2E 06 A0 1B, and the last two groups keep their order.
const std::vector<std::uint8_t> kTopFileBytes = {0x2E, 0x06, 0xA0, 0x1B, 0x79, 0xC7, 0x82, 0x45,
                                                 0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09};

// The harness size is a parameter so that a test can set how much room is left before the top
// file. The format stays at its default, which stores TE images.
RomInput TwoModules(std::size_t harness_size = kHarnessSize) {
  RomInput input;
  input.size = kRomSize;
  // Both modules leave the file name empty and so depend on the published names. The source names,
  // router.efi and dkel.efi, are what the error messages start with.
  input.peims = {{"RscRouterPei", "router.efi", rom_test::RelocatableImage(), std::nullopt},
                 {"DKelInitPei", "dkel.efi", rom_test::RelocatableImage(), std::nullopt}};
  input.harness_source = "harness.bin";
  input.harness = rom_test::TestHarness(harness_size);
  return input;
}

// GoogleTest makes a new fixture object for each test, so each test has a ROM of its own. The
// order of the members matters: `files` is read from `rom`, which must be built first.
class TwoModuleRom : public ::testing::Test {
 protected:
  Rom rom = BuildRom(TwoModules());
  std::vector<FileView> files = rom_test::ReadFiles(rom.bytes);

  // Returns pointers into `files`, in ROM order; they hold as long as the fixture lives and
  // `files` is not changed.
  std::vector<const FileView*> OfType(std::uint8_t type) const {
    std::vector<const FileView*> found;
    for (const FileView& file : files) {
      if (file.type == type) found.push_back(&file);
    }
    return found;
  }
};

TEST_F(TwoModuleRom, VolumeHeaderDescribesTheWholeRom) {
  const std::span<const std::uint8_t> bytes(rom.bytes);
  // The end of the ROM is the 4 GiB line, where an IA-32 processor's reset vector lies just below.
  EXPECT_EQ(rom.base_address, 0x100000000ull - kRomSize);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 16, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 16, bytes.begin() + 32), kFfs2Bytes);
  EXPECT_EQ(U64(bytes, 32), kRomSize);
  EXPECT_EQ(U32(bytes, 40), 0x4856465Fu);  // "_FVH"
  // With this attribute set, an erased bit reads as 1. Pad bytes of 0xFF and the inverted file
  // states checked in the tests below follow from it.
  EXPECT_NE(U32(bytes, 44) & 0x800, 0u) << "erase polarity 1";
  // 56 + 2 * 8 = 72; the second entry is the all-zero terminator checked at offset 64.
  EXPECT_EQ(U16(bytes, 48), 72) << "56-byte header and two block-map entries";
  EXPECT_EQ(U16(bytes, 52), 0) << "no extended header";
  EXPECT_EQ(bytes[55], 2) << "revision";
  // The first block-map entry, as count and length: 131072 / 4096 = 32 blocks, which together must
  // cover the whole volume.
  EXPECT_EQ(U32(bytes, 56), kRomSize / 4096);
  EXPECT_EQ(U32(bytes, 60), 4096u);
  EXPECT_EQ(U64(bytes, 64), 0u) << "block map terminator";
  unsigned sum = 0;
  // Adds the header's 36 words of 16 bits, the checksum field among them. The field is chosen so
  // that the sum is 0 modulo 0x10000, so a change to any single word of the header without a new
  // checksum shows here.
  for (std::size_t i = 0; i < 72; i += 2) sum += U16(bytes, i);
  EXPECT_EQ(sum & 0xFFFF, 0u) << "header checksum";
}

TEST_F(TwoModuleRom, EveryFileIsCompleteWithRightChecksums) {
  // Without a file the loop would check nothing, and files.back() below would be undefined.
  ASSERT_FALSE(files.empty());
  for (const FileView& file : files) {
    SCOPED_TRACE("file at offset " + std::to_string(file.offset));
    EXPECT_EQ(file.offset % 8, 0u);
    EXPECT_TRUE(file.header_sum_zero);
    EXPECT_TRUE(file.data_sum_zero);
    EXPECT_NE(file.attributes & 0x40, 0) << "data checksum in use";
    // The three lowest state bits are set as a file is written, 0x01 + 0x02 + 0x04 = 0x07. Under
    // erase polarity 1 they are stored inverted, and ~0x07 in a byte is 0xF8.
    EXPECT_EQ(file.state, 0xF8) << "header construction, header valid, data valid under erase polarity 1";
  }
  // The files fill the volume: the last one ends at the ROM's last byte.
  EXPECT_EQ(files.back().offset + files.back().size, kRomSize);
}

TEST_F(TwoModuleRom, ModulesArePeimFilesInInputOrder) {
  // OfType keeps the order of the ROM, so peims[0] is the module that lies first.
  const auto peims = OfType(0x06);
  ASSERT_EQ(peims.size(), 2u);
  EXPECT_EQ(rom_test::UiName(rom.bytes, *peims[0]), "RscRouterPei");
  EXPECT_EQ(rom_test::UiName(rom.bytes, *peims[1]), "DKelInitPei");
  EXPECT_LT(peims[0]->offset, peims[1]->offset);
  for (const FileView* file : peims) {
    std::vector<std::uint8_t> types;
    for (const auto& section : file->sections) types.push_back(section.type);
    // Dependency section, a raw pad that aligns the image, TE, name.
    EXPECT_EQ(types, (std::vector<std::uint8_t>{0x1B, 0x19, 0x12, 0x15}));
    const auto& depex = file->sections[0];
    // A 4-byte section header and two one-byte opcodes. The expression TRUE lets the module be
    // dispatched without waiting for a PPI.
    EXPECT_EQ(depex.size, 6u);
    EXPECT_EQ(rom.bytes[depex.offset + 4], 0x06) << "TRUE";
    EXPECT_EQ(rom.bytes[depex.offset + 5], 0x08) << "END";
  }
}

// The test image's section table starts at 0x138: the PE32 headers a TE
// image strips. Its TE header then lies at RVA 0x138 - 40 = 0x110.
constexpr std::size_t kStripped = 0x138;
// The distance from RVA 0 to the TE header. Subtracting it from the header's address gives the
// address that RVA 0 would have, although the stripped headers are not stored there.
constexpr std::uint32_t kTeFirstRva = kStripped - 40;

TEST_F(TwoModuleRom, ImagesAreTeImagesRebasedToWhereTheyLie) {
  const std::vector<std::uint8_t> original = rom_test::RelocatableImage();
  for (const FileView* file : OfType(0x06)) {
    // Data alignment 128 declared (index 2 in bits 5:3), and kept.
    EXPECT_EQ(file->attributes & 0x38, 2 << 3);
    // The declared alignment applies to the file's data, which begins after the 24-byte file
    // header, and not to the file's own offset.
    EXPECT_EQ((file->offset + 24) % 128, 0u);
    // Index 2 is the TE section, after the dependency section and the raw pad;
    // ModulesArePeimFilesInInputOrder checks that order.
    const auto& te = file->sections[2];
    // Skips the 4-byte section header, so `header` is the ROM offset of the TE header's first
    // byte.
    const std::size_t header = te.offset + 4;
    const std::uint32_t address = static_cast<std::uint32_t>(rom.base_address + header);
    const std::uint32_t base = address - kTeFirstRva;
    // It is RVA 0 that needs the alignment, not the TE header. 0x110 is 16 more than a multiple of
    // 32, so the header itself has to lie 16 bytes past a 32-byte boundary; the raw pad section
    // makes that possible.
    EXPECT_EQ(base % 32, 0u) << "RVA 0 on the section alignment 32";
    // 4 + 40 + 608 - 312 = 340 bytes: the section header and the 336-byte TE image.
    EXPECT_EQ(te.size, 4 + 40 + original.size() - kStripped);
    // The TE header, field by field.
    EXPECT_EQ(U16(rom.bytes, header), 0x5A56) << "VZ";
    EXPECT_EQ(U16(rom.bytes, header + 2), 0x014C) << "machine";
    EXPECT_EQ(rom.bytes[header + 4], 3) << "sections";
    EXPECT_EQ(rom.bytes[header + 5], 11) << "subsystem";
    EXPECT_EQ(U16(rom.bytes, header + 6), kStripped) << "StrippedSize";
    EXPECT_EQ(U32(rom.bytes, header + 8), 0x200u) << "entry point RVA";
    // The field is 64 bits wide, so its upper half must be 0 as well.
    EXPECT_EQ(U64(rom.bytes, header + 16), base) << "ImageBase: the address of RVA 0";
    // The directory keeps its RVA from the PE32 image; a reader finds it at base + 0x240, as with
    // the relocation site below.
    EXPECT_EQ(U32(rom.bytes, header + 24), 0x240u) << "base relocation directory";
    EXPECT_EQ(U32(rom.bytes, header + 28), 0xCu);
    // Reads the directory's RVA and its size in one go; both must be 0.
    EXPECT_EQ(U64(rom.bytes, header + 32), 0u) << "no debug directory";
    // RVA r at base + r: the relocation site holds the target's address.
    EXPECT_EQ(U32(rom.bytes, base - rom.base_address + rom_test::kRelocSite), base + rom_test::kRelocTarget);
    // Everything from the section table on is the PE32 image's, the
    // relocation site apart.
    std::vector<std::uint8_t> body(rom.bytes.begin() + static_cast<std::ptrdiff_t>(header + 40),
                                   rom.bytes.begin() + static_cast<std::ptrdiff_t>(te.offset + te.size));
    // `body` starts at RVA 0x138, so RVA r has index r - 0x138; RVA 0x200, for example, is at
    // 0xC8. Putting back the four bytes that rebasing changed lets the rest be compared in one
    // step.
    for (std::size_t i = 0; i < 4; ++i) body[rom_test::kRelocSite - kStripped + i] = original[rom_test::kRelocSite + i];
    EXPECT_EQ(body, std::vector<std::uint8_t>(original.begin() + kStripped, original.end()));
  }
}

TEST_F(TwoModuleRom, StoredImagesAreTheTeSectionsBytes) {
  ASSERT_EQ(rom.images.size(), 2u);
  const auto peims = OfType(0x06);
  // rom.images must be in the same order as the PEIM files in the ROM, as one index is used for
  // both.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(rom.images[i].name, i == 0 ? "RscRouterPei" : "DKelInitPei");
    const auto& te = peims[i]->sections[2];
    EXPECT_EQ(rom.images[i].bytes,
              std::vector<std::uint8_t>(rom.bytes.begin() + static_cast<std::ptrdiff_t>(te.offset + 4),
                                        rom.bytes.begin() + static_cast<std::ptrdiff_t>(te.offset + te.size)));
  }
}

TEST_F(TwoModuleRom, LayoutListsWhereEachModuleRuns) {
  std::vector<const Placement*> peims;
  for (const Placement& place : rom.layout) {
    // The layout also has entries for things that are not modules, and these do not carry the
    // values checked below.
    if (place.kind == "PEIM") peims.push_back(&place);
  }
  ASSERT_EQ(peims.size(), 2u);
  for (const Placement* place : peims) {
    // The reported address is that of the TE header, so RVA 0 again lies 0x110 before it.
    EXPECT_EQ(place->image_base, place->image_address - kTeFirstRva);
    EXPECT_EQ(place->image_base % 32, 0u);
    EXPECT_EQ(place->image_size, 40 + rom_test::RelocatableImage().size() - kStripped);
    // RVAs count from image_base. Taking the entry from image_address instead would point 0x110
    // bytes too far.
    EXPECT_EQ(place->entry_address, place->image_base + 0x200) << "the test image's entry RVA";
    EXPECT_EQ(place->relocations, 1u);
    // Ties the report to the stored bytes: ImageBase is at offset 16 of the TE header, and taking
    // off the ROM's base turns the address into an offset.
    EXPECT_EQ(U32(rom.bytes, place->image_address - rom.base_address + 16), place->image_base) << "TE ImageBase";
  }
}

// Stored as PE32 images, the modules keep their linked form, rebased.
TEST(Pe32Rom, ImagesLieOnTheirAlignmentRebasedToWhereTheyLie) {
  RomInput input = TwoModules();
  // The one change from the fixture's input, so differences from the TE tests come from the
  // format.
  input.format = StoredFormat::kPe32;
  const Rom rom = BuildRom(input);
  const std::vector<std::uint8_t> original = rom_test::RelocatableImage();
  // Counted so that a ROM without modules cannot pass by skipping the loop's body.
  int peims = 0;
  for (const FileView& file : rom_test::ReadFiles(rom.bytes)) {
    if (file.type != 0x06) continue;
    ++peims;
    std::vector<std::uint8_t> types;
    for (const auto& section : file.sections) types.push_back(section.type);
    EXPECT_EQ(types, (std::vector<std::uint8_t>{0x1B, 0x19, 0x10, 0x15}));
    const auto& pe32 = file.sections[2];
    const std::size_t image = pe32.offset + 4;
    const std::uint32_t address = static_cast<std::uint32_t>(rom.base_address + image);
    // A PE32 image is stored with its headers, so its first byte is RVA 0 and lies on the
    // alignment itself, with no 0x110 shift. Checking the offset is enough, as the ROM's base is a
    // multiple of 64 KiB.
    EXPECT_EQ(image % 32, 0u) << "section alignment 32";
    EXPECT_EQ(pe32.size, 4 + original.size());
    // ImageBase is at offset 28 of the PE32 optional header. It must name the place in the ROM, or
    // a later rebase would start from a wrong base.
    EXPECT_EQ(U32(rom.bytes, image + pe_test::kOptionalHeader + 28), address) << "ImageBase";
    EXPECT_EQ(U32(rom.bytes, image + rom_test::kRelocSite), address + rom_test::kRelocTarget);
    // Nothing else of the image changed.
    std::vector<std::uint8_t> placed(rom.bytes.begin() + static_cast<std::ptrdiff_t>(image),
                                     rom.bytes.begin() + static_cast<std::ptrdiff_t>(image + original.size()));
    // Rebasing may change two 32-bit words, ImageBase and the relocation site. Both are put back
    // byte by byte, so any other change makes the comparison fail.
    for (std::size_t i = 0; i < 4; ++i) {
      placed[pe_test::kOptionalHeader + 28 + i] = original[pe_test::kOptionalHeader + 28 + i];
      placed[rom_test::kRelocSite + i] = original[rom_test::kRelocSite + i];
    }
    EXPECT_EQ(placed, original);
  }
  EXPECT_EQ(peims, 2);
}

TEST_F(TwoModuleRom, HarnessIsTheVolumeTopFileEndingAtTheLastByte) {
  // The volume top file must be the last file, as its end is the end of the volume.
  const FileView& top = files.back();
  EXPECT_EQ(top.type, 0x03) << "security core";
  EXPECT_EQ(top.name, kTopFileBytes);
  EXPECT_EQ(rom_test::UiName(rom.bytes, top), "BootHarness");
  // The raw section that holds the harness has to be the top file's last one; a section after it
  // would move the harness away from the end of the ROM.
  const auto& raw = top.sections.back();
  EXPECT_EQ(raw.type, 0x19);
  EXPECT_EQ(raw.offset + raw.size, kRomSize);
  const std::vector<std::uint8_t> harness = rom_test::TestHarness(kHarnessSize);
  // Compares the last 4096 bytes of the ROM with the harness as given, so it is stored without a
  // change or trailing padding.
  EXPECT_TRUE(std::equal(harness.begin(), harness.end(), rom.bytes.end() - static_cast<std::ptrdiff_t>(kHarnessSize)))
      << "the reset vector is the ROM's last 16 bytes";
  // Only pad files lie between the last module and the top file.
  const auto peims = OfType(0x06);
  for (const FileView& file : files) {
    // Picks the files between the last module and the top file. There may be none, in which case
    // the top file follows directly.
    if (file.offset > peims.back()->offset && file.offset < top.offset) {
      EXPECT_EQ(file.type, 0xF0);
    }
  }
}

TEST_F(TwoModuleRom, PadFilesHoldErasedBytes) {
  const auto pads = OfType(0xF0);
  ASSERT_FALSE(pads.empty());
  for (const FileView* pad : pads) {
    // Starts after the pad file's 24-byte header, which does not hold erased bytes; the data
    // behind it must all be 0xFF under erase polarity 1.
    EXPECT_TRUE(std::all_of(rom.bytes.begin() + static_cast<std::ptrdiff_t>(pad->offset + 24),
                            rom.bytes.begin() + static_cast<std::ptrdiff_t>(pad->offset + pad->size),
                            [](std::uint8_t b) { return b == 0xFF; }));
  }
}

// The room before the top file: a pad file when it can hold one, else the
// top file grows by a raw pad section so that no gap is left.
TEST(VolumeTopFile, ClosesEveryGapBeforeIt) {
  // A first build measures the room before the top file; the builds in the loop then grow the
  // harness to leave exactly the gap wanted.
  const Rom first = BuildRom(TwoModules());
  const std::vector<FileView> files = rom_test::ReadFiles(first.bytes);
  ASSERT_GE(files.size(), 2u);
  // The file just before the top file. Its size counts its header as well, so it is the whole room
  // that a larger harness can take.
  const FileView& pad = files[files.size() - 2];
  ASSERT_EQ(pad.type, 0xF0);
  struct Row {
    const char* shows;
    // Bytes that would stay free between the last module and the top file if nothing filled them.
    std::size_t gap;
  };
  for (const Row& row : {Row{"no gap", 0}, Row{"a gap of 8 bytes", 8}, Row{"a gap of 16 bytes", 16},
                         Row{"a gap of 24 bytes: the smallest pad file", 24}}) {
    SCOPED_TRACE(row.shows);
    // Growing the harness by pad.size - gap uses up all but `gap` bytes of the old pad file. With
    // a gap of 0 the top file takes the whole room; with 24 a bare file header is left.
    const Rom rom = BuildRom(TwoModules(kHarnessSize + pad.size - row.gap));
    const std::vector<FileView> now = rom_test::ReadFiles(rom.bytes);
    const FileView& top = now.back();
    EXPECT_EQ(top.offset + top.size, kRomSize);
    EXPECT_EQ(top.type, 0x03);
    const FileView& before = now[now.size() - 2];
    // A pad file needs at least its own 24-byte header, so 8 and 16 bytes cannot hold one and have
    // to go into the top file.
    if (row.gap >= 24) {
      EXPECT_EQ(before.type, 0xF0);
      EXPECT_EQ(before.size, row.gap);
    } else {
      EXPECT_EQ(before.type, 0x06) << "the top file follows the last module directly";
      // Files start on 8-byte boundaries but may end off them, so the last module's end is rounded
      // up: an end of 1001 gives (1001 + 7) / 8 * 8 = 1008, and an end of 1000 stays 1000.
      EXPECT_EQ((before.offset + before.size + 7) / 8 * 8, top.offset);
    }
  }
}

// The file names published for the two modules, written out here apart
// from the builder's constants: a change of either breaks every volume
// description that names them.
TEST(ModuleFileNames, AreThePublishedGuids) {
  // Neither module gives a file name in this input, so the GUIDs found in the ROM are the
  // builder's own choice.
  const Rom rom = BuildRom(TwoModules());
  std::vector<std::string> names;
  for (const FileView& file : rom_test::ReadFiles(rom.bytes)) {
    if (file.type == 0x06) names.push_back(rom_test::UiName(rom.bytes, file) + " " + rom_test::GuidText(file.name));
  }
  // Compares the whole list, so order, count and the pairing of name and GUID are all fixed.
  EXPECT_EQ(names, (std::vector<std::string>{"RscRouterPei D40D2480-5279-499A-B3E9-4BE0A2F19E36",
                                             "DKelInitPei 8ACA3C95-5B51-4433-BDF3-B91A20EA945F"}));
}

TEST(ModuleFileNames, AnyOtherModuleNamesItsOwn) {
  RomInput input = TwoModules();
  // OtherPei has no published file name and would be refused without the GUID given here.
  input.peims.push_back(
      {"OtherPei", "other.efi", rom_test::RelocatableImage(), ParseGuidText("01234567-89AB-CDEF-0123-456789ABCDEF")});
  const Rom rom = BuildRom(input);
  const std::vector<FileView> files = rom_test::ReadFiles(rom.bytes);
  // Looks the module up by its name section, so the test does not depend on where the third module
  // lies.
  const auto other = std::find_if(files.begin(), files.end(),
                                  [&](const FileView& f) { return rom_test::UiName(rom.bytes, f) == "OtherPei"; });
  // Has to stop the test when nothing is found, as the iterator is dereferenced next.
  ASSERT_NE(other, files.end());
  EXPECT_EQ(rom_test::GuidText(other->name), "01234567-89AB-CDEF-0123-456789ABCDEF");
}

// Braces and lower-case digits are accepted on input, and GuidText gives upper case without
// braces, so text read and written again may differ in form. A group of the wrong length, another
// separator, a digit beyond F and an unclosed brace are refused.
TEST(GuidText, ReadsTheRegistryFormBack) {
  struct Row {
    const char* text;
    const char* parsed;  // null: refused
  };
  for (const Row& row :
       {Row{"8ACA3C95-5B51-4433-BDF3-B91A20EA945F", "8ACA3C95-5B51-4433-BDF3-B91A20EA945F"},
        Row{"{8aca3c95-5b51-4433-bdf3-b91a20ea945f}", "8ACA3C95-5B51-4433-BDF3-B91A20EA945F"},
        Row{"8ACA3C95-5B51-4433-BDF3-B91A20EA945", nullptr}, Row{"8ACA3C95-5B51-4433-BDF3-B91A20EA945FF", nullptr},
        Row{"8ACA3C95+5B51-4433-BDF3-B91A20EA945F", nullptr}, Row{"8ACA3C95-5B51-4433-BDF3-B91A20EA945G", nullptr},
        Row{"{8ACA3C95-5B51-4433-BDF3-B91A20EA945F", nullptr}, Row{"", nullptr}}) {
    SCOPED_TRACE(row.text);
    const std::optional<Guid> guid = ParseGuidText(row.text);
    if (row.parsed == nullptr) {
      EXPECT_FALSE(guid.has_value());
    } else {
      // Stops the test before *guid is read from an empty optional.
      ASSERT_TRUE(guid.has_value());
      EXPECT_EQ(GuidText(*guid), row.parsed);
    }
  }
  // Data1 to Data3 are stored little-endian.
  EXPECT_EQ(ParseGuidText("8ACA3C95-5B51-4433-BDF3-B91A20EA945F")->bytes,
            (std::array<std::uint8_t, 16>{0x95, 0x3C, 0xCA, 0x8A, 0x51, 0x5B, 0x33, 0x44, 0xBD, 0xF3, 0xB9, 0x1A, 0x20,
                                          0xEA, 0x94, 0x5F}));
}

struct BadInput {
  const char* shows;
  void (*change)(RomInput&);
  const char* message;
  friend void PrintTo(const BadInput& c, std::ostream* os) { *os << c.shows; }
};

class RefusedInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(RefusedInput, IsAClearError) {
  RomInput input = TwoModules();
  // The input is good until this call, so the refusal comes from this row's change alone.
  GetParam().change(input);
  try {
    BuildRom(input);
    // Reached only when BuildRom accepts the input. An exception of another type is not caught
    // here, and GoogleTest reports it as a failure too.
    FAIL() << "built a ROM";
  } catch (const RomBuildError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    RomBuilder, RefusedInput,
    ::testing::Values(
        BadInput{"size zero", [](RomInput& in) { in.size = 0; }, "expected a non-zero multiple of 64 KiB"},
        BadInput{"size not a multiple of 64 KiB", [](RomInput& in) { in.size = 100000; }, "multiple of 64 KiB"},
        BadInput{"size above 16 MiB", [](RomInput& in) { in.size = 32ull << 20; }, "at most 16 MiB"},
        BadInput{"harness not a multiple of 4", [](RomInput& in) { in.harness.resize(6); }, "multiple of 4"},
        BadInput{"empty harness", [](RomInput& in) { in.harness.clear(); }, "non-empty"},
        BadInput{"not a PE32 image", [](RomInput& in) { in.peims[0].image.assign(512, 0x41); },
                 "router.efi: not a PE32 image"},
        BadInput{"no base relocations",
                 [](RomInput& in) {
                   pe_test::TestImage spec;
                   spec.directories[5] = {};
                   in.peims[1].image = rom_test::RelocatableImage(spec);
                 },
                 "dkel.efi: cannot execute in place (relocations)"},
        BadInput{"file layout differs from memory layout",
                 [](RomInput& in) {
                   pe_test::TestImage spec;
                   spec.file_alignment = 16;
                   in.peims[0].image = rom_test::RelocatableImage(spec);
                 },
                 "cannot execute in place (layout)"},
        BadInput{"a relocation type IA-32 images do not use",
                 [](RomInput& in) { pe_test::Put16(in.peims[0].image, rom_test::kRelocBlock + 8, 0xA010); },
                 "base relocation of type 10 at RVA 0x210 is not supported"},
        BadInput{"a relocation block that does not fit",
                 [](RomInput& in) { pe_test::Put32(in.peims[0].image, rom_test::kRelocBlock + 4, 4); },
                 "has size 4, which does not fit"},
        BadInput{"modules and harness larger than the ROM",
                 [](RomInput& in) {
                   in.size = 64 * 1024;
                   in.harness = rom_test::TestHarness(63 * 1024);
                 },
                 "does not fit"},
        BadInput{"a harness filling the ROM is named, not a module",
                 [](RomInput& in) {
                   in.size = 64 * 1024;
                   in.harness = rom_test::TestHarness(64 * 1024);
                 },
                 "harness.bin (the harness) does not fit: the files need"},
        BadInput{"a harness that is an ELF file",
                 [](RomInput& in) {
                   const std::uint8_t elf[] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
                   std::copy(std::begin(elf), std::end(elf), in.harness.begin());
                 },
                 "harness.bin: not a boot harness: it is an ELF file"},
        BadInput{"a harness that is a PE image",
                 [](RomInput& in) { in.harness = rom_test::RelocatableImage(); },
                 "harness.bin: not a boot harness: it is a PE image"},
        BadInput{"a harness shorter than the reset vector",
                 [](RomInput& in) { in.harness.assign(12, 0x90); },
                 "harness.bin: not a boot harness: it is 12 bytes, fewer than the 16"},
        BadInput{"a harness whose reset vector is no jump",
                 [](RomInput& in) { in.harness[in.harness.size() - 16] = 0x90; },
                 "harness.bin: not a boot harness: its last 16 bytes, the reset vector, do not start with a jump"},
        BadInput{"a harness whose reset vector jumps below it",
                 [](RomInput& in) {
                   // A near jump to offset 0 of the reset segment: 64 KiB below 4 GiB, below a 4 KiB harness.
                   const std::size_t vector = in.harness.size() - 16;
                   in.harness[vector + 1] = 0x0D;
                   in.harness[vector + 2] = 0x00;
                 },
                 "harness.bin: not a boot harness: the jump at its reset vector lands below the harness"},
        BadInput{"a harness whose far jump leaves the legacy alias",
                 [](RomInput& in) {
                   const std::size_t vector = in.harness.size() - 16;
                   const std::uint8_t far[] = {0xEA, 0x00, 0x00, 0x00, 0x10};  // 1000:0000
                   std::copy(std::begin(far), std::end(far), in.harness.begin() + static_cast<std::ptrdiff_t>(vector));
                 },
                 "the far jump at its reset vector leaves the ROM's alias below 1 MiB"},
        BadInput{"a volume address off the 64 KiB granule",
                 [](RomInput& in) { in.volume_address = 0xFFF81000; },
                 "volume address 4294447104: expected a multiple of 64 KiB"},
        BadInput{"a volume that would pass 4 GiB",
                 [](RomInput& in) { in.volume_address = 0xFFFF0000; },
                 "end at or below 4 GiB"},
        BadInput{"headers that overlap the first section",
                 [](RomInput& in) {
                   pe_test::TestImage spec;
                   spec.size_of_headers = 0x220;
                   in.peims[0].image = rom_test::RelocatableImage(spec);
                 },
                 "router.efi: cannot execute in place (layout): section .text at RVA 0x200 overlaps the headers"},
        BadInput{"a data directory a TE header cannot carry",
                 [](RomInput& in) {
                   pe_test::TestImage spec;
                   spec.directories[2] = {0x220, 0x10};
                   in.peims[1].image = rom_test::RelocatableImage(spec);
                 },
                 "dkel.efi: cannot be stored as a TE image: its resource directory (index 2, RVA 0x220) is not empty"},
        BadInput{"a runtime driver, which the image checker refuses",
                 [](RomInput& in) {
                   pe_test::TestImage spec;
                   spec.subsystem = 10;
                   in.peims[1].image = rom_test::RelocatableImage(spec);
                 },
                 "dkel.efi: cannot execute in place (subsystem)"},
        BadInput{"a module with no published file name and none given",
                 [](RomInput& in) { in.peims[0].name = "OtherPei"; },
                 "router.efi: module \"OtherPei\" has no published file name"},
        BadInput{"two modules with one file name",
                 [](RomInput& in) { in.peims[0].file_name = PublishedFileName("DKelInitPei"); },
                 "dkel.efi: the file name {8ACA3C95-5B51-4433-BDF3-B91A20EA945F} of module \"DKelInitPei\" is "
                 "already taken"},
        BadInput{"a module named as the volume top file",
                 [](RomInput& in) { in.peims[0].file_name = ParseGuidText("1BA0062E-C779-4582-8566-336AE8F78F09"); },
                 "is already taken"},
        BadInput{"two modules of one name", [](RomInput& in) { in.peims[1].name = "RscRouterPei"; },
                 "a second module named \"RscRouterPei\""},
        BadInput{"a name with a space", [](RomInput& in) { in.peims[0].name = "Rsc Router"; }, "printable ASCII"}),
    param_names::PrintedName());

}  // namespace
}  // namespace rom_builder
