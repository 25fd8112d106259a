// What the linker's maps say of an image: the names of its public symbols
// (NAME.map, the "Publics by Value" table) and which stretches of its code
// section hold code (NAME.lldmap, the input sections named .text).
//
// The images' constant data is merged into the code section, so the
// section alone does not tell code from constants; the lld map does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// A name as the link map writes it, as the module's source names it:
// "_DKelOnTrigger" is a C name, "?Name@@..." a decorated C++ name.
std::string Undecorate(const std::string& symbol);

// The public symbols of a link map, at `base` plus their RVAs (the images
// are linked at base 0), undecorated and sorted by address; nullopt when
// the file cannot be read.
std::optional<std::vector<std::pair<uint32_t, std::string>>> ReadLinkMapSymbols(const std::filesystem::path& path,
                                                                               uint32_t base);

// What the head of a link map says of the link: the module's name (its
// first line) and the entry point as section (1-based) and offset; each
// left empty where the map does not say it.
struct LinkMapHead {
  std::string module;
  std::optional<std::pair<uint16_t, uint32_t>> entry;
};
LinkMapHead ReadLinkMapHead(const std::filesystem::path& path);

// The code chunks [begin, end) of an lld map, at `base` plus their RVAs;
// empty when the map is missing.
std::vector<std::pair<uint32_t, uint32_t>> ReadCodeChunks(const std::filesystem::path& path, uint32_t base);

}  // namespace sim
