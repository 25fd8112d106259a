/*
 * Turns the text of the linker's maps into symbols, an entry point and code ranges. Each reader
 * opens its file itself, goes through it line by line and picks out lines by their shape, skipping
 * the rest. Symbol and chunk addresses are moved up by the caller's base, while the entry stays a
 * section and offset.
 */
#include "sim/image/link_map.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace sim {

std::string Undecorate(const std::string& symbol) {
  if (!symbol.empty() && symbol[0] == '_') return symbol.substr(1);
  // For ?Name@@YAXXZ the first @ is at index 5, so 4 characters from index 1 give Name.
  if (!symbol.empty() && symbol[0] == '?') return symbol.substr(1, symbol.find('@') - 1);
  return symbol;
}

// The "Publics by Value" lines: section:offset, name, Rva+Base, object.
// Linked at base 0, Rva+Base is the RVA.
std::optional<std::vector<std::pair<uint32_t, std::string>>> ReadLinkMapSymbols(const std::filesystem::path& path,
                                                                               uint32_t base) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<std::pair<uint32_t, std::string>> symbols;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string place, name, rva;
    if (!(fields >> place >> name >> rva)) continue;
    // Four digits, a colon and eight more make 13 characters; with a 16-character third field,
    // this tells symbol lines from headings.
    if (place.size() != 13 || place[4] != ':' || rva.size() != 16) continue;
    symbols.emplace_back(base + static_cast<uint32_t>(std::stoull(rva, nullptr, 16)), Undecorate(name));
  }
  // LoadedImage::NameAt does a binary search and needs this order; names sharing an address sort
  // alphabetically, and it returns the first.
  std::sort(symbols.begin(), symbols.end());
  return symbols;
}

// " DKelInitPei" first, then header lines, and among them
// " entry point at         0001:0000018b".
LinkMapHead ReadLinkMapHead(const std::filesystem::path& path) {
  std::ifstream in(path);
  LinkMapHead head;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      std::istringstream(line) >> head.module;
      first = false;
      continue;
    }
    constexpr std::string_view kEntry = "entry point at";
    const size_t at = line.find(kEntry);
    if (at == std::string::npos) continue;
    std::istringstream fields(line.substr(at + kEntry.size()));
    std::string place;
    if (fields >> place && place.size() == 13 && place[4] == ':') {
      // 0001:0000018b gives section 1 and offset 0x18b, which LoadImage adds to that section's
      // virtual address.
      head.entry = std::make_pair(static_cast<uint16_t>(std::stoul(place.substr(0, 4), nullptr, 16)),
                                  static_cast<uint32_t>(std::stoul(place.substr(5), nullptr, 16)));
    }
    break;
  }
  return head;
}

// Each input-section line starts with its address and size, eight hex
// digits each: "000001e8 000000d1     1  NAME.efi.lto.obj:(.text)".
std::vector<std::pair<uint32_t, uint32_t>> ReadCodeChunks(const std::filesystem::path& path, uint32_t base) {
  std::ifstream in(path);
  std::vector<std::pair<uint32_t, uint32_t>> chunks;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 18 || line.find(":(.text") == std::string::npos) continue;
    const uint32_t address = static_cast<uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16));
    const uint32_t size = static_cast<uint32_t>(std::stoul(line.substr(9, 8), nullptr, 16));
    // With base 0, 000001e8 and 000000d1 give [0x1e8, 0x2b9); an empty section leaves nothing to
    // decode.
    if (size != 0) chunks.emplace_back(base + address, base + address + size);
  }
  return chunks;
}

}  // namespace sim
