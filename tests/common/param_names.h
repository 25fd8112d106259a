// Names and printed parameters of parameterised test cases.
//
// GoogleTest prints a parameter it has no printer for as its raw bytes, and
// ctest takes that text into the name of every case. So each row type gives
// itself a printer, found by argument-dependent lookup, that prints the row's
// own short description (a few words, never a pointer or host address, so that
// names are the same on every run):
//
//   struct Case {
//     const char* name;
//     ...
//     friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
//   };
//
// and the instantiation names its cases from that same text:
//
//   INSTANTIATE_TEST_SUITE_P(Rows, CaseTest, ::testing::Values(...), param_names::PrintedName());
//
// GoogleTest itself refuses two cases of one suite with the same name.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <string_view>

namespace param_names {

// A case name GoogleTest accepts, from a description: letters and digits kept,
// each run of anything else one underscore, none at either end
// ("size not a multiple of 64 KiB" gives "size_not_a_multiple_of_64_KiB").
inline std::string TestNameOf(std::string_view description) {
  std::string name;
  bool gap = false;
  for (const char c : description) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      if (gap && !name.empty()) name += '_';
      name += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

// A row type with a printer of its own (a PrintTo in its namespace, or a hidden
// friend). Without one the name would be made from the raw bytes.
template <typename Param>
concept PrintsItself = requires(const Param& param, std::ostream* os) { PrintTo(param, os); };

// Name generator for INSTANTIATE_TEST_SUITE_P: the row's printed form as the case name.
struct PrintedName {
  template <PrintsItself Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    return TestNameOf(testing::PrintToString(info.param));
  }
};

}  // namespace param_names
