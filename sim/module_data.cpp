// Module data that does not keep its stores, on the native engine.
//
// The modules' one writable datum is the chipset series cache byte. An
// image executing in place from flash loses the store, so every series
// question reads the LPC bridge again. On the native engine the byte is
// ordinary host memory; to lose the store exactly as flash does, the two
// series questions are wrapped at link time (--wrap, see CMakeLists.txt):
// right after each answer the machine puts the byte back, before module
// code can ask again. The module code itself is untouched.
#include "chipset/chipset_series.h"
#include "sim/machine.h"

extern "C" {
ChipsetSeries __real_GetChipsetSeries(void);
BOOLEAN __real_ChipsetIsSeries2(void);

ChipsetSeries __wrap_GetChipsetSeries(void) {
  const ChipsetSeries series = __real_GetChipsetSeries();
  if (sim::Machine* machine = sim::Machine::CurrentOrNull()) machine->DropModuleData();
  return series;
}

BOOLEAN __wrap_ChipsetIsSeries2(void) {
  const BOOLEAN series2 = __real_ChipsetIsSeries2();
  if (sim::Machine* machine = sim::Machine::CurrentOrNull()) machine->DropModuleData();
  return series2;
}
}
