// The commit a host tool was built from, for its --version.
#pragma once

#include <string>
#include <string_view>

namespace pei_tools {

// `git describe --always --dirty` of the source tree when the tool was
// built ("8b8760a", "8b8760a-dirty", a tag), or "unknown" when the tree was
// not a git checkout.
std::string_view BuildVersion();

// The line --version prints: "TOOL VERSION".
std::string VersionLine(std::string_view tool);

}  // namespace pei_tools
