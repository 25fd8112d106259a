// Checks of the HOBs the modules made: the TSC frequency against the
// harness's own measurement, DKelConfigHob field by field, the router's
// registry.
#pragma once

#include "types.h"

namespace hob_checks {

// `measured` Hz over `counts` PM timer counts, taken by the harness.
void CheckTscFrequency(UINT64 measured, UINT32 counts);
// On S3 resume no configuration HOB may exist.
void CheckConfig(bool s3_resume);
// One registry HOB whose only callback is `callback`.
void CheckRegistry(UINT32 callback);

}  // namespace hob_checks
