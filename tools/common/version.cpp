#include "tools/common/version.h"

// Generated at build time by cmake/version.cmake; only this file includes
// it, so a new commit recompiles this file alone.
#include "pei_build_version.h"

namespace pei_tools {

std::string_view BuildVersion() { return PEI_BUILD_VERSION; }

std::string VersionLine(std::string_view tool) { return std::string(tool) + " " + std::string(BuildVersion()); }

}  // namespace pei_tools
