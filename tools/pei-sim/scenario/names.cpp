// The names scenario files give values by: boot modes, PEI services a
// fault may name, status codes, root-port types and PM-timer behaviours.
#include "tools/pei-sim/scenario/names.h"

#include <cinttypes>
#include <cstdio>

namespace peisim {

std::string Diagnostic::ToString() const {
  std::string text = file.empty() ? std::string("<scenario>") : file;
  if (line != 0) text += ":" + std::to_string(line) + ":" + std::to_string(column);
  return text + ": " + message;
}

const std::array<BootModeName, 10> kBootModeNames = {{
    {"normal", 0x00},  // BOOT_WITH_FULL_CONFIGURATION
    {"minimal", 0x01},
    {"no-config-change", 0x02},  // BOOT_ASSUMING_NO_CONFIGURATION_CHANGES
    {"diagnostics", 0x03},
    {"defaults", 0x04},
    {"s4", 0x05},  // BOOT_ON_S4_RESUME
    {"s5", 0x06},
    {"s2", 0x10},
    {"s3", 0x11},  // BOOT_ON_S3_RESUME
    {"recovery", 0x20},
}};

std::string BootModeToString(uint32_t mode) {
  for (const BootModeName& m : kBootModeNames) {
    if (m.value == mode) return std::string(m.name);
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%02" PRIX32, mode);
  return text;
}

const std::array<std::string_view, 10> kFaultServices = {
    "InstallPpi", "ReInstallPpi", "LocatePpi",   "NotifyPpi",    "GetBootMode",
    "SetBootMode", "GetHobList",  "CreateHob",   "AllocatePool", "GetVariable"};

namespace {

struct StatusName {
  std::string_view name;
  uint32_t value;
};
constexpr StatusName kStatusNames[] = {
    {"EFI_SUCCESS", 0},
    {"EFI_WARN_UNKNOWN_GLYPH", 1},
    {"EFI_WARN_DELETE_FAILURE", 2},
    {"EFI_WARN_WRITE_FAILURE", 3},
    {"EFI_WARN_BUFFER_TOO_SMALL", 4},
    {"EFI_LOAD_ERROR", 0x80000001},
    {"EFI_INVALID_PARAMETER", 0x80000002},
    {"EFI_UNSUPPORTED", 0x80000003},
    {"EFI_BAD_BUFFER_SIZE", 0x80000004},
    {"EFI_BUFFER_TOO_SMALL", 0x80000005},
    {"EFI_NOT_READY", 0x80000006},
    {"EFI_DEVICE_ERROR", 0x80000007},
    {"EFI_WRITE_PROTECTED", 0x80000008},
    {"EFI_OUT_OF_RESOURCES", 0x80000009},
    {"EFI_NOT_FOUND", 0x8000000E},
    {"EFI_ACCESS_DENIED", 0x8000000F},
    {"EFI_TIMEOUT", 0x80000012},
    {"EFI_NOT_STARTED", 0x80000013},
    {"EFI_ALREADY_STARTED", 0x80000014},
    {"EFI_ABORTED", 0x80000015},
};

}  // namespace

std::optional<uint32_t> StatusFromName(std::string_view name) {
  for (const StatusName& s : kStatusNames) {
    if (s.name == name) return s.value;
  }
  return std::nullopt;
}

std::string StatusToString(uint32_t status) {
  for (const StatusName& s : kStatusNames) {
    if (s.value == status) return std::string(s.name);
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, status);
  return text;
}

}  // namespace peisim
