// The shipped router image's entry, on the image engine: with no earlier
// status-code provider it installs its own status-code PPI; with one, it
// puts its own in that provider's place, so that instance 0 of the GUID is
// the router's. The descriptors are the image's own, by their link-map
// names. A PEI Foundation that answers a success without the output (a
// null HOB from CreateHob, no descriptor from LocatePpi) leaves the entry
// without a registry, or installing afresh.
#include <optional>

#include "tests/status_router/router_fixture.h"

namespace router {
namespace {

using sim::Service;

struct EntryCase {
  const char* name;
  bool earlierProvider;
  Service publishes;  // the status-code PPI's service: InstallPpi, or ReInstallPpi in place of the earlier one
  std::optional<Service> answersNull = std::nullopt;  // its first call answers a success and writes a null output
};

class ImageEntryTest : public RouterTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(ImageEntryTest, PublishesTheImagesStatusCodePpiAtInstanceZero) {
  EFI_PEI_PROGRESS_CODE_PPI earlier{};
  EFI_PEI_PPI_DESCRIPTOR* earlierDescriptor = nullptr;
  if (GetParam().earlierProvider) {
    ASSERT_EQ(p.core.InstallOwnedPpi(kPeiStatusCodePpiGuid, &earlier), EFI_SUCCESS);
    void* unused = nullptr;
    ASSERT_EQ(p.core.LocatePpi(kPeiStatusCodePpiGuid, 0, &earlierDescriptor, &unused), EFI_SUCCESS);
  }
  const uint32_t handlerDescriptor = images_->Router().AddressOf("RscHandlerPpiDescriptor");
  const uint32_t statusDescriptor = images_->Router().AddressOf("StatusCodePpiDescriptor");
  ASSERT_NE(handlerDescriptor, 0u);
  ASSERT_NE(statusDescriptor, 0u);
  const std::optional<Service> answersNull = GetParam().answersNull;
  if (answersNull) p.core.faults().Answer(*answersNull, 1, EFI_SUCCESS, 0);

  EXPECT_EQ(Enter(), EFI_SUCCESS);

  const auto& calls = p.core.log().All();
  std::vector<Service> made;
  for (const auto& call : calls) made.push_back(call.service);
  ASSERT_EQ(made, (std::vector<Service>{Service::CreateHob, Service::InstallPpi, Service::LocatePpi,
                                        GetParam().publishes}))
      << p.core.log().Dump();
  EXPECT_EQ(calls[1].args[0], handlerDescriptor);
  if (GetParam().earlierProvider) {
    EXPECT_EQ(calls[2].result, EFI_SUCCESS);
    EXPECT_EQ(calls[3].args[0], Address(earlierDescriptor));
    EXPECT_EQ(calls[3].args[1], statusDescriptor);
  } else {
    // The made-up success names no descriptor: nothing to replace.
    EXPECT_EQ(calls[2].result, answersNull == Service::LocatePpi ? EFI_SUCCESS : EFI_NOT_FOUND);
    EXPECT_EQ(calls[3].args[0], statusDescriptor);
  }
  // A null HOB is no registry: none is written, and the first Register makes one.
  const bool noHob = answersNull == Service::CreateHob;
  EXPECT_EQ(Registries().size(), noHob ? 0u : 1u);
  EXPECT_EQ(Register(1), EFI_SUCCESS);
  ASSERT_EQ(Registries().size(), 1u);
  EXPECT_EQ(Count(Registries()[0]), 1u);
  EXPECT_EQ(Slot(Registries()[0], 0), Cb(1));
  EXPECT_EQ(p.core.log().Count(Service::CreateHob), noHob ? 2u : 1u);
  EFI_PEI_PPI_DESCRIPTOR* located = nullptr;
  void* interface = nullptr;
  ASSERT_EQ(p.core.LocatePpi(kPeiStatusCodePpiGuid, 0, &located, &interface), EFI_SUCCESS);
  EXPECT_EQ(Address(located), statusDescriptor);
  EXPECT_EQ(p.core.FindPpi(kPeiStatusCodePpiGuid, 1), nullptr) << "one provider, the router";
}

const EntryCase kEntryCases[] = {
    {"NoEarlierProvider", false, Service::InstallPpi},
    {"EarlierProviderReplacedInPlace", true, Service::ReInstallPpi},
    {"NullHobFromASuccessfulCreateHob", false, Service::InstallPpi, Service::CreateHob},
    {"NoDescriptorFromASuccessfulLocatePpi", false, Service::InstallPpi, Service::LocatePpi},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImageEntryTest, ::testing::ValuesIn(kEntryCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace router
