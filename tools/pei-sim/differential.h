// The same boot on both engines: the module sources built into the
// simulator, and the shipped PE32 images on the emulated processor. The
// two runs must agree in everything the hardware and the PEI Foundation
// see: the device-access and processor-primitive stream with its virtual
// times, every service call with its result and arguments, the HOB list,
// the configuration record and the console at end of PEI, and the report.
//
// Pointers differ between the engines by nature (the images' constants and
// stack frames lie elsewhere than the native build's), so a pointer
// argument is compared by the region it points into and by what the call
// log decoded from it (GUIDs, variable names, sizes), not by address;
// pointers into the machine's RAM must be equal.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/pei-sim/scenario.h"
#include "tools/pei-sim/session.h"

namespace peisim {

struct Comparison {
  bool agree = true;
  // The first difference, with its neighbours, when they do not agree.
  std::string difference;
  // What was compared, for the summary line.
  size_t traceEntries = 0;
  size_t serviceCalls = 0;
  size_t hobBytes = 0;
  size_t consoleLines = 0;
  size_t moduleDataStores = 0;  // the image engine's stores to module data
};

// Boots `scenario` on the native and the image engine with the same module
// data choice and compares the runs. Throws BoardError or EngineError as
// BootRun does.
Comparison CompareEngines(const Scenario& scenario, sim::ModuleData data, const std::filesystem::path& imageDir);

}  // namespace peisim
