#include "sim/image/image_loading.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "pe_image.h"
#include "pe_rebase.h"
#include "rom_error.h"
#include "sim/image/link_map.h"

namespace sim {

namespace {

constexpr uint32_t kPage = 0x1000;

uint32_t PageUp(uint32_t a) { return (a + kPage - 1) & ~(kPage - 1); }

}  // namespace

std::string LoadedImage::NameAt(uint32_t address) const {
  auto it = std::lower_bound(symbols.begin(), symbols.end(), std::make_pair(address, std::string()));
  return it != symbols.end() && it->first == address ? it->second : std::string();
}

uint32_t LoadedImage::AddressOf(std::string_view wanted) const {
  for (const auto& [address, name] : symbols) {
    if (name == wanted) return address;
  }
  return 0;
}

std::unique_ptr<LoadedImage> LoadImage(const std::filesystem::path& imageDir, const std::string& name, uint32_t place,
                                       uint32_t limit) {
  const std::filesystem::path file = imageDir / (name + ".efi");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    throw ImageEngineError("image engine: " + file.string() +
                           " is missing; build the images first (scripts/build.sh, or cmake --preset target && "
                           "cmake --build --preset target)");
  }
  std::vector<uint8_t> bytes;
  rom_builder::RebasedImage rebased;
  pe_check::PeImage parsed;
  try {
    bytes = pe_check::ReadFileBytes(file);
    parsed = pe_check::ParsePeImage(bytes);
    rebased = rom_builder::RebasePe32(bytes, place, file.string());
  } catch (const std::exception& e) {
    throw ImageEngineError(std::string("image engine: ") + e.what());
  }
  auto image = std::make_unique<LoadedImage>();
  image->name = name;
  image->base = place;
  image->size = parsed.size_of_image;
  image->entry = place + parsed.entry_point;
  if (PageUp(place + image->size) > limit) {
    throw ImageEngineError("image engine: the images do not fit the processor area");
  }
  std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(place)), 0, image->size);
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(place)), rebased.bytes.data(),
              std::min<size_t>(rebased.bytes.size(), image->size));
  for (const pe_check::Section& section : parsed.sections) {
    const uint32_t begin = place + section.virtual_address, end = begin + section.virtual_size;
    if (section.executable()) image->code.emplace_back(begin, end);
    if (section.writable()) {
      image->dataBegin = image->dataBegin == 0 ? begin : std::min(image->dataBegin, begin);
      image->dataEnd = std::max(image->dataEnd, end);
    }
  }
  std::filesystem::path map = file;
  map.replace_extension(".map");
  std::optional<std::vector<std::pair<uint32_t, std::string>>> symbols = ReadLinkMapSymbols(map, place);
  if (!symbols) throw ImageEngineError("image engine: cannot read the link map " + map.string());
  image->symbols = std::move(*symbols);
  std::filesystem::path lldmap = file;
  lldmap.replace_extension(".lldmap");
  image->codeChunks = ReadCodeChunks(lldmap, place);
  return image;
}

}  // namespace sim
