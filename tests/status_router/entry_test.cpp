// The router's entry: the first registry HOB, the handler PPI, then the
// status-code PPI installed or put in place of an earlier provider's.
#include "status_router/registry.h"
#include "status_router/report_status_code.h"
#include "tests/common/param_names.h"
#include "tests/status_router/router_fixture.h"

namespace router {
namespace {

using sim::Service;

inline constexpr EFI_GUID kHandlerGuid = {
    0x0065D394, 0x9951, 0x4144, {0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51}};
inline constexpr EFI_GUID kStatusCodeGuid = {
    0x229832D3, 0x7A30, 0x4B36, {0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36}};

std::vector<Service> Services(const sim::CallLog& log) {
  std::vector<Service> made;
  for (const auto& call : log.All()) made.push_back(call.service);
  return made;
}

TEST_F(RouterTest, WithoutProviderCreatesRegistryThenInstallsBothPpis) {
  EXPECT_EQ(Enter(), EFI_SUCCESS);

  const auto& calls = p.core.log().All();
  ASSERT_EQ(Services(p.core.log()), (std::vector<Service>{Service::CreateHob, Service::InstallPpi,
                                                          Service::LocatePpi, Service::InstallPpi}))
      << p.core.log().Dump();
  EXPECT_EQ(calls[0].args[0], EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(calls[0].args[1], kRegistryRequest);
  EXPECT_EQ(calls[1].args[0], Address(RscHandlerPpiDescriptor));
  EXPECT_TRUE(sim::SameGuid(*reinterpret_cast<const EFI_GUID*>(calls[2].args[0]), kStatusCodeGuid));
  EXPECT_EQ(calls[2].args[1], 0u) << "instance 0";
  EXPECT_NE(calls[2].args[2], 0u) << "descriptor requested";
  EXPECT_NE(calls[2].args[3], 0u) << "interface requested";
  EXPECT_EQ(calls[2].result, EFI_NOT_FOUND);
  EXPECT_EQ(calls[3].args[0], Address(StatusCodePpiDescriptor));

  // The descriptors and interfaces the PPI database now points at.
  for (const EFI_PEI_PPI_DESCRIPTOR* d : {RscHandlerPpiDescriptor, StatusCodePpiDescriptor}) {
    EXPECT_EQ(d->Flags, 0x80000010u);
  }
  EXPECT_TRUE(sim::SameGuid(*RscHandlerPpiDescriptor->Guid, kHandlerGuid));
  EXPECT_TRUE(sim::SameGuid(*StatusCodePpiDescriptor->Guid, kStatusCodeGuid));
  ASSERT_EQ(Handler(), &RscHandlerPpi);
  EXPECT_EQ(Handler()->Register, &::Register);
  EXPECT_EQ(Handler()->Unregister, &::Unregister);
  ASSERT_EQ(StatusCode(), &StatusCodePpi);
  EXPECT_EQ(StatusCode()->ReportStatusCode, &::ReportStatusCode);

  // Count is 0 although CreateHob left the fill pattern; the slots keep it.
  const auto registries = Registries();
  ASSERT_EQ(registries.size(), 1u);
  const uint8_t* hob = registries[0];
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob)->HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob)->HobLength, 288u);
  EXPECT_EQ(Count(hob), 0u);
  for (uint32_t i = 0; i < kSlots; ++i) EXPECT_EQ(Slot(hob, i), kFillWord) << "slot " << i;

  EXPECT_TRUE(p.machine.trace().DeviceAccesses().empty());
}

