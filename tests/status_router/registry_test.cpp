// Register and Unregister, called through the located handler PPI, against
// registry HOBs laid out at their offsets.
#include "tests/status_router/router_fixture.h"

namespace router {
namespace {

using sim::Service;

using RegistryTest = EnteredRouterTest;

// A registry made only of HOBs the test lays out: the entry's CreateHob fails.
class LaidOutRegistryTest : public RouterTest {
 protected:
  // The fault hits the first CreateHob alone, and the entry still returns success without a
  // registry, so a later create made by Register goes through. Clearing the log leaves only the
  // calls a test causes itself.
  void SetUp() override {
    p.core.faults().Fail(Service::CreateHob, 1, EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(Enter(), EFI_SUCCESS);
    ASSERT_TRUE(Registries().empty());
    p.core.log().Clear();
  }
};

TEST_F(RegistryTest, FreshRegistryTakesSlotZero) {
  EXPECT_EQ(Register(1), EFI_SUCCESS);
  EXPECT_EQ(Slot(First(), 0), Cb(1));
  EXPECT_EQ(Count(First()), 1u);
  // Slot 1 still holds the fill bytes 0xA5, neither zeroed nor a callback, so Count is the only
  // thing that tells a reader where valid slots end.
  EXPECT_EQ(Slot(First(), 1), kFillWord) << "slots above Count stay as delivered";
}

TEST_F(RegistryTest, NullCallbackIsRefusedWithNothingRead) {
  const auto before = Bytes(First());
  // Drops what the entry logged. The empty log at the end then shows that a null callback is
  // refused before the HOB list is even asked for.
  p.core.log().Clear();
  EXPECT_EQ(RegisterCallback(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UnregisterCallback(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bytes(First()), before);
  EXPECT_TRUE(p.core.log().All().empty()) << p.core.log().Dump();
}

TEST_F(RegistryTest, FreeSlotsAreNotReusedWhileTheHobCanGrow) {
  // Slot 1 is a hole below Count 3. The new callback goes to slot 3, the index Count gives, and
  // Count moves to 4; the hole stays zero.
  Fill(First(), 3, {Cb(0), 0, Cb(2)});
  EXPECT_EQ(Register(5), EFI_SUCCESS);
  EXPECT_EQ(Slot(First(), 3), Cb(5));
  EXPECT_EQ(Count(First()), 4u);
  EXPECT_EQ(Slot(First(), 1), 0u);
}

TEST_F(LaidOutRegistryTest, FullHobOffersItsLowestFreeSlotFirst) {
  // The free slots are named out of order to show that position decides: 10 is taken before 20.
  // Count stays 64 because it marks the slots ever used, not the live callbacks. The second HOB
  // has 59 slots above its Count, yet the earlier HOB in the list is served first.
  uint8_t* full = AddFullRegistry(0, {20, 10});
  uint8_t* second = AddRegistry(5, {Cb(100), Cb(101), Cb(102), Cb(103), Cb(104)});
  const auto secondBefore = Bytes(second);
  EXPECT_EQ(Register(150), EFI_SUCCESS);
  EXPECT_EQ(Slot(full, 10), Cb(150));
  EXPECT_EQ(Slot(full, 20), 0u);
  EXPECT_EQ(Count(full), 64u);
  EXPECT_EQ(Bytes(second), secondBefore);
}

TEST_F(LaidOutRegistryTest, DuplicateAnywhereRefusesBeforeAnyWrite) {
  uint8_t* first = AddRegistry(2, {Cb(0), Cb(1)});
  // The duplicate sits in the last used slot of the second HOB while the first has room at slot 2.
  // A Register that wrote as it searched would have changed the first HOB before meeting the copy.
  uint8_t* second = AddRegistry(3, {Cb(2), Cb(3), Cb(4)});
  const auto firstBefore = Bytes(first);
  const auto secondBefore = Bytes(second);
  EXPECT_EQ(Register(4), EFI_ALREADY_STARTED);
  EXPECT_EQ(Bytes(first), firstBefore);
  EXPECT_EQ(Bytes(second), secondBefore);
}

TEST_F(LaidOutRegistryTest, AllFullAddsAHobWithTheCallbackInSlotZero) {
  uint8_t* full = AddFullRegistry(0);
  const auto fullBefore = Bytes(full);
  EXPECT_EQ(Register(100), EFI_SUCCESS);

  const auto creates = p.core.log().Of(Service::CreateHob);
  ASSERT_EQ(creates.size(), 1u);
  // 284 bytes are 24 up to Count, 4 for Count and 64 slots of 4 bytes each.
  EXPECT_EQ(creates[0].args[1], kRegistryRequest);
  const auto registries = Registries();
  ASSERT_EQ(registries.size(), 2u);
  EXPECT_EQ(Bytes(full), fullBefore);
  EXPECT_EQ(Count(registries[1]), 1u);
  EXPECT_EQ(Slot(registries[1], 0), Cb(100));
  for (uint32_t i = 1; i < kSlots; ++i) EXPECT_EQ(Slot(registries[1], i), kFillWord) << "slot " << i;
}

TEST_F(LaidOutRegistryTest, NoRegistryHobAtAllCreatesOne) {
  EXPECT_EQ(Register(3), EFI_SUCCESS);
  const auto registries = Registries();
  ASSERT_EQ(registries.size(), 1u);
  EXPECT_EQ(Count(registries[0]), 1u);
  EXPECT_EQ(Slot(registries[0], 0), Cb(3));
}

TEST_F(LaidOutRegistryTest, NoPlaceAndNoHobSpaceIsOutOfResources) {
  uint8_t* full = AddFullRegistry(0);
  const auto before = Bytes(full);
  // Calls are numbered from the start of the platform; clearing the log in SetUp does not restart
  // that numbering.
  p.core.faults().Fail(Service::CreateHob, 2, EFI_OUT_OF_RESOURCES);  // the entry's was the first
  EXPECT_EQ(Register(100), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Registries().size(), 1u);
  EXPECT_EQ(Bytes(full), before);
}

TEST_F(RegistryTest, UnregisterFreesTheSlotAndKeepsCount) {
  std::vector<uint32_t> slots;
  for (int i = 0; i < 10; ++i) slots.push_back(Cb(i));
  Fill(First(), 10, slots);
  EXPECT_EQ(Unregister(5), EFI_SUCCESS);
  EXPECT_EQ(Slot(First(), 5), 0u);
  EXPECT_EQ(Count(First()), 10u);
  // The cleared slot no longer matches, so a second removal of the same callback finds nothing.
  EXPECT_EQ(Unregister(5), EFI_NOT_FOUND);

  EXPECT_EQ(Register(50), EFI_SUCCESS);
  EXPECT_EQ(Slot(First(), 10), Cb(50));
  EXPECT_EQ(Slot(First(), 5), 0u);
  EXPECT_EQ(Count(First()), 11u);
}

TEST_F(RegistryTest, SlotsAtOrAboveCountAreNeverLookedAt) {
  // Callback 9 lies in slot 5, above Count 2, so it is leftover data. Registering it writes slot 2
  // and raises Count to 3, which still leaves slot 5 out of reach.
  Fill(First(), 2, {Cb(0), Cb(1), 0, 0, 0, Cb(9)});
  EXPECT_EQ(Unregister(9), EFI_NOT_FOUND);
  EXPECT_EQ(Slot(First(), 5), Cb(9));
  EXPECT_EQ(Register(9), EFI_SUCCESS) << "not a duplicate";
  EXPECT_EQ(Slot(First(), 2), Cb(9));
  EXPECT_EQ(Count(First()), 3u);
}

TEST_F(LaidOutRegistryTest, OnlyFullSizedGuidHobsWithTheNameAreRegistries) {
  // Not GUID HOBs, or too short for the slots, though bytes 8 to 23 hold the name.
  uint8_t* wrongType = AddRegistry(1, {Cb(1)}, EFI_HOB_TYPE_MEMORY_ALLOCATION);
  uint8_t* unused = AddRegistry(1, {Cb(1)}, EFI_HOB_TYPE_UNUSED);
  // 40 bytes have room for Count and the first slot, which end at byte 32, but not for 64 slots.
  uint8_t* tooShort = AddRegistry(1, {Cb(1)}, EFI_HOB_TYPE_GUID_EXTENSION, 40);
  // A GUID HOB of the registry's size and layout under another name.
  uint8_t* otherName = AddRegistry(1, {Cb(1)});
  // Flips one bit in the last byte of the name, so a comparison that stops short of all 16 bytes
  // would still accept this HOB.
  otherName[8 + 15] ^= 0x01;
  // The short HOB is left out because Bytes copies 284 bytes and would run past its 40; its Count
  // is checked instead.
  const std::vector<std::vector<uint8_t>> before = {Bytes(wrongType), Bytes(unused), Bytes(otherName)};

  EXPECT_EQ(Unregister(1), EFI_NOT_FOUND);
  EXPECT_EQ(Report(nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Recorder::calls.empty());
  EXPECT_EQ(Register(1), EFI_SUCCESS) << "not a duplicate either";
  EXPECT_EQ(p.core.log().Count(Service::CreateHob), 1u) << "a real registry was made";
  EXPECT_EQ(Bytes(wrongType), before[0]);
  EXPECT_EQ(Bytes(unused), before[1]);
  EXPECT_EQ(Bytes(otherName), before[2]);
  EXPECT_EQ(Count(tooShort), 1u);
}

// Register refuses duplicates, so the two copies have to be laid out by hand. Each Unregister
// clears one, in list order, and the second call reaches the copy in the later HOB.
TEST_F(LaidOutRegistryTest, UnregisterClearsOnlyTheFirstOfTwoCopies) {
  uint8_t* first = AddRegistry(2, {Cb(0), Cb(1)});
  uint8_t* second = AddRegistry(2, {Cb(2), Cb(1)});
  EXPECT_EQ(Unregister(1), EFI_SUCCESS);
  EXPECT_EQ(Slot(first, 1), 0u);
  EXPECT_EQ(Slot(second, 1), Cb(1));
  EXPECT_EQ(Unregister(1), EFI_SUCCESS);
  EXPECT_EQ(Slot(second, 1), 0u);
}

TEST_F(LaidOutRegistryTest, DamagedCountNeverLeadsPastTheSlots) {
  // A count no Register writes; the HOB that follows holds fill-pattern
  // words that would crash a walk reading them as callbacks.
  std::vector<uint32_t> slots(kSlots, 0);
  slots[0] = Cb(0);
  uint8_t* damaged = AddRegistry(kFillWord, slots);
  p.core.AppendHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, 64);

  EXPECT_EQ(Register(1), EFI_SUCCESS);
  EXPECT_EQ(Slot(damaged, 1), Cb(1)) << "the HOB counts as full: its lowest free slot";
  EXPECT_EQ(Count(damaged), kFillWord);
  EXPECT_EQ(Report(nullptr), EFI_SUCCESS);
  // The walk stops at slot 63 whatever Count says and passes over the zero slots, which leaves
  // callbacks 0 and 1.
  EXPECT_EQ(CalledIds(), (std::vector<int>{0, 1}));
  EXPECT_EQ(Unregister(2), EFI_NOT_FOUND);
}

TEST_F(RegistryTest, WithoutHobListNothingIsAddedOrFound) {
  Fill(First(), 1, {Cb(0)});
  p.core.faults().FailAll(Service::GetHobList, EFI_DEVICE_ERROR);
  p.core.log().Clear();
  EXPECT_EQ(Register(1), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Unregister(0), EFI_NOT_FOUND);
  // Without a list Register gives up before creating a HOB, since it cannot tell whether the
  // callback is already registered.
  EXPECT_EQ(p.core.log().Count(Service::CreateHob), 0u);
  EXPECT_EQ(Count(First()), 1u);
  EXPECT_EQ(Slot(First(), 0), Cb(0));
}

// A failing GetHobList that still leaves the list: no list all the same.
TEST_F(RegistryTest, AFailingHobListThatLeavesTheListIsNoList) {
  // Callback 0 is registered, so a Register that read the list despite the error status would
  // answer EFI_ALREADY_STARTED for it, and Unregister would clear its slot.
  Fill(First(), 1, {Cb(0)});
  p.core.faults().FailWriting(Service::GetHobList, 1, EFI_DEVICE_ERROR, Address(p.core.HobListStart()), true);
  p.core.log().Clear();
  EXPECT_EQ(Register(1), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Register(0), EFI_OUT_OF_RESOURCES) << "no duplicate found either";
  EXPECT_EQ(Unregister(0), EFI_NOT_FOUND);
  EXPECT_EQ(Count(First()), 1u);
  EXPECT_EQ(Slot(First(), 0), Cb(0));
}

}  // namespace
}  // namespace router
