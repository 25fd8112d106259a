// The services pointer below the IDT and the wrappers around the services.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "platform/memory.h"
#include "platform/pei_services.h"
#include "sim/platform.h"
#include "tests/common/param_names.h"

namespace {

using sim::Service;

// Runs the service wrappers against a simulated platform and judges them by two things: what they
// return and what the model's call log recorded. The wrappers are not handed the platform; they
// find its services table through the pointer stored just below the IDT, so a platform must exist
// before any wrapper is called. Faults are armed per service and call number, ahead of the call
// they are meant for. Logged arguments are 32-bit words, so pointers are narrowed here before they
// are compared with them.
uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Each test gets its own platform, so the call log starts empty and fault call numbers count from
// 1.
class ServicesTest : public ::testing::Test {
 protected:
  sim::Platform p;
};

TEST_F(ServicesTest, PointerIsTheWordBelowTheIdtAndEveryWrapperPassesIt) {
  const uint32_t idt = p.machine.IdtBase();
  uint32_t below = 0;
  std::memcpy(&below, reinterpret_cast<const void*>(static_cast<uintptr_t>(idt - 4)), 4);
  EXPECT_EQ(Address(GetPeiServices()), below);
  EXPECT_EQ(GetPeiServices(), p.core.Services());

  // Each wrapper reaches the table through that pointer: the model sees
  // one call of the matching service each.
  EFI_BOOT_MODE mode = 0xFF;
  VOID* ppi = nullptr;
  const EFI_GUID missing = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  SvcGetBootMode(&mode);
  SvcLocatePpi(&missing, &ppi);
  SvcGetHobList();
  SvcCreateHob(32);
  SvcAllocatePool(16);
  // The log holds the calls in the order made. Exactly five entries also shows that the two
  // GetPeiServices calls above only read the pointer and call no service.
  const auto& calls = p.core.log().All();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].service, Service::GetBootMode);
  EXPECT_EQ(calls[1].service, Service::LocatePpi);
  EXPECT_EQ(calls[2].service, Service::GetHobList);
  EXPECT_EQ(calls[3].service, Service::CreateHob);
  EXPECT_EQ(calls[4].service, Service::AllocatePool);
}

TEST_F(ServicesTest, LocatePpiAsksForInstanceZeroAndNoDescriptor) {
  const EFI_GUID missing = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // A non-null marker, so that a wrapper clearing the output before or after the failed call would
  // be noticed; a null start value would hide that.
  VOID* ppi = reinterpret_cast<VOID*>(0x1234);
  EXPECT_EQ(SvcLocatePpi(&missing, &ppi), EFI_NOT_FOUND);
  EXPECT_EQ(ppi, reinterpret_cast<VOID*>(0x1234)) << "only the service writes the output";
  const auto call = p.core.log().Of(Service::LocatePpi).at(0);
  EXPECT_EQ(call.args[0], Address(&missing));
  EXPECT_EQ(call.args[1], 0u) << "instance";
  EXPECT_EQ(call.args[2], 0u) << "no descriptor requested";
  EXPECT_EQ(call.args[3], Address(&ppi));
}

TEST_F(ServicesTest, CreateHobAsksForAGuidHobOfTheGivenLength) {
  // 124 is not a multiple of 8, so the logged argument shows that the wrapper passes the length on
  // without rounding it.
  uint8_t* hob = static_cast<uint8_t*>(SvcCreateHob(124));
  ASSERT_NE(hob, nullptr);
  const auto call = p.core.log().Of(Service::CreateHob).at(0);
  EXPECT_EQ(call.args[0], 4u) << "type: GUID extension";
  EXPECT_EQ(call.args[1], 124u) << "length as requested";
  EXPECT_EQ(reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(hob)->HobType, EFI_HOB_TYPE_GUID_EXTENSION);
}

struct PoolCase {
  const char* name;
  // Status the service is made to return on its first call; nullopt arms no fault and the service
  // runs normally.
  std::optional<EFI_STATUS> injected;
  bool expectBuffer;
  friend void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.name; }
};

class PoolStatusTest : public ::testing::TestWithParam<PoolCase> {};

