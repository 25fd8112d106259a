// The HOB list after the boot: printed HOB by HOB, with the GUID HOBs the
// modules made decoded, and looked up by name for the checks.
#pragma once

#include "pi.h"
#include "types.h"

namespace hob_report {

void PrintAll();
// The first GUID HOB with `name`, or null.
const pi::GuidHob* Find(const pi::Guid& name);
// Counts the GUID HOBs with `name`.
UINT32 Count(const pi::Guid& name);

}  // namespace hob_report
