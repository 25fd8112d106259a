// The controller entries of the record as the tasks walk them.
#pragma once

#include "controller_init/config.h"
#include "controller_init/root_port.h"

// Entries of the record, walked entry 0 first.
constexpr UINT32 kControllerEntryCount = sizeof(DKelConfig::Controller) / sizeof(DKelControllerConfig);
// The Enabled value that every task but Sx exit requires exactly.
constexpr UINT8 kControllerEnabled = 1;

// The root port of an entry: RootPortNumber is 1-based, so 0 arrives as
// 0xFFFFFFFF and is refused with the other out-of-range numbers.
inline EFI_STATUS ControllerRootPort(const DKelControllerConfig& Entry, UINT32* Device, UINT32* Function) {
  return RootPortToDevFn(Entry.RootPortType, static_cast<UINT32>(Entry.RootPortNumber) - 1u, Device, Function);
}
