#include "sim/image/image_loading.h"

#include "sim/image/code_coverage.h"

#include <algorithm>
#include <cstring>
#include <mutex>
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

// A file's bytes, or nullopt when it cannot be read (a missing one too).
std::optional<std::vector<uint8_t>> BytesOf(const std::filesystem::path& path) {
  try {
    return pe_check::ReadFileBytes(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Images loaded so far in this process, by the bytes of their three files
// and where they were placed. Every boot on the image engine loads both
// images, and checking, rebasing and reading the link maps cost more than
// the rest of the engine's set-up; a file changed in any byte (a test's
// tampered image) is loaded afresh, and held to every check again.
struct Loaded {
  std::filesystem::path file;
  uint32_t place = 0, limit = 0;
  std::vector<uint8_t> efi, map, lldmap;
  LoadedImage image;
  std::vector<uint8_t> placed;  // the rebased image, as copied to `place`
};
void Place(uint32_t place, uint32_t size, const std::vector<uint8_t>& bytes) {
  std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(place)), 0, size);
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(place)), bytes.data(), std::min<size_t>(bytes.size(), size));
}

class LoadCache {
 public:
  // The image loaded before from these very files for this place, placed
  // there again; null when there is none.
  std::unique_ptr<LoadedImage> PlaceAgain(const Loaded& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Loaded& l : entries_) {
      if (l.place == key.place && l.limit == key.limit && l.file == key.file && l.efi == key.efi &&
          l.map == key.map && l.lldmap == key.lldmap) {
        Place(l.place, l.image.size, l.placed);
        return std::make_unique<LoadedImage>(l.image);
      }
    }
    return nullptr;
  }
  void Keep(Loaded loaded) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A few are enough: both images at each RAM slot a process uses.
    if (entries_.size() >= kEntries) entries_.erase(entries_.begin());
    entries_.push_back(std::move(loaded));
  }

 private:
  static constexpr size_t kEntries = 8;
  std::mutex mutex_;
  std::vector<Loaded> entries_;
};
LoadCache& Cache() {
  static LoadCache cache;
  return cache;
}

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
  std::filesystem::path map = file, lldmap = file;
  map.replace_extension(".map");
  lldmap.replace_extension(".lldmap");
  const std::string what = "image engine: " + file.string() + ": ";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    throw ImageRefusedError("image engine: " + file.string() +
                            " is missing; build the images first (scripts/build.sh, or cmake --preset target && "
                            "cmake --build --preset target). The folder holds, for each module, NAME.efi and its "
                            "link map NAME.map (and NAME.lldmap), as the target build writes them");
  }
  // The lld map only tells code from the constants merged into .text;
  // without it the engine scans the section's bytes, so it may be left out.
  if (!std::filesystem::is_regular_file(map, ec)) {
    throw ImageRefusedError(what + "its link map " + map.filename().string() +
                            " is missing beside it (the target build writes NAME.map and NAME.lldmap with each "
                            "image)");
  }
  std::vector<uint8_t> bytes;
  try {
    bytes = pe_check::ReadFileBytes(file);
  } catch (const std::exception& e) {
    throw ImageRefusedError(std::string("image engine: ") + e.what());
  }
  // The same three files as before, placed at the same address: what was
  // found then holds.
  Loaded key;
  key.file = file;
  key.place = place;
  key.limit = limit;
  key.efi = bytes;
  std::optional<std::vector<uint8_t>> mapBytes = BytesOf(map), lldmapBytes = BytesOf(lldmap);
  if (mapBytes) {
    key.map = std::move(*mapBytes);
    if (lldmapBytes) key.lldmap = std::move(*lldmapBytes);
    if (std::unique_ptr<LoadedImage> again = Cache().PlaceAgain(key)) return again;
  }
  rom_builder::RebasedImage rebased;
  pe_check::PeImage parsed;
  try {
    parsed = pe_check::ParsePeImage(bytes);
  } catch (const std::exception& e) {
    throw ImageRefusedError(what + "not a PE32 image: " + e.what());
  }
  try {
    // Rebasing holds the image to every rule of the image checker first.
    rebased = rom_builder::RebasePe32(bytes, place, file.string());
  } catch (const std::exception& e) {
    throw ImageRefusedError(std::string("image engine: ") + e.what());
  }
  std::optional<std::vector<std::pair<uint32_t, std::string>>> symbols = ReadLinkMapSymbols(map, place);
  if (!symbols) throw ImageRefusedError(what + "cannot read its link map " + map.string());
  auto image = std::make_unique<LoadedImage>();
  image->name = name;
  image->base = place;
  image->size = parsed.size_of_image;
  image->entry = place + parsed.entry_point;
  image->symbols = std::move(*symbols);
  image->fileHash = coverage::ImageHash(bytes);
  // The map and the image must be one link's: its symbols inside the
  // image, and the module's entry function where the image enters.
  for (const auto& [address, symbol] : image->symbols) {
    if (!image->Contains(address)) {
      throw ImageRefusedError(what + map.filename().string() + " places " + symbol + " at RVA " +
                              pe_check::Hex(address - place) + ", outside the image's " + std::to_string(image->size) +
                              " bytes: the map is not this image's");
    }
  }
  // The map's own head names the module and where it enters.
  const LinkMapHead head = ReadLinkMapHead(map);
  if (!head.module.empty() && head.module != name) {
    throw ImageRefusedError(what + "its link map " + map.filename().string() + " is the map of " + head.module +
                            ", not of " + name);
  }
  if (head.entry) {
    const auto [section, offset] = *head.entry;
    const bool known = section >= 1 && section <= parsed.sections.size();
    const uint32_t mapped = known ? parsed.sections[section - 1].virtual_address + offset : 0;
    if (!known || mapped != parsed.entry_point) {
      throw ImageRefusedError(what + "its entry point, RVA " + pe_check::Hex(parsed.entry_point) + ", is not the " +
                              name + " entry that " + map.filename().string() + " names" +
                              (known ? " (RVA " + pe_check::Hex(mapped) + ")" : "") +
                              ": the image is not the module its link map describes (another module's image?)");
    }
  }
  if (PageUp(place + image->size) > limit) {
    throw ImageEngineError("image engine: the images do not fit the processor area");
  }
  Place(place, image->size, rebased.bytes);
  for (const pe_check::Section& section : parsed.sections) {
    const uint32_t begin = place + section.virtual_address, end = begin + section.virtual_size;
    if (section.executable()) image->code.emplace_back(begin, end);
    if (section.writable()) {
      image->dataBegin = image->dataBegin == 0 ? begin : std::min(image->dataBegin, begin);
      image->dataEnd = std::max(image->dataEnd, end);
    }
  }
  image->codeChunks = ReadCodeChunks(lldmap, place);
  // Kept only when the maps could be read above.
  if (mapBytes) {
    key.image = *image;
    key.placed = std::move(rebased.bytes);
    Cache().Keep(std::move(key));
  }
  return image;
}

}  // namespace sim
