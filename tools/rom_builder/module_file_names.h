// The FFS file names of the two PEI modules: fixed GUIDs, published to
// platform teams (a platform's volume description names the modules by
// them, and a dependency or a search by file name finds them by them).
// They were generated once at random and never change; a module keeps its
// file name from one release to the next.
#pragma once

#include <optional>
#include <string_view>

#include "ffs_layout.h"

namespace rom_builder {

// DKelInitPei {8ACA3C95-5B51-4433-BDF3-B91A20EA945F}
inline constexpr Guid kDKelInitPeiFileName =
    Guid::From(0x8ACA3C95, 0x5B51, 0x4433, {0xBD, 0xF3, 0xB9, 0x1A, 0x20, 0xEA, 0x94, 0x5F});
// RscRouterPei {D40D2480-5279-499A-B3E9-4BE0A2F19E36}
inline constexpr Guid kRscRouterPeiFileName =
    Guid::From(0xD40D2480, 0x5279, 0x499A, {0xB3, 0xE9, 0x4B, 0xE0, 0xA2, 0xF1, 0x9E, 0x36});

// The published file name of a module of ours, by its module name.
constexpr std::optional<Guid> PublishedFileName(std::string_view module) {
  if (module == "DKelInitPei") return kDKelInitPeiFileName;
  if (module == "RscRouterPei") return kRscRouterPeiFileName;
  return std::nullopt;
}

}  // namespace rom_builder
