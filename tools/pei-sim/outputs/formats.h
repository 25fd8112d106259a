// The output formats of `run` and `sweep`, one row each: the option that
// asks for it, its help, and the writer of the result to a stream. The
// command line walks these tables to add the options, check the files
// before the boot and write them after; a new format is its writer's file
// and one row here.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pei-sim/result/boot_result.h"
#include "tools/pei-sim/sweep.h"

namespace peisim {

// What a writer may need beside the result: the kinds --fail-on names.
struct OutputContext {
  std::span<const std::string> failOn;
};

// The results of a sweep: the scenario before the sweep set its values,
// one row per boot, and the boot mode of --boot-mode when it filters.
struct SweepResults {
  const Scenario& base;
  const std::vector<SweepRow>& rows;
  std::optional<uint32_t> only;
};

template <class Result>
struct OutputFormat {
  std::string_view flag;  // "--vcd"
  std::string_view help;
  void (*write)(const Result& result, const OutputContext& context, std::ostream& out);
};

// The files of `run`, in the order they are checked and written.
extern const std::vector<OutputFormat<BootResult>> kRunFormats;
// The files of `sweep`.
extern const std::vector<OutputFormat<SweepResults>> kSweepFormats;

}  // namespace peisim
