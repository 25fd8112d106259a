// Name tables shared by the scenario reader and writer.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "tools/pei-sim/scenario.h"

namespace peisim {

inline constexpr std::array<std::pair<std::string_view, uint8_t>, 2> kRootPortTypeNames = {{
    {"chipset", kRootPortChipset},
    {"processor", kRootPortProcessor},
}};
inline constexpr std::array<std::pair<std::string_view, PmTimerBehaviour>, 3> kPmTimerNames = {{
    {"normal", PmTimerBehaviour::Normal},
    {"stuck", PmTimerBehaviour::Stuck},
    {"all-ones", PmTimerBehaviour::AllOnes},
}};

}  // namespace peisim
