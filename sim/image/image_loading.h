// Loading one shipped image for the engine: the PE32 file read, checked and
// relocated to where it will run, its sections placed, and what its link
// maps name (symbols, code chunks) at their loaded addresses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "sim/image/image_engine.h"

namespace sim {

// Loads `imageDir`/NAME.efi (with NAME.map, and NAME.lldmap if there, beside it) at
// `place`, in this process's memory at that address, which must be page
// aligned; the image must end, page aligned, at `limit` or below. Before
// anything is placed, the image is held to the image checker's rules and
// to its link map: the map's head must name the module and the image's
// entry point (where it says them), and every symbol it names must lie in
// the image, so that another module's image (or a stale map) is refused. Throws ImageRefusedError naming the file and what is wrong.
std::unique_ptr<LoadedImage> LoadImage(const std::filesystem::path& imageDir, const std::string& name, uint32_t place,
                                       uint32_t limit);

}  // namespace sim
