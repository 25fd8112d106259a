// DKelApplySetup on an arbitrary "Setup" variable (any size, any bytes)
// over arbitrary prior contents of the configuration record, with the
// variable PPI present or not and its lookups and GetVariable answering
// chosen statuses.
//
// The expected record is computed here from the mapping table: only the
// mapped bytes change (record offsets 0, 1, 2, 3, 4, 7, 12 and 56, and 13,
// 14, 57, 58 under the root-port override), to the values the mapping
// gives; when GetVariable fails the record is left whole.
//
// Input layout:
//   0      bit 0 no variable PPI; bit 1 no "Setup" variable; bits 3-2 the
//          variable PPI's lookup: 0-1 as served, 2 a warning, 3 an error;
//          bits 5-4 GetVariable: 0-1 as served, 2 a warning, 3 an error;
//          bit 6 the record's lookup answers an error, bit 7 a warning
//   1-2    size of "Setup" (bytes 0-2047 are taken, larger wraps)
//   3-102  the record's contents before the mapping
//   103... the variable's bytes from offset 1200 (offsets below 1200 and
//          past the input hold a pattern)
#include <array>
#include <cstring>
#include <vector>

#include "controller_init/config.h"
#include "controller_init/entry.h"
#include "fuzz/common/fuzz_input.h"
#include "fuzz/common/heap_check.h"
#include "sim/machine.h"
#include "sim/pei_core.h"

namespace {

constexpr const char* kTarget = "fuzz_setup_mapping";
constexpr size_t kReadSize = 1682;
constexpr size_t kGivenFrom = 1200;
constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_STATUS kWarning = 0x00000004;  // EFI_WARN_BUFFER_TOO_SMALL

// The record after the mapping of `setup` (already zero past its end).
std::array<uint8_t, 100> Mapped(std::array<uint8_t, 100> r, const std::vector<uint8_t>& setup) {
  auto at = [&](size_t i) -> uint8_t { return i < setup.size() ? setup[i] : 0; };
  r[0] = at(1209);  // BootOnMode
  r[1] = at(1208);  // UsbOnEnable
  r[2] = at(1211);  // ForcePowerEnable
  r[3] = at(1212);  // ForcePowerDelayMs, little-endian
  r[4] = at(1213);
  r[7] = at(1214);  // SxExitOption
  for (size_t c = 0; c < 2; ++c) {
    const size_t entry = 12 + 44 * c;
    r[entry] = at(1220 + c);  // Enabled
    if (at(1204) != 0 && at(1222 + c) == 2) {
      r[entry + 1] = 2;  // processor root port ...
      r[entry + 2] = 1;  // ... number 1
    }
  }
  return r;
}

std::optional<EFI_STATUS> Injected(uint8_t choice) {
  if (choice == 2) return kWarning;
  if (choice == 3) return EFI_DEVICE_ERROR;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::HeapCheck heap(kTarget);
  fuzz::Input in(data, size);
  const uint8_t flags = in.U8();
  const bool variablePpi = (flags & 1) == 0;
  const bool setupPresent = (flags & 2) == 0;
  const std::optional<EFI_STATUS> ppiLookup = Injected((flags >> 2) & 3);
  const std::optional<EFI_STATUS> getVariable = Injected((flags >> 4) & 3);
  const std::optional<EFI_STATUS> recordLookup =
      flags & 0x40 ? std::optional<EFI_STATUS>(EFI_NOT_FOUND) : flags & 0x80 ? std::optional(kWarning) : std::nullopt;
  const size_t setupSize = in.U16() % 2048;
  std::array<uint8_t, 100> before{};
  for (uint8_t& b : before) b = in.U8();
  std::vector<uint8_t> setup(setupSize);
  for (size_t i = 0; i < setupSize; ++i) setup[i] = static_cast<uint8_t>(0x5A ^ (i * 13));
  const std::span<const uint8_t> given = in.Rest();
  for (size_t i = 0; i < given.size() && kGivenFrom + i < setupSize; ++i) setup[kGivenFrom + i] = given[i];

  sim::Machine machine;
  sim::PeiCore core(machine);
  if (setupPresent) core.SetVariable(sim::Variable{u"Setup", kSetupGuid, 0x7, setup});
  if (variablePpi) core.InstallVariablePpi();
  core.RunPeim(DKelInitPeiEntry);
  auto* record = static_cast<DKelConfig*>(core.FindPpi(kDKelConfigPpiGuid));
  if (record == nullptr) fuzz::Broken(kTarget, "set-up: the record was not published");
  std::memcpy(record, before.data(), before.size());

  // Faults count from the mapping's own calls: its first lookup is the
  // variable PPI's, its second the record's.
  sim::FaultPlan& faults = core.faults();
  const unsigned lookups = faults.Calls(sim::Service::LocatePpi);
  if (ppiLookup) faults.Fail(sim::Service::LocatePpi, lookups + 1, *ppiLookup);
  if (recordLookup) faults.Fail(sim::Service::LocatePpi, lookups + 2, *recordLookup);
  if (getVariable) faults.Fail(sim::Service::GetVariable, faults.Calls(sim::Service::GetVariable) + 1, *getVariable);

  DKelApplySetup();

  // Which outcome the mapping must have.
  const bool ppiFound = variablePpi && !ppiLookup;  // any non-success status counts as not found
  bool readFailed = false;
  std::vector<uint8_t> image;  // the Setup bytes the mapping uses
  if (ppiFound) {
    if (getVariable && *getVariable == EFI_DEVICE_ERROR) {
      readFailed = true;
    } else if (!setupPresent || setupSize > kReadSize) {
      readFailed = true;  // EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL
    } else {
      image = setup;
    }
  }
  const bool recordFound = !(recordLookup && *recordLookup == EFI_NOT_FOUND);
  const std::array<uint8_t, 100> want = readFailed || !recordFound ? before : Mapped(before, image);

  const auto* after = reinterpret_cast<const uint8_t*>(record);
  for (size_t i = 0; i < want.size(); ++i) {
    if (after[i] != want[i]) {
      fuzz::Broken(kTarget, fuzz::Text("record byte %zu is 0x%02X, expected 0x%02X (flags 0x%02X, Setup of %zu bytes)",
                                       i, after[i], want[i], flags, setupSize));
    }
  }
  // A lookup of the record is made exactly when the read did not fail.
  const unsigned made = faults.Calls(sim::Service::LocatePpi) - lookups;
  if (made != (readFailed ? 1u : 2u)) {
    fuzz::Broken(kTarget, fuzz::Text("%u lookups, expected %u (flags 0x%02X)", made, readFailed ? 1u : 2u, flags));
  }
  return 0;
}
