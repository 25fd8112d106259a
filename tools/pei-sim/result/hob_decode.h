// The HOB list at end of PEI, decoded field by field for the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/pei_core.h"

namespace peisim {

// One decoded field: its value, how the report writes it, and a note
// (a boot mode's name, a callback's function, "(free)").
struct HobField {
  std::string name;
  uint64_t value = 0;
  int hexDigits = 0;  // 0: decimal
  std::string note;
  // "Name                   value  note"
  std::string Text() const;
};

struct DecodedHob {
  uint32_t offset = 0;  // from the start of the HOB list
  uint16_t type = 0;
  uint16_t length = 0;
  std::string title;
  std::vector<HobField> fields;
};

std::vector<DecodedHob> DecodeHobs(const sim::PeiCore& core);

}  // namespace peisim
