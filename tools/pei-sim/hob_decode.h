// The HOB list at end of PEI, decoded field by field for the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/pei_core.h"

namespace peisim {

struct DecodedHob {
  uint32_t offset = 0;  // from the start of the HOB list
  uint16_t type = 0;
  uint16_t length = 0;
  std::string title;
  std::vector<std::string> fields;  // "Name  value" lines
};

std::vector<DecodedHob> DecodeHobs(const sim::PeiCore& core);

}  // namespace peisim
