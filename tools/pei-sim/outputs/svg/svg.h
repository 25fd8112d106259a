// Pictures as SVG documents that any browser or image viewer shows as they
// are: one boot on its virtual-time axis, and the sweep's decision table
// as a grid. Same scenario, same bytes: nothing of the host (addresses,
// clocks, random identifiers) goes into a picture, and every number has
// one fixed format.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/pei-sim/outputs/svg/text.h"
#include "tools/pei-sim/result/boot_result.h"
#include "tools/pei-sim/sweep.h"

namespace peisim {

// One boot: a lane per task (its span, its stalls, the waits that dominate
// it with their durations), a lane per controller (bus window, commands
// with their outcome), a lane per GPIO pad the boot drove (its level),
// the findings as markers, a time axis (broken where one wait would
// squash the rest: svg_axis.h) and a legend. No two lines of text
// overlap and none lies on the hatching of shortened time; `layout`, when
// given, receives where each was placed.
void WriteBootSvg(const BootResult& run, std::ostream& out, svg::Layout* layout = nullptr);

// The sweep's decision table: a row per boot mode and combination of
// switches that share one outcome, with the tasks that ran, the commands
// each controller received, the boot time and the kinds of finding; its
// subtitle names the boot modes swept. `layout` as for the boot picture.
void WriteSweepSvg(const std::string& scenarioName, const std::vector<SweepRow>& rows, std::ostream& out,
                   svg::Layout* layout = nullptr);

}  // namespace peisim
