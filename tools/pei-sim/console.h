// The serial console of the simulator's platform module: a status-code
// callback registered through the router's handler PPI. It prints the
// standard debug record printf-style and any other status code as numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pi/status_code.h"

namespace peisim {

struct ConsoleLine {
  uint64_t ps = 0;
  uint32_t codeType = 0;
  uint32_t value = 0;
  uint32_t instance = 0;
  bool debug = false;  // a standard debug record
  uint32_t errorLevel = 0;
  std::string text;  // formatted message, or a description of the code
};

// Formats a standard debug record (EFI_STATUS_CODE_DATA header, ErrorLevel
// at 20, packed argument values at 24, format string at 120) printf-style.
// Arguments are taken as the router packs them: 4 bytes each, 8 for a long
// %d/%u/%x/%X/%p; pointers (%a, %s, %g) are read in this process.
std::string FormatDebugRecord(const EFI_STATUS_CODE_DATA& record);

// While a ConsoleCapture exists, the console callback appends what it
// receives to it; only one exists at a time.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  const std::vector<ConsoleLine>& Lines() const { return lines_; }
  void Add(ConsoleLine line) { lines_.push_back(std::move(line)); }

 private:
  std::vector<ConsoleLine> lines_;
};

extern "C" EFI_STATUS EFIAPI PeiSimConsole(const EFI_PEI_SERVICES** PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                           EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                           const EFI_STATUS_CODE_DATA* Data);

}  // namespace peisim
