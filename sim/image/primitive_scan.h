// Where the images' processor primitives are: the instructions the engine
// carries out itself through the machine model (RDTSC, SIDT, PAUSE, CLI,
// STI, PUSHFW), found before the images run, so that each gets a hook of
// its own and the emulator calls into the engine only there. IN and OUT
// need no sites: the emulator reports every one.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace sim {

// Whether the bytes at `p` spell one of those primitives; `room` bytes are
// readable there.
bool SpellsPrimitive(const uint8_t* p, uint32_t room);

// The addresses where primitives start. With the image's code chunks (from
// its lld map), these are decoded from their start, as they hold code only,
// so instruction boundaries are exact. Without them (or without a decoder),
// every place in the executable sections `code` whose bytes spell a
// primitive: a hook fires only where an instruction starts, so a match
// inside another instruction or in constants costs a hook but never fires.
std::vector<uint32_t> PrimitiveSites(const std::vector<std::pair<uint32_t, uint32_t>>& chunks,
                                     const std::vector<std::pair<uint32_t, uint32_t>>& code);

}  // namespace sim
