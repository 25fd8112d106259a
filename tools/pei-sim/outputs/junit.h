// JUnit XML, as CI servers read test results: <testsuites> holding one
// <testsuite> per boot, in it a <testcase> for the boot itself and one per
// kind of finding the boot showed. A kind that --fail-on names fails its
// case (<failure>, the finding lines as its text); any other passes, with
// the lines as the case's <system-out>. Times are seconds of virtual time,
// not of the host. The format is described by docs/junit.xsd.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "tools/pei-sim/result/boot_result.h"
#include "tools/pei-sim/sweep.h"

namespace peisim {

// One boot of `run`.
void WriteJunit(const BootResult& result, std::span<const std::string> failOn, std::ostream& out);

// Every boot of a sweep of `base`, one suite each.
void WriteSweepJunit(const Scenario& base, const std::vector<SweepRow>& rows, std::span<const std::string> failOn,
                     std::ostream& out);

}  // namespace peisim
