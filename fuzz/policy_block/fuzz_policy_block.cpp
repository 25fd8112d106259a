// FindPolicyBlock on arbitrary policy tables.
//
// The table sits at the very end of a heap block that ends at the table's
// stated total length (and holds at least the 36-byte header), at any
// alignment: AddressSanitizer catches any read beyond the table.
//
// The expected outcome comes from a walk written here. Where the table
// keeps its limits (every block header the walk looks at lies within the
// total length, and byte 32 of the wanted block too) the walk decides
// alone: that block, or EFI_NOT_FOUND. Where a block the walk reaches
// would cross the end, the lookup may refuse or may find a genuine block
// further on, but never one that crosses the end.
//
// Input layout: byte 0 the table's misalignment (bits 1-0), then the
// table's bytes from its start (total length at 2, block count at 30,
// blocks from 36); bytes past the input read as zero.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "controller_init/policy_block.h"
#include "fuzz/common/fuzz_input.h"
#include "fuzz/common/heap_check.h"

namespace {

constexpr const char* kTarget = "fuzz_policy_block";
constexpr size_t kHeader = 36;
constexpr EFI_GUID kWanted = {0x93826157, 0xDC85, 0x4E34, {0xAE, 0xD9, 0x6E, 0xA1, 0x0D, 0xF9, 0xE3, 0xA7}};

uint16_t Read16(const std::vector<uint8_t>& t, size_t at) { return static_cast<uint16_t>(t[at] | (t[at + 1] << 8)); }

bool Names(const std::vector<uint8_t>& t, size_t blockAt) {
  return std::memcmp(&t[blockAt + 8], &kWanted, sizeof kWanted) == 0;
}

struct Walk {
  std::optional<size_t> found;  // offset of the block the walk takes
  bool crossed = false;  // the walk reached a block that crosses the end
};

// The walk over a table whose bytes beyond its total length do not exist.
Walk Reference(const std::vector<uint8_t>& t, size_t total) {
  Walk w;
  const unsigned count = Read16(t, 30);
  size_t offset = kHeader;
  for (unsigned seen = 0; seen < count; ++seen) {
    if (offset > total) return w;
    // The block's length (bytes 2-3) and GUID (8-23) must lie within.
    if (offset + 24 > total) {
      w.crossed = true;
      return w;
    }
    if (Names(t, offset)) {
      if (offset + 33 > total) {
        w.crossed = true;
      } else {
        w.found = offset;
      }
      return w;
    }
    offset += Read16(t, offset + 2);
  }
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::HeapCheck heap(kTarget);
  fuzz::Input in(data, size);
  const size_t misalign = in.U8() & 3;
  const std::span<const uint8_t> given = in.Rest();

  std::vector<uint8_t> table(kHeader, 0);
  std::copy_n(given.begin(), std::min(given.size(), table.size()), table.begin());
  const size_t total = Read16(table, 2);
  table.resize(std::max(total, kHeader), 0);
  std::copy_n(given.begin(), std::min(given.size(), table.size()), table.begin());

  auto storage = std::make_unique<uint8_t[]>(misalign + table.size());
  uint8_t* at = storage.get() + misalign;
  std::memcpy(at, table.data(), table.size());

  const VOID* const untouched = reinterpret_cast<const VOID*>(0x5EB1C0DEu);
  const VOID* block = untouched;
  const EFI_STATUS status = FindPolicyBlock(at, &block);

  const Walk ref = Reference(table, total);
  const std::string what =
      fuzz::Text("total %zu, count %u, misalign %zu: ", total, static_cast<unsigned>(Read16(table, 30)), misalign);
  if (status != EFI_SUCCESS && status != EFI_NOT_FOUND) {
    fuzz::Broken(kTarget, what + fuzz::Text("status 0x%X", status));
  }
  if (status == EFI_NOT_FOUND) {
    if (block != untouched) fuzz::Broken(kTarget, what + "EFI_NOT_FOUND changed the block pointer");
    if (ref.found) fuzz::Broken(kTarget, what + fuzz::Text("not found; the block at %zu is the one", *ref.found));
    return 0;
  }
  const auto* found = static_cast<const uint8_t*>(block);
  if (found < at || found >= at + table.size()) fuzz::Broken(kTarget, what + "the block lies outside the table");
  const size_t offset = static_cast<size_t>(found - at);
  if (ref.found) {
    if (offset != *ref.found) fuzz::Broken(kTarget, what + fuzz::Text("found %zu, expected %zu", offset, *ref.found));
    return 0;
  }
  if (!ref.crossed) fuzz::Broken(kTarget, what + fuzz::Text("found %zu in a table without the block", offset));
  // Beyond a crossing block: only a genuine block within the table.
  if (offset < kHeader || offset + 33 > total || !Names(table, offset)) {
    fuzz::Broken(kTarget, what + fuzz::Text("found %zu, which is not a whole block of the table", offset));
  }
  return 0;
}
