/*
 * Compares each loaded module's image, byte by byte, with the snapshot the dispatcher took before
 * the entry ran, and reports one check per module. It belongs after the last module activity,
 * because a write that comes later would go unnoticed.
 */
#include "image_check.h"

#include "checks.h"
#include "format.h"
#include "foundation.h"

namespace image_check {

void CheckUnchanged(bool in_ram) {
  UINT32 count = 0;
  const foundation::Module* modules = foundation::Modules(&count);
  for (UINT32 m = 0; m < count; ++m) {
    const foundation::Module& module = modules[m];
    const UINT8* now = reinterpret_cast<const UINT8*>(module.image.address);
    const UINT8* was = reinterpret_cast<const UINT8*>(module.snapshot);
    UINT32 changed = 0;
    UINT32 changed_writable = 0;
    UINT32 first = 0;
    for (UINT32 i = 0; i < module.image.size; ++i) {
      if (now[i] == was[i]) continue;
      // The old value of the counter marks the first difference. Since i is an offset into the
      // stored bytes, first_rva is added to turn it into an RVA.
      if (changed++ == 0) first = i;
      changed_writable += module.image.IsWritable(module.image.first_rva + i);
    }
    // DKelInitPei may store its one cache byte (in its writable section);
    // nothing else in either image may change.
    const bool allowed =
        changed == 0 || (fmt::TextEquals(module.name, "DKelInitPei") && changed == 1 && changed_writable == 1);
    checks::Check(allowed, "image unchanged", "%a %a image at 0x%08X (%a): %u bytes, %u changed%a", module.name,
                  pe::FormatName(module.image.format), module.image.address, in_ram ? "RAM" : "ROM", module.image.size,
                  changed, changed ? " (first at the RVA below)" : "");
    if (changed) {
      fmt::Print("    first change at RVA 0x%X: 0x%02X -> 0x%02X\n", module.image.first_rva + first, was[first],
                 now[first]);
    }
  }
}

}  // namespace image_check
