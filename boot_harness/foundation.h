// The harness's own small PEI Foundation: the PEI Services table, an IDT
// with the PEI Services pointer in the four bytes below its base, the PPI
// database with callback and dispatch notifications, the HOB list with
// pool taken from it, and the dispatcher that finds the PEIMs by walking
// the volume's files and runs them from the ROM or from RAM.
#pragma once

#include "pe_loader.h"
#include "pi.h"
#include "types.h"
#include "volume.h"

namespace foundation {

void Init(UINT32 boot_mode);
// Prints every service call with its first arguments and result.
void SetTrace(bool on);

// The PeiServices value every service takes: the address of the pointer to
// the table. Also what the IDT base minus 4 holds.
const pi::PeiServices** Services();
// The table the pointer leads to, for the harness's own calls.
inline const pi::PeiServices& Table() { return **Services(); }

// Calls of services that the modules must not use, and the name of the
// first one called (null when none was).
UINT32 UnusedServiceCalls(const char** first);

// HOB space in use (bytes from the handoff HOB to the end-of-list HOB's end).
UINT32 HobBytesUsed();

struct Module {
  char name[32] = {};
  volume::File file;
  pe::Image image;         // as it runs
  UINT32 relocations = 0;  // applied by the harness when loading into RAM
  UINT32 snapshot = 0;     // copy of the image as it was before its entry ran
  UINT32 entry_status = 0;
  UINT32 stack_depth = 0;
};

constexpr UINT32 kMaxModules = 4;

// Runs every PEIM whose dependencies hold, in volume order, from the ROM
// or copied into RAM; `after` is called after each entry returns. False
// when the volume is damaged or a module cannot be loaded.
bool DispatchAll(const volume::Volume& volume, bool in_ram, void (*after)(const Module& module));
const Module* Modules(UINT32* count);

}  // namespace foundation
