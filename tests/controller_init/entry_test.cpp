// The entry point and the end-of-PEI gate.
#include <optional>
#include <string>
#include <vector>

#include "tests/common/param_names.h"
#include "tests/controller_init/spine_fixture.h"

namespace spine {
namespace {

using sim::Service;

TEST_F(SpineTest, EntryPublishesTheZeroedRecordThenRegistersBothLists) {
  const EFI_STATUS status = Enter();
  const auto& calls = p.core.log().All();
  // An assertion that ends the test, because the lines below index the log up to entry 4.
  ASSERT_EQ(calls.size(), 5u) << p.core.log().Dump();
  EXPECT_EQ(calls[0].service, Service::AllocatePool);
  // The descriptor comes first: three 32-bit fields (Flags, Guid, Ppi) make 12 bytes. The 100
  // bytes of the second allocation are the record. The fault cases rely on this order when they
  // name allocation 1 or 2.
  EXPECT_EQ(calls[0].args[0], 12u);
  EXPECT_EQ(calls[1].service, Service::AllocatePool);
  EXPECT_EQ(calls[1].args[0], 100u);
  EXPECT_EQ(calls[2].service, Service::InstallPpi);
  EXPECT_EQ(calls[3].service, Service::NotifyPpi);
  EXPECT_EQ(calls[3].args[0], Address(DKelTriggerNotifyList));
  EXPECT_EQ(calls[4].service, Service::NotifyPpi);
  EXPECT_EQ(calls[4].args[0], Address(DKelEndOfPeiNotifyList));
  // The entry returns what the last NotifyPpi returned, not a status of its own.
  EXPECT_EQ(status, calls[4].result);

  // The log keeps arguments as integers, so the descriptor that was installed is reached by
  // casting the address back.
  const auto* descriptor = reinterpret_cast<const EFI_PEI_PPI_DESCRIPTOR*>(calls[2].args[0]);
  // 0x10 marks a PPI descriptor and 0x80000000 ends the list, which holds this one descriptor.
  EXPECT_EQ(descriptor->Flags, 0x80000010u);
  EXPECT_TRUE(sim::SameGuid(*descriptor->Guid, kDKelConfigPpiGuid));
  const auto* record = static_cast<const uint8_t*>(descriptor->Ppi);
  EXPECT_EQ(record, reinterpret_cast<const uint8_t*>(Record()));
  // The zeros matter beyond tidiness: Enabled is 0 for both controllers until something fills the
  // record, and that keeps the end-of-PEI gate shut.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(record[i], 0) << "record byte " << i;
}

TEST_F(SpineTest, NotificationListsAreAsRegistered) {
  EXPECT_EQ(DKelTriggerNotifyList[0].Flags, 0x80000020u);
  EXPECT_TRUE(sim::SameGuid(*DKelTriggerNotifyList[0].Guid, kTriggerPpiGuid));
  EXPECT_EQ(DKelTriggerNotifyList[0].Notify, &DKelOnTrigger);
  // 0x20 is a notify callback without the end-of-list bit, so the PEI Foundation reads on to entry
  // 1, where 0x80000000 ends the list. With the bit set here, the gate in DKelOnEndOfPei would not
  // be registered.
  EXPECT_EQ(DKelEndOfPeiNotifyList[0].Flags, 0x00000020u);
  EXPECT_EQ(DKelEndOfPeiNotifyList[0].Notify, &DKelPublishConfigHob);
  EXPECT_EQ(DKelEndOfPeiNotifyList[1].Flags, 0x80000020u);
  EXPECT_EQ(DKelEndOfPeiNotifyList[1].Notify, &DKelOnEndOfPei);
  // Spelled out instead of using kEndOfPeiPhasePpiGuid, so that a wrong value in the constant
  // cannot agree with itself.
  const EFI_GUID endOfPei = {0x605EA650, 0xC65C, 0x42E1, {0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6}};
  EXPECT_TRUE(sim::SameGuid(*DKelEndOfPeiNotifyList[0].Guid, endOfPei));
  EXPECT_TRUE(sim::SameGuid(*DKelEndOfPeiNotifyList[1].Guid, endOfPei));
}

struct EntryFault {
  const char* name;
  Service service;
  unsigned nth;
  EFI_STATUS status;
  std::vector<Service> calls;  // the services the entry calls, in order
  EFI_STATUS result;
  bool published;
  friend void PrintTo(const EntryFault& c, std::ostream* os) { *os << c.name; }
};

class EntryFaultTest : public SpineTest, public ::testing::WithParamInterface<EntryFault> {};

// A failure skips the remaining publishing steps but not the two registrations, and only the
// status of the second registration reaches the caller.
TEST_P(EntryFaultTest, NotificationsAreRegisteredWhateverFailedBefore) {
  const EntryFault& c = GetParam();
  p.core.faults().Fail(c.service, c.nth, c.status);
  EXPECT_EQ(Enter(), c.result);
  std::vector<Service> made;
  for (const auto& call : p.core.log().All()) made.push_back(call.service);
  EXPECT_EQ(made, c.calls) << p.core.log().Dump();
  EXPECT_EQ(Record() != nullptr, c.published);
}

constexpr auto A = Service::AllocatePool;
constexpr auto I = Service::InstallPpi;
constexpr auto N = Service::NotifyPpi;

INSTANTIATE_TEST_SUITE_P(
    Faults, EntryFaultTest,
    ::testing::Values(
        EntryFault{"descriptor_allocation_fails", A, 1, EFI_OUT_OF_RESOURCES, {A, N, N}, EFI_SUCCESS, false},
        EntryFault{"record_allocation_fails", A, 2, EFI_OUT_OF_RESOURCES, {A, A, N, N}, EFI_SUCCESS, false},
        EntryFault{"install_fails", I, 1, EFI_OUT_OF_RESOURCES, {A, A, I, N, N}, EFI_SUCCESS, false},
        EntryFault{"first_notify_fails", N, 1, EFI_OUT_OF_RESOURCES, {A, A, I, N, N}, EFI_SUCCESS, true},
        EntryFault{"second_notify_fails", N, 2, EFI_INVALID_PARAMETER, {A, A, I, N, N}, EFI_INVALID_PARAMETER,
                   true},
        EntryFault{"second_notify_warns", N, 2, 0x00000004, {A, A, I, N, N}, 0x00000004, true}),
    param_names::PrintedName());

struct GateCase {
  const char* name;
  uint8_t enabled0;
  uint8_t enabled1;
  bool dispatcherRuns;
  friend void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }
};

class GateTest : public SpineTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GateTest, DispatcherRunsOnceWhenAnEntryIsExactlyOne) {
  const GateCase& c = GetParam();
  Enter();
  // Written straight into the record after the entry, so the gate is tested without the Setup
  // mapping, which runs only on the trigger.
  Record()->Controller[0].Enabled = c.enabled0;
  Record()->Controller[1].Enabled = c.enabled1;
  // The lookups counted below must be those of end of PEI alone.
  p.core.log().Clear();
  EndOfPei();
  // The HOB publisher and the gate each look the record up once, and the
  // dispatcher once more when it runs; no task looks it up.
  EXPECT_EQ(RecordLookups(), c.dispatcherRuns ? 3u : 2u) << p.core.log().Dump();
}