TEST_P(PoolStatusTest, PoolAndHobWrappersYieldNoneOnlyForErrors) {
  const PoolCase& c = GetParam();
  for (Service service : {Service::AllocatePool, Service::CreateHob}) {
    // A new platform for each service keeps the first one's log and armed fault out of the second
    // one's check.
    sim::Platform p;
    if (c.injected) p.core.faults().Fail(service, 1, *c.injected);
    void* result = service == Service::AllocatePool ? SvcAllocatePool(16) : SvcCreateHob(32);
    EXPECT_EQ(result != nullptr, c.expectBuffer) << ToString(service);
  }
}

// EFI error codes have the top bit set. 0x00000004 has it clear, so it is a warning and the buffer
// must still be handed out; a wrapper that compared the status with EFI_SUCCESS would fail that
// row.
INSTANTIATE_TEST_SUITE_P(Statuses, PoolStatusTest,
                         ::testing::Values(PoolCase{"success", std::nullopt, true},
                                           PoolCase{"out_of_resources", EFI_OUT_OF_RESOURCES, false},
                                           PoolCase{"device_error", EFI_DEVICE_ERROR, false},
                                           PoolCase{"warning", 0x00000004, true}),
                         param_names::PrintedName());

// Only call 1 is made to fail. The second call must return the real list, so a failure may not be
// remembered between calls.
TEST_F(ServicesTest, HobListIsNullWhenTheServiceFails) {
  p.core.faults().Fail(Service::GetHobList, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(SvcGetHobList(), nullptr);
  EXPECT_EQ(SvcGetHobList(), p.core.HobListStart());
}

// A failing service may still write its output. The wrappers that hand out
// memory or the HOB list yield none whatever it left there; the ones that
// pass the status on leave the output as the service left it.
TEST_F(ServicesTest, OutputsAFailingServiceLeaves) {
  // A valid, non-null address: a wrapper that returned the output without looking at the status
  // would give this instead of null.
  const uint32_t left = Address(p.core.HobListStart());
  for (Service service : {Service::GetHobList, Service::CreateHob, Service::AllocatePool}) {
    p.core.faults().FailWriting(service, 1, EFI_OUT_OF_RESOURCES, left);
  }
  EXPECT_EQ(SvcGetHobList(), nullptr);
  EXPECT_EQ(SvcCreateHob(32), nullptr);
  EXPECT_EQ(SvcAllocatePool(16), nullptr);

  p.core.faults().FailWriting(Service::GetBootMode, 1, EFI_DEVICE_ERROR, BOOT_ON_S3_RESUME);
  p.core.faults().FailWriting(Service::LocatePpi, 1, EFI_NOT_FOUND, left);
  // Preset to a mode other than the one the fault writes, so reading back S3 resume proves that
  // the service's write came through.
  EFI_BOOT_MODE mode = BOOT_WITH_FULL_CONFIGURATION;
  VOID* ppi = nullptr;
  const EFI_GUID missing = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(SvcGetBootMode(&mode), EFI_DEVICE_ERROR);
  EXPECT_EQ(mode, BOOT_ON_S3_RESUME);
  EXPECT_EQ(SvcLocatePpi(&missing, &ppi), EFI_NOT_FOUND);
  EXPECT_EQ(Address(ppi), left);
  // Confirms that the faults did write their outputs. Without this, the null results above could
  // merely mean that nothing had been left there to ignore.
  for (const auto& call : p.core.log().All()) {
    EXPECT_EQ(call.wroteOutputs, call.injected ? std::optional<uint32_t>(call.service == Service::GetBootMode
                                                                               ? BOOT_ON_S3_RESUME
                                                                               : left)
                                               : std::nullopt)
        << call.name;
  }
}

TEST_F(ServicesTest, AllocZeroedClearsTheBufferButWritesNothingForZeroBytes) {
  auto* bytes = static_cast<uint8_t*>(AllocZeroed(10));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(bytes[i], 0) << i;
  // Byte 10 is the first one past the request, so it must still hold the pattern the model fills
  // memory with.
  EXPECT_EQ(bytes[10], p.core.config().fillPattern) << "the pool block's rounding is not written";

  auto* empty = static_cast<uint8_t*>(AllocZeroed(0));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], p.core.config().fillPattern) << "nothing is written for 0 bytes";

  // The two allocations above were AllocatePool calls 1 and 2, so the fault hits the next one.
  // AllocZeroed must then return null without trying to clear anything.
  p.core.faults().Fail(Service::AllocatePool, 3, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(AllocZeroed(8), nullptr);
}

}  // namespace
