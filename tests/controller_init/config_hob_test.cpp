// The configuration HOB published at end of PEI.
#include "tests/controller_init/spine_fixture.h"

namespace spine {
namespace {

using sim::Service;

// HOB bytes that carry a copy of the record (offset 24 + record offset).
bool HobByteIsCopied(int hobOffset) {
  // The first 24 bytes are the HOB header (8) and the GUID (16), so record byte 0 is at HOB byte
  // 24.
  const int r = hobOffset - 24;
  if (r < 0) return false;
  // Offsets inside one 44-byte controller entry; bytes 8-10, 20-22 and 28-43 are not copied. HOB
  // byte 67 is record byte 43 and entry byte 31, so it falls in a gap. A change to the record
  // layout must be repeated in these ranges.
  auto inEntry = [](int e) { return (e >= 0 && e <= 7) || (e >= 11 && e <= 19) || (e >= 23 && e <= 27); };
  if (r <= 7) return true;
  if (r >= 12 && r < 56) return inEntry(r - 12);
  if (r >= 56 && r < 100) return inEntry(r - 56);
  return false;
}

class ConfigHobTest : public SpineTest {
 protected:
  // Gives each of the 100 bytes its own value, 0x80 to 0xE3, so a byte copied to the wrong place
  // is noticed. TogglePad is set apart because the HOB must not carry it. The tests run Enter()
  // before this.
  void FillRecord() {
    auto* bytes = reinterpret_cast<uint8_t*>(Record());
    for (int i = 0; i < 100; ++i) bytes[i] = static_cast<uint8_t>(0x80 + i);
    Record()->Controller[0].TogglePad = 0x01020304;
  }
  // Returns the first matching HOB, or nullptr when none was published, so tests can check for
  // absence without indexing an empty list.
  const uint8_t* Hob() {
    const auto hobs = p.core.GuidHobs(kDKelConfigHobGuid);
    return hobs.empty() ? nullptr : hobs.front();
  }
};

TEST_F(ConfigHobTest, CarriesEveryCopiedFieldAndLeavesTheRestAsCreated) {
  p.core.SetBootMode(BOOT_ON_S4_RESUME);
  Enter();
  FillRecord();
  p.core.log().Clear();
  EndOfPei();
  const auto creates = p.core.log().Of(Service::CreateHob);
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].args[0], 4u);
  // 124 is the 24 bytes of header and GUID plus the 100-byte record; type 4 is the GUID extension
  // HOB.
  EXPECT_EQ(creates[0].args[1], 124u);
  const uint8_t* hob = Hob();
  ASSERT_NE(hob, nullptr);
  const auto* record = reinterpret_cast<const uint8_t*>(Record());
  // The simulator fills a new HOB with this pattern, which makes bytes the publisher skipped
  // recognisable.
  const uint8_t fill = p.core.config().fillPattern;
  for (int offset = 24; offset < 124; ++offset) {
    if (HobByteIsCopied(offset)) {
      EXPECT_EQ(hob[offset], record[offset - 24]) << "HOB byte " << offset;
    } else {
      EXPECT_EQ(hob[offset], fill) << "HOB byte " << offset << " must not be written";
    }
  }
  // TogglePad of controller 0 would sit at HOB bytes 67-70.
  for (int offset = 67; offset <= 70; ++offset) EXPECT_EQ(hob[offset], fill);
}

TEST_F(ConfigHobTest, NoHobOnS3Resume) {
  p.core.SetBootMode(BOOT_ON_S3_RESUME);
  Enter();
  p.core.log().Clear();
  EndOfPei();
  EXPECT_EQ(p.core.log().Count(Service::CreateHob), 0u);
  EXPECT_EQ(Hob(), nullptr);
  EXPECT_EQ(RecordLookups(), 1u) << "the publisher reads no record; only the gate looks";
}

