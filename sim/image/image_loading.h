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

// Loads `imageDir`/NAME.efi (with NAME.map and NAME.lldmap beside it) at
// `place`, in this process's memory at that address, which must be page
// aligned; the image must end, page aligned, at `limit` or below. Throws
// ImageEngineError naming the file when it is missing or malformed.
std::unique_ptr<LoadedImage> LoadImage(const std::filesystem::path& imageDir, const std::string& name, uint32_t place,
                                       uint32_t limit);

}  // namespace sim
