// Dispatch of reported status codes to the registered callbacks: order,
// arguments, results, and changes to the registry while a dispatch runs.
#include "tests/common/param_names.h"
#include "tests/status_router/router_fixture.h"

namespace router {
namespace {

using sim::Service;

using DispatchTest = EnteredRouterTest;

TEST_F(DispatchTest, CallsEveryCallbackInRegistryOrderWithItsArguments) {
  // A zero slot below Count is a freed place: the walk steps over it and goes on to slot 2.
  Fill(First(), 3, {Cb(0), 0, Cb(1)});
  AddRegistry(2, {Cb(2), Cb(3)});
  AddRegistry(0, {Cb(0)});  // left in a slot no Count covers
  const EFI_GUID caller = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  const EFI_STATUS_CODE_DATA other = {20, 0, {0xAABBCCDD, 1, 2, {3}}};

  EXPECT_EQ(StatusCode()->ReportStatusCode(p.core.Services(), 0x80000002, 0x00011008, 7, &caller, &other),
            EFI_SUCCESS);

  ASSERT_EQ(CalledIds(), (std::vector<int>{0, 1, 2, 3}));
  // caller and other are compared by address, so the router has to hand on the very pointers it
  // was given, not copies.
  for (const Call& c : Recorder::calls) {
    EXPECT_EQ(c.services, p.core.Services());
    EXPECT_EQ(c.type, 0x80000002u);
    EXPECT_EQ(c.value, 0x00011008u);
    EXPECT_EQ(c.instance, 7u);
    EXPECT_EQ(c.callerId, &caller);
    EXPECT_EQ(c.data, &other) << "another type goes through untouched";
  }
}

TEST_F(DispatchTest, CallbackErrorsAreIgnored) {
  Fill(First(), 3, {Cb(0), Cb(1), Cb(2)});
  // Every callback now returns an error. Stopping at the first would record only {0}, and passing
  // the error on would change what Report returns.
  Recorder::result = EFI_DEVICE_ERROR;
  EXPECT_EQ(Report(nullptr), EFI_SUCCESS);
  EXPECT_EQ(CalledIds(), (std::vector<int>{0, 1, 2}));
}

TEST_F(DispatchTest, DataOtherThanVarArgIsPassedAsItCame) {
  Fill(First(), 2, {Cb(0), Cb(1)});
  // A standard debug record is not looked into: its Size here is nonsense.
  // (Whole 280 bytes, as the recording callback copies that much of a debug record.)
  union {
    EFI_STATUS_CODE_DATA header;
    uint8_t bytes[280];
  } standard{};
  standard.header = {20, 0xFFFF, kDebugType};
  const EFI_STATUS_CODE_DATA* const cases[] = {nullptr, &standard.header};
  for (const EFI_STATUS_CODE_DATA* data : cases) {
    Recorder::calls.clear();
    EXPECT_EQ(Report(data), EFI_SUCCESS);
    ASSERT_EQ(Recorder::calls.size(), 2u);
    for (const Call& c : Recorder::calls) EXPECT_EQ(c.data, data);
  }
}

TEST_F(DispatchTest, EveryCallbackSeesTheSameConvertedRecord) {
  Fill(First(), 2, {Cb(0), Cb(1)});
  const uint32_t args[] = {0x11, 0x22};
  const VarArg record{.format = "hello %d %x", .argList = args};
  EXPECT_EQ(Report(&record), EFI_SUCCESS);
  ASSERT_EQ(Recorder::calls.size(), 2u);
  EXPECT_EQ(Recorder::calls[0].data, Recorder::calls[1].data);
  EXPECT_NE(static_cast<const void*>(Recorder::calls[0].data), &record);
  EXPECT_FALSE(p.core.InHobArea(Recorder::calls[0].data, 280)) << "no HOB or pool taken";
  EXPECT_TRUE(p.core.log().Of(Service::AllocatePool).empty());
  // The fixture has already run the entry, whose CreateHob is still in the log, so 1 here means
  // that the report added none.
  EXPECT_EQ(p.core.log().Count(Service::CreateHob), 1u) << "only the entry's";
  EXPECT_EQ(Recorder::calls[0].record, Recorder::calls[1].record);
}

TEST_F(DispatchTest, FailedConversionCallsNoCallback) {
  Fill(First(), 1, {Cb(0)});
  const VarArg noFormat{.format = nullptr, .argList = nullptr};
  EXPECT_EQ(Report(&noFormat), EFI_INVALID_PARAMETER);
  // 32 words are more than the 25 that the format asks for. In the converted record the arguments
  // start at byte 24 and the format at byte 120, which leaves (120 - 24) / 4 = 24 words; the 25th
  // has no place.
  const uint32_t args[32] = {};
  std::string format;
  for (int i = 0; i < 25; ++i) format += "%d";
  const VarArg overflow{.format = format.c_str(), .argList = args};
  EXPECT_EQ(Report(&overflow), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Recorder::calls.empty());
}

// Without a registry (or without a HOB list) codes are still converted and
// checked, and nothing is called.
struct NoRegistry {
  const char* name;
  bool entryCreateHobFails;
  bool hobListFails;
  bool listLeft = false;  // the failing GetHobList still leaves the list
  friend void PrintTo(const NoRegistry& c, std::ostream* os) { *os << c.name; }
};

class NoRegistryTest : public RouterTest, public ::testing::WithParamInterface<NoRegistry> {};

TEST_P(NoRegistryTest, ConvertsAndReturnsButCallsNothing) {
  if (GetParam().entryCreateHobFails) p.core.faults().Fail(Service::CreateHob, 1, EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  // Where the entry did make a registry, it gets a callback that would be called if the list were
  // used. The empty recorder at the end then shows that the failed GetHobList was respected.
  if (!Registries().empty()) Fill(Registries()[0], 1, {Cb(0)});
  if (GetParam().hobListFails && GetParam().listLeft) {
    // The call returns an error yet writes a usable list address, so a router that tests only the
    // pointer would reach callback 0.
    p.core.faults().FailWriting(Service::GetHobList, 1, EFI_DEVICE_ERROR, Address(p.core.HobListStart()), true);
  } else if (GetParam().hobListFails) {
    p.core.faults().FailAll(Service::GetHobList, EFI_DEVICE_ERROR);
  }

  const uint32_t args[32] = {};
  std::string format;
  for (int i = 0; i < 24; ++i) format += "%d";
  const VarArg fits{.format = format.c_str(), .argList = args};
  EXPECT_EQ(Report(&fits), EFI_SUCCESS);
  // Appending can move the string's storage, so fits.format must not be used from here on;
  // overflow takes a new c_str(). The limit of 24 arguments holds with no registry too.
  format += "%d";
  const VarArg overflow{.format = format.c_str(), .argList = args};
  EXPECT_EQ(Report(&overflow), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Report(nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Recorder::calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, NoRegistryTest,
                         ::testing::Values(NoRegistry{"no_registry_hob", true, false},
                                           NoRegistry{"no_hob_list", false, true},
                                           NoRegistry{"failed_hob_list_leaving_the_list", false, true, true}),
                         param_names::PrintedName());

TEST_F(DispatchTest, CallbackAddedLaterInTheWalkIsCalledAtOnce) {
  Fill(First(), 1, {Cb(0)});
  // Register(1) fills slot 1 and raises Count from 1 to 2 while the walk stands at slot 0, so
  // Count has to be read again after each callback. The id test keeps callback 1 from registering
  // itself a second time.
  Recorder::during = [this](int id) {
    if (id == 0) {
      EXPECT_EQ(Register(1), EFI_SUCCESS);
    }
  };
  EXPECT_EQ(Report(nullptr), EFI_SUCCESS);
  EXPECT_EQ(CalledIds(), (std::vector<int>{0, 1}));
}

TEST_F(DispatchTest, CallbackAddedInANewHobIsCalledAtOnce) {
  std::vector<uint32_t> slots;
  for (uint32_t i = 0; i < kSlots; ++i) slots.push_back(Cb(static_cast<int>(i)));
  Fill(First(), kSlots, slots);
  // Callback 63 sits in the last slot, so Register finds no room and appends a HOB. The walk must
  // look for the next HOB after this callback returns: 64 + 1 = 65 calls.
  Recorder::during = [this](int id) {
    if (id == 63) {
      EXPECT_EQ(Register(100), EFI_SUCCESS);
    }
  };
  EXPECT_EQ(Report(nullptr), EFI_SUCCESS);
  EXPECT_EQ(Recorder::calls.size(), 65u);
  EXPECT_EQ(Recorder::calls.back().id, 100);
  EXPECT_EQ(Registries().size(), 2u);
}

TEST_F(DispatchTest, CallbackAddedAtAnEarlierPositionWaitsForTheNextCode) {
  // First HOB full with slot 3 free; the second HOB's callback registers
  // another, which lands in that free slot behind the walk.
  std::vector<uint32_t> slots;
  for (uint32_t i = 0; i < kSlots; ++i) slots.push_back(Cb(static_cast<int>(i)));
  slots[3] = 0;
  Fill(First(), kSlots, slots);
  AddRegistry(1, {Cb(100)});
  Recorder::during = [this](int id) {
    if (id == 100) {
      EXPECT_EQ(Register(101), EFI_SUCCESS);
    }
  };
  EXPECT_EQ(Report(nullptr), EFI_SUCCESS);
  EXPECT_EQ(Recorder::calls.size(), 64u);
  EXPECT_EQ(Slot(First(), 3), Cb(101));

  Recorder::calls.clear();
  // With the hook still set, callback 100 would register 101 again and get EFI_ALREADY_STARTED.
  Recorder::during = nullptr;
  EXPECT_EQ(Report(nullptr), EFI_SUCCESS);
  ASSERT_EQ(Recorder::calls.size(), 65u);
  EXPECT_EQ(Recorder::calls[3].id, 101);
}

TEST_F(DispatchTest, CallbackRemovedBeforeItsTurnIsNotCalled) {
  Fill(First(), 3, {Cb(0), Cb(1), Cb(2)});
  // Unregister zeroes slot 1 before the walk gets there, so a slot has to be read just before its
  // call and not from a copy made at the start.
  Recorder::during = [this](int id) {
    if (id == 0) {
      EXPECT_EQ(Unregister(1), EFI_SUCCESS);
    }
    if (id == 2) {
      EXPECT_EQ(Unregister(2), EFI_SUCCESS);
    }  // itself, during its own call
  };
  EXPECT_EQ(Report(nullptr), EFI_SUCCESS);
  EXPECT_EQ(CalledIds(), (std::vector<int>{0, 2}));
  Recorder::calls.clear();
  Recorder::during = nullptr;
  EXPECT_EQ(Report(nullptr), EFI_SUCCESS);
  EXPECT_EQ(CalledIds(), (std::vector<int>{0}));
}

TEST_F(DispatchTest, NestedReportConvertsIntoItsOwnBuffer) {
  Fill(First(), 2, {Cb(0), Cb(1)});
  const uint32_t outerArgs[] = {0xAAAA0001};
  const uint32_t innerArgs[] = {0xBBBB0002, 0xBBBB0003};
  const VarArg outer{.format = "outer %x", .argList = outerArgs};
  const VarArg inner{.format = "inner %x %x", .argList = innerArgs};
  std::vector<uint8_t> outerAfterInner;
  bool nested = false;
  Recorder::during = [&](int id) {
    // The inner report calls callback 0 as well; without the flag it would report again without
    // end.
    if (id != 0 || nested) return;
    nested = true;
    // Taken before the inner report, which appends to calls and so changes what back() names. The
    // buffer belongs to the outer dispatch still running, so its bytes are copied out before this
    // callback returns.
    const auto* outerData = reinterpret_cast<const uint8_t*>(Recorder::calls.back().data);
    EXPECT_EQ(Report(&inner), EFI_SUCCESS);
    outerAfterInner.assign(outerData, outerData + 280);
  };
  EXPECT_EQ(Report(&outer), EFI_SUCCESS);

  // Outer to callback 0, the inner code to both, then outer to callback 1.
  ASSERT_EQ(CalledIds(), (std::vector<int>{0, 0, 1, 1}));
  const auto& calls = Recorder::calls;
  EXPECT_EQ(calls[0].data, calls[3].data);
  EXPECT_EQ(calls[1].data, calls[2].data);
  // Both buffers are live at the same time, so one shared static buffer would show up here as
  // equal addresses.
  EXPECT_NE(calls[0].data, calls[1].data);
  EXPECT_STREQ(reinterpret_cast<const char*>(calls[1].record.data() + 120), "inner %x %x");
  EXPECT_EQ(Word(calls[1].record.data() + 28), 0xBBBB0003u);
  // The outer record came through the inner dispatch unharmed.
  ASSERT_EQ(outerAfterInner.size(), 280u);
  EXPECT_EQ(Word(outerAfterInner.data() + 24), 0xAAAA0001u);
  EXPECT_STREQ(reinterpret_cast<const char*>(outerAfterInner.data() + 120), "outer %x");
  EXPECT_EQ(calls[3].record, calls[0].record);
}

}  // namespace
}  // namespace router