TEST_F(RouterTest, EarlierProviderIsReplacedInPlace) {
  EFI_PEI_PROGRESS_CODE_PPI earlier{};
  ASSERT_EQ(p.core.InstallOwnedPpi(kStatusCodeGuid, &earlier), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR* earlierDescriptor = nullptr;
  void* unused = nullptr;
  ASSERT_EQ(p.core.LocatePpi(kStatusCodeGuid, 0, &earlierDescriptor, &unused), EFI_SUCCESS);

  EXPECT_EQ(Enter(), EFI_SUCCESS);

  const auto& calls = p.core.log().All();
  ASSERT_EQ(Services(p.core.log()), (std::vector<Service>{Service::CreateHob, Service::InstallPpi,
                                                          Service::LocatePpi, Service::ReInstallPpi}))
      << p.core.log().Dump();
  EXPECT_EQ(calls[1].args[0], Address(RscHandlerPpiDescriptor));
  EXPECT_EQ(calls[3].args[0], Address(earlierDescriptor));
  EXPECT_EQ(calls[3].args[1], Address(StatusCodePpiDescriptor));
  EXPECT_EQ(StatusCode(), &StatusCodePpi);
  EXPECT_EQ(p.core.FindPpi(kStatusCodeGuid, 1), nullptr) << "replaced, not added beside";
}

// What the faulted call leaves in its outputs.
enum class Left : uint8_t {
  Nothing,  // the outputs as they were
  Null,  // null in every output
  EarlierDescriptor,  // the earlier provider's descriptor (and nothing useful for a HOB)
  Decoy,  // a block of RAM that must stay as it is
};

struct EntryFault {
  const char* name;
  bool earlierProvider;
  Service service;
  unsigned nth;
  EFI_STATUS status;
  std::vector<Service> calls;
  size_t registries;
  uint32_t statusCodeInstance;  // where StatusCodePpi ends up
  Left left = Left::Nothing;
  friend void PrintTo(const EntryFault& c, std::ostream* os) { *os << c.name; }
};

class EntryFaultTest : public RouterTest, public ::testing::WithParamInterface<EntryFault> {};

TEST_P(EntryFaultTest, PublishesWhatItCanAndSucceeds) {
  const EntryFault& c = GetParam();
  EFI_PEI_PROGRESS_CODE_PPI earlier{};
  if (c.earlierProvider) p.core.InstallOwnedPpi(kStatusCodeGuid, &earlier);
  auto* decoy = static_cast<uint8_t*>(p.machine.ram().Allocate(kRegistryRequest, 8));
  std::memset(decoy, 0x5C, kRegistryRequest);
  switch (c.left) {
    case Left::Nothing:
      p.core.faults().Fail(c.service, c.nth, c.status);
      break;
    case Left::Null:
      p.core.faults().Answer(c.service, c.nth, c.status, 0);
      break;
    case Left::EarlierDescriptor: {
      EFI_PEI_PPI_DESCRIPTOR* descriptor = nullptr;
      void* ppi = nullptr;
      ASSERT_EQ(p.core.LocatePpi(kStatusCodeGuid, 0, &descriptor, &ppi), EFI_SUCCESS);
      p.core.faults().Answer(c.service, c.nth, c.status, Address(descriptor));
      break;
    }
    case Left::Decoy:
      p.core.faults().Answer(c.service, c.nth, c.status, Address(decoy));
      break;
  }

  EXPECT_EQ(Enter(), EFI_SUCCESS);
  EXPECT_EQ(Services(p.core.log()), c.calls) << p.core.log().Dump();
  EXPECT_EQ(Registries().size(), c.registries);
  EXPECT_EQ(p.core.FindPpi(kStatusCodeGuid, c.statusCodeInstance), &StatusCodePpi);
  for (uint32_t i = 0; i < kRegistryRequest; ++i) ASSERT_EQ(decoy[i], 0x5C) << "decoy byte " << i;
}

constexpr auto C = Service::CreateHob;
constexpr auto I = Service::InstallPpi;
constexpr auto L = Service::LocatePpi;
constexpr auto R = Service::ReInstallPpi;

INSTANTIATE_TEST_SUITE_P(
    Faults, EntryFaultTest,
    ::testing::Values(
        EntryFault{"create_hob_fails", false, C, 1, EFI_OUT_OF_RESOURCES, {C, I, L, I}, 0, 0},
        EntryFault{"create_hob_fails_with_provider", true, C, 1, EFI_OUT_OF_RESOURCES, {C, I, L, R}, 0, 0},
        // The handler PPI is lost, the status-code PPI still goes in.
        EntryFault{"handler_install_fails", false, I, 1, EFI_OUT_OF_RESOURCES, {C, I, L, I}, 1, 0},
        // Any error of LocatePpi selects InstallPpi: the earlier provider
        // stays instance 0 and this module's comes after it.
        EntryFault{"locate_fails_otherwise", true, L, 1, EFI_INVALID_PARAMETER, {C, I, L, I}, 1, 1},
        // A warning still names the descriptor to replace.
        EntryFault{"locate_warns", true, L, 1, 0x00000001, {C, I, L, R}, 1, 0},
        EntryFault{"reinstall_warns", true, R, 1, 0x00000001, {C, I, L, R}, 1, 0},
        // A success that names no descriptor leaves nothing to replace: the
        // status-code PPI is installed beside the earlier provider's.
        EntryFault{"locate_succeeds_without_descriptor", true, L, 1, EFI_SUCCESS, {C, I, L, I}, 1, 1, Left::Null},
        // Failures that still leave an output are failures all the same.
        EntryFault{"locate_fails_leaving_the_descriptor", true, L, 1, EFI_NOT_FOUND, {C, I, L, I}, 1, 1,
                   Left::EarlierDescriptor},
        EntryFault{"create_hob_fails_leaving_a_hob", false, C, 1, EFI_OUT_OF_RESOURCES, {C, I, L, I}, 0, 0,
                   Left::Decoy}),
    param_names::PrintedName());

TEST_F(RouterTest, ReinstallFailureIsNotReported) {
  EFI_PEI_PROGRESS_CODE_PPI earlier{};
  p.core.InstallOwnedPpi(kStatusCodeGuid, &earlier);
  p.core.faults().Fail(Service::ReInstallPpi, 1, EFI_NOT_FOUND);
  EXPECT_EQ(Enter(), EFI_SUCCESS);
  EXPECT_EQ(p.core.log().Count(Service::InstallPpi), 1u) << "only the handler PPI";
  EXPECT_EQ(StatusCode(), &earlier);
}

TEST_F(RouterTest, RegistryOfAnEarlierRunStaysInUse) {
  uint8_t* earlier = AddRegistry(1, {Cb(7)});
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  const auto registries = Registries();
  ASSERT_EQ(registries.size(), 2u) << "a new HOB beside the earlier one";
  EXPECT_EQ(registries[0], earlier);
  EXPECT_EQ(Count(registries[1]), 0u);

  // The earlier HOB still has room, so it takes the next callback too.
  EXPECT_EQ(Register(8), EFI_SUCCESS);
  EXPECT_EQ(Count(earlier), 2u);
  EXPECT_EQ(Slot(earlier, 1), Cb(8));
  EXPECT_EQ(Report(nullptr), EFI_SUCCESS);
  EXPECT_EQ(CalledIds(), (std::vector<int>{7, 8}));
}

}  // namespace
}  // namespace router
