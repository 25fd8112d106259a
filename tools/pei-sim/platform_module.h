// The simulator's own platform module, dispatched after the two modules:
// it registers the serial console with the router, reports a debug message
// or two through the status-code PPI, writes the board's fields into the
// configuration record, and publishes the read-only variable PPI, the
// policy PPI and TriggerPpi.
//
// It is harness code: it reaches the PEI Foundation model through the
// model's own methods, so its work is neither logged nor faulted. Only the
// PPI functions it calls (the router's Register and ReportStatusCode) are
// module code, and those are logged and faulted as such.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/pei_core.h"
#include "tools/pei-sim/scenario.h"

namespace peisim {

// Debug error levels of the debug records the module reports.
constexpr uint32_t kDebugInfo = 0x00000040;
constexpr uint32_t kDebugWarn = 0x00000002;
// Status-code types.
constexpr uint32_t kProgressCode = 0x00000001;
constexpr uint32_t kDebugCode = 0x00000003;

class PlatformModule {
 public:
  // `mark` is told of each step that may trigger notifications.
  PlatformModule(sim::PeiCore& core, const Scenario& scenario, std::function<void(std::string)> mark = {});

  void Run();

  // What it found and did, for the report.
  struct Outcome {
    bool handlerPpi = false;
    EFI_STATUS registerStatus = EFI_NOT_FOUND;
    bool statusCodePpi = false;
    std::vector<EFI_STATUS> reportStatuses;
    bool record = false;
    std::vector<std::string> notes;
    std::vector<std::string> published;
  };
  const Outcome& outcome() const { return outcome_; }

 private:
  void RegisterConsole();
  void Debug(uint32_t level, const char* format, std::initializer_list<uint32_t> args);
  void WriteBoardFields();
  void PublishPpis();

  sim::PeiCore& core_;
  const Scenario& scenario_;
  Outcome outcome_;
  // In the machine's RAM.
  uint32_t* trigger_ = nullptr;  // interface of TriggerPpi: never read
  const char* boardName_ = nullptr;
  const EFI_GUID* callerId_ = nullptr;
  std::function<void(std::string)> mark_;
};

}  // namespace peisim
