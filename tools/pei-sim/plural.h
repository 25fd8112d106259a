// A count and the word it counts, in the singular for one: "1 store",
// "2 stores". Shared by every text pei-sim writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace peisim {

inline std::string Plural(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace peisim