TEST_F(ConfigHobTest, BuiltOnEveryOtherBootModeAndWhenTheBootModeQueryFails) {
  for (EFI_BOOT_MODE mode : {BOOT_WITH_FULL_CONFIGURATION, BOOT_ASSUMING_NO_CONFIGURATION_CHANGES, BOOT_ON_S4_RESUME}) {
    sim::Platform board;
    board.core.SetBootMode(mode);
    board.core.RunPeim(DKelInitPeiEntry);
    int ppi = 0;
    // Installing the end-of-PEI PPI sets off the publisher, so the PEIM entry has to run first.
    board.core.InstallOwnedPpi(kEndOfPeiPhasePpiGuid, &ppi);
    EXPECT_EQ(board.core.GuidHobs(kDKelConfigHobGuid).size(), 1u) << "mode " << mode;
  }
  p.core.SetBootMode(BOOT_ON_S3_RESUME);
  Enter();
  p.core.faults().Fail(Service::GetBootMode, 1, EFI_DEVICE_ERROR);
  EndOfPei();
  EXPECT_NE(Hob(), nullptr) << "a failed query leaves the boot mode at its starting value, not S3";
}

// The query's status is not examined: a failing query that leaves S3 resume
// in the boot mode means no HOB, whatever the boot really is; any other
// value it leaves means a HOB, also on a real S3 resume.
TEST_F(ConfigHobTest, FailedBootModeQueryGoesOnWithWhatTheServiceLeft) {
  // bootMode is the real mode of the board; left is what the failing query stores in the caller's
  // variable. The expected result follows left, not bootMode.
  struct Case {
    const char* name;
    EFI_BOOT_MODE bootMode;
    uint32_t left;
    bool hob;
  };
  for (const Case& c : {Case{"s3_left_on_a_normal_boot", BOOT_WITH_FULL_CONFIGURATION, BOOT_ON_S3_RESUME, false},
                        Case{"s4_left_on_an_s3_resume", BOOT_ON_S3_RESUME, BOOT_ON_S4_RESUME, true},
                        Case{"fill_left_on_an_s3_resume", BOOT_ON_S3_RESUME, sim::CoreConfig{}.FillWord(), true}}) {
    SCOPED_TRACE(c.name);
    sim::Platform board;
    board.core.SetBootMode(c.bootMode);
    board.core.RunPeim(DKelInitPeiEntry);
    board.core.faults().FailWriting(Service::GetBootMode, 1, EFI_DEVICE_ERROR, c.left);
    int ppi = 0;
    board.core.InstallOwnedPpi(kEndOfPeiPhasePpiGuid, &ppi);
    EXPECT_EQ(board.core.GuidHobs(kDKelConfigHobGuid).size(), c.hob ? 1u : 0u);
  }
}

// A failed CreateHob that leaves a pointer: nothing is written through it.
TEST_F(ConfigHobTest, FailedCreateHobLeavingAPointerWritesNothingThroughIt) {
  Enter();
  FillRecord();
  // The buffer is larger than the 124 bytes requested, so a stray copy would land inside it and
  // show. Testing the returned pointer instead of the status would let that happen.
  auto* decoy = static_cast<uint8_t*>(p.machine.ram().Allocate(128, 8));
  std::memset(decoy, 0x5C, 128);
  p.core.faults().FailWriting(Service::CreateHob, 1, EFI_OUT_OF_RESOURCES,
                              Address(decoy));
  EndOfPei();
  EXPECT_EQ(Hob(), nullptr);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(decoy[i], 0x5C) << "byte " << i;
}

TEST_F(ConfigHobTest, CreateHobFailureWritesNothing) {
  Enter();
  FillRecord();
  p.core.faults().Fail(Service::CreateHob, 1, EFI_OUT_OF_RESOURCES);
  // The total is compared as well as the lookup by GUID, so a HOB published under another GUID
  // would also be caught.
  const auto hobsBefore = p.core.Hobs().size();
  EndOfPei();
  EXPECT_EQ(p.core.Hobs().size(), hobsBefore);
  EXPECT_EQ(Hob(), nullptr);
}

TEST_F(ConfigHobTest, LaterRecordWritesDoNotReachTheHob) {
  Enter();
  FillRecord();
  EndOfPei();
  const uint8_t copied = Hob()[24];
  // Adding 1 makes the new value differ from the copied byte, with the cast wrapping 0xFF to 0.
  // The HOB is a snapshot taken at end of PEI, so later changes to the record are not passed on.
  Record()->BootOnMode = static_cast<uint8_t>(copied + 1);
  EXPECT_EQ(Hob()[24], copied);
}

}  // namespace
}  // namespace spine
