// The one error the ROM builder reports: bad input or a layout that cannot
// be made. The message names the input and says what was found and what
// was expected.
#pragma once

#include <stdexcept>

namespace rom_builder {

class RomBuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An output could not be written once the ROM was built.
class RomWriteError : public RomBuildError {
 public:
  using RomBuildError::RomBuildError;
};

}  // namespace rom_builder