INSTANTIATE_TEST_SUITE_P(Enabled, GateTest,
                         ::testing::Values(GateCase{"none", 0, 0, false}, GateCase{"two_is_not_enabled", 2, 0, false},
                                           GateCase{"first", 1, 0, true}, GateCase{"second", 0, 1, true},
                                           GateCase{"both_run_once", 1, 1, true},
                                           GateCase{"five_and_one", 5, 1, true}),
                         param_names::PrintedName());

TEST_F(SpineTest, WithoutTheRecordTheCallbacksDoNothingAndSucceed) {
  // The second allocation is the record, so the entry installs no PPI but still registers the
  // callbacks.
  p.core.faults().Fail(Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
  // All ones would enable both controllers if the mapping had a record to write to, so the absence
  // of device accesses says something.
  SetSetup(std::vector<uint8_t>(1682, 1));
  p.core.InstallVariablePpi();
  Enter();
  p.core.log().Clear();
  Trigger();
  EndOfPei();
  EXPECT_EQ(p.core.log().Count(Service::CreateHob), 0u) << "no HOB without a record";
  EXPECT_EQ(RecordLookups(), 3u) << "mapping, HOB publisher and gate each look once and stop";
  EXPECT_TRUE(p.machine.trace().DeviceAccesses().empty());
}

// A failing lookup of the record that leaves a pointer (here: to a decoy
// record with both controllers enabled) is a missing record: nothing is
// read or written through it. A failing boot-mode query in the dispatcher
// runs no task whatever it leaves.
TEST_F(SpineTest, FailedServicesThatLeaveAnOutputAreFailuresAllTheSame) {
  struct Case {
    const char* name;
    Service service;
    std::vector<unsigned> failing;  // the calls of the service that fail
    size_t hobs;
    // One query is made even when the gate stops before the dispatcher, so 1 means that the
    // dispatcher did not ask. The dispatcher's own query is the second; a count above 2 would mean
    // that a task ran.
    size_t bootModeQueries;  // the dispatcher's and the first task's show whether tasks ran
  };
  // Lookups: the mapping's of the variable PPI (1) and of the record (2),
  // the HOB publisher's (3), the gate's (4), the dispatcher's (5).
  for (const Case& c : {Case{"mapping_publisher_and_gate", Service::LocatePpi, {2, 3, 4}, 0, 1},
                        Case{"dispatcher", Service::LocatePpi, {5}, 1, 1},
                        Case{"dispatcher_boot_mode", Service::GetBootMode, {2}, 1, 2}}) {
    // For the lookups the nonzero value stands for the decoy's address and 0 for a null pointer.
    // For the boot-mode query both are valid modes, S4 resume and full configuration, so code that
    // ignored the status would run tasks either way.
    for (const uint32_t left : {static_cast<uint32_t>(BOOT_ON_S4_RESUME), 0u}) {
      SCOPED_TRACE(std::string(c.name) + " leaving " + std::to_string(left));
      // A new board for each pass, since the fault counters, the installed PPIs and the HOBs would
      // carry over from the last one.
      sim::Platform board;
      // Taken from the simulated RAM because Address keeps only 32 bits of a pointer; the code
      // under test must be able to reach the decoy through that value.
      auto* decoy = static_cast<uint8_t*>(board.machine.ram().Allocate(sizeof(DKelConfig), 8));
      std::memset(decoy, 1, sizeof(DKelConfig));
      // A pointer for the lookups, a boot mode for the query.
      const uint32_t value = c.service == Service::LocatePpi && left != 0 ? Address(decoy) : left;
      for (unsigned nth : c.failing) board.core.faults().FailWriting(c.service, nth, EFI_NOT_FOUND, value);
      board.core.SetVariable(sim::Variable{u"Setup", kSetupGuid, 7, std::vector<uint8_t>(1682, 1)});
      board.core.InstallVariablePpi();
      board.core.RunPeim(DKelInitPeiEntry);
      int ppi = 0;
      board.core.InstallOwnedPpi(kTriggerPpiGuid, &ppi);
      board.core.InstallOwnedPpi(kEndOfPeiPhasePpiGuid, &ppi);
      // A mapping that wrote through the pointer would change these bytes. The assertion stops at
      // the first difference.
      for (size_t i = 0; i < sizeof(DKelConfig); ++i) ASSERT_EQ(decoy[i], 1) << "decoy byte " << i;
      EXPECT_EQ(board.core.GuidHobs(kDKelConfigHobGuid).size(), c.hobs);
      EXPECT_EQ(board.core.log().Count(Service::GetBootMode), c.bootModeQueries) << board.core.log().Dump();
      EXPECT_TRUE(board.machine.trace().DeviceAccesses().empty());
    }
  }
}

TEST_F(SpineTest, WithoutTriggerTheZeroRecordRunsNoTaskButTheHobIsBuilt) {
  Enter();
  p.core.log().Clear();
  EndOfPei();
  // One lookup by the HOB publisher and one by the gate; a third would be the dispatcher's.
  EXPECT_EQ(RecordLookups(), 2u);
  EXPECT_EQ(p.core.log().Count(Service::CreateHob), 1u);
}

}  // namespace
}  // namespace spine
