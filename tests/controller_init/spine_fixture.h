// A board with only the PEI Foundation model: DKelInitPei entered as the
// PEI Foundation dispatches it, then the trigger and end of PEI.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "controller_init/config.h"
#include "controller_init/entry.h"
#include "sim/platform.h"

namespace spine {

inline constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};

inline uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

class SpineTest : public ::testing::Test {
 protected:
  explicit SpineTest(sim::CoreConfig core = {}) : p(sim::PlatformConfig{{}, core}) {}

  EFI_STATUS Enter() { return p.core.RunPeim(DKelInitPeiEntry); }
  DKelConfig* Record() { return static_cast<DKelConfig*>(p.core.FindPpi(kDKelConfigPpiGuid)); }
  void SetSetup(std::vector<uint8_t> bytes) { p.core.SetVariable(sim::Variable{u"Setup", kSetupGuid, 7, bytes}); }
  void Trigger() { p.core.InstallOwnedPpi(kTriggerPpiGuid, &dummy_); }
  void EndOfPei() { p.core.InstallOwnedPpi(kEndOfPeiPhasePpiGuid, &dummy_); }
  // Calls of LocatePpi for the record made since the log was cleared.
  size_t RecordLookups() const {
    size_t n = 0;
    for (const auto& c : p.core.log().Of(sim::Service::LocatePpi)) {
      n += c.detail.find(sim::GuidToString(kDKelConfigPpiGuid)) != std::string::npos;
    }
    return n;
  }

  sim::Platform p;

 private:
  int dummy_ = 0;
};

}  // namespace spine
