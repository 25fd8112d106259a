// The target description gdb reads (qXfer:features:read:target.xml): an
// i386 processor with the core feature's registers, so that gdb needs no
// "set architecture" and lays out the 'g' packet as the server sends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sim::gdb {

inline constexpr std::string_view kTargetDescriptionAnnex = "target.xml";

std::string_view TargetDescription();

// The registers the description names, by gdb's numbers: 0..15 the core
// registers (sim::gdb::Register), 16..23 the x87 stack st0..st7 of 10
// bytes each, 24..31 the x87 control registers of 4 bytes each. The x87
// registers are there because gdb takes no i386 core feature without
// them; the target has none to show.
inline constexpr uint32_t kDescribedRegisterCount = 32;
// The bytes of register `number` in the 'g' packet; nullopt when the
// description has no such register.
std::optional<size_t> DescribedRegisterSize(uint32_t number);

}  // namespace sim::gdb
