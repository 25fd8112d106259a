// FindPolicyBlock over tables that end right before an inaccessible page:
// a read at or beyond a table's total length would fault.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "controller_init/policy_block.h"
#include "tests/power_gpio_tasks/task_board.h"

namespace tasks {
namespace {

// Memory whose last `size` accessible bytes end where a guard page begins.
class GuardedBytes {
 public:
  explicit GuardedBytes(const std::vector<uint8_t>& bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds the data up to whole pages and adds one for the guard. With 4096-byte pages, 69 bytes
    // take (69 + 4095) / 4096 + 1 = 2 pages.
    pages_ = (bytes.size() + page - 1) / page + 1;
    map_ = static_cast<uint8_t*>(mmap(nullptr, pages_ * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (map_ == MAP_FAILED) throw std::runtime_error("mmap failed");
    uint8_t* guard = map_ + (pages_ - 1) * page;
    if (mprotect(guard, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
    // Aligns the end of the data, not its start, with the guard page, so reading even one byte too
    // far faults.
    data_ = guard - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
    size_ = pages_ * page;
  }
  ~GuardedBytes() { munmap(map_, size_); }
  // The destructor unmaps the pages, so a copy would unmap them a second time.
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  const uint8_t* data() const { return data_; }

 private:
  uint8_t* map_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t pages_ = 0;
  // Length of the whole mapping with its guard page, as munmap needs it, not the length of the
  // data.
  size_t size_ = 0;
};

// Preset into the output pointer to show whether the lookup wrote to it. Being nonzero, it also
// exposes a lookup that stores null on failure.
const void* const kUntouched = reinterpret_cast<const void*>(0x5A5A5A5A);

// On success, block holds the offset from the table's start in pointer form, because the memory is
// unmapped before the caller sees the result. Otherwise it is kUntouched.
struct Lookup {
  EFI_STATUS status;
  const void* block;
};

// The table lies at the very end of its memory, `total` bytes long.
Lookup Find(const std::vector<uint8_t>& table) {
  GuardedBytes memory(table);
  const void* block = kUntouched;
  const EFI_STATUS status = FindPolicyBlock(memory.data(), &block);
  return {status, block == kUntouched ? kUntouched
                                      : reinterpret_cast<const void*>(static_cast<const uint8_t*>(block) -
                                                                      memory.data())};
}

// Puts an expected offset in the same pointer form that Find returns, so the two compare directly.
const void* At(uintptr_t offset) { return reinterpret_cast<const void*>(offset); }

// Blocks start after the 36-byte header, and each length leads to the next block: 36 + 40 + 24 =
// 100 for the third one. A wanted block of 33 bytes is just long enough to include byte 32.
TEST(FindPolicyBlock, FindsTheBlockByItsGuid) {
  const struct {
    const char* shows;
    std::vector<uint8_t> table;
    uintptr_t at;
  } cases[] = {
      {"the first block", PolicyTable({Block(kPolicyBlock, 33)}), 36},
      {"the third block, after two by their lengths",
       PolicyTable({Block(kOtherBlock, 40), Block(kOtherBlock, 24), Block(kPolicyBlock, 48)}), 100},
      {"a zero-length block that is the wanted one", PolicyTable({Block(kPolicyBlock, 33)}, 3), 36},
      {"exactly 33 bytes left for it", PolicyTable({Block(kOtherBlock, 24), Block(kPolicyBlock, 33)}), 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    const Lookup found = Find(c.table);
    EXPECT_EQ(found.status, EFI_SUCCESS);
    EXPECT_EQ(found.block, At(c.at));
  }
}

TEST(FindPolicyBlock, NotFoundLeavesTheBlockAndReadsWithinTheTable) {
  std::vector<uint8_t> zeroLength = PolicyTable({Block(kOtherBlock, 40)}, 4);
  // Clears the block's length field, so stepping by it never leaves offset 36. Only the count of 4
  // ends the search.
  zeroLength[36 + 2] = 0;
  zeroLength[36 + 3] = 0;
  const struct {
    const char* shows;
    std::vector<uint8_t> table;
  } cases[] = {
      {"no blocks counted", PolicyTable({}, 0)},
      {"count 0 although a block is there", PolicyTable({Block(kPolicyBlock, 40)}, 0)},
      {"only other blocks", PolicyTable({Block(kOtherBlock, 40), Block(kOtherBlock, 30)})},
      {"a zero-length block compared again for every count", zeroLength},
      {"more blocks counted than present, the present ones filling the table",
       PolicyTable({Block(kOtherBlock, 40), Block(kOtherBlock, 24)}, 5)},
      {"a block header reaching past the total length", PolicyTable({Block(kOtherBlock, 40), Block(kOtherBlock, 24)}, 3, 36 + 40 + 20)},
      {"the wanted block without its byte 32", PolicyTable({Block(kPolicyBlock, 40)}, 1, 36 + 32)},
      {"a total shorter than the header", PolicyTable({}, 1, 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    std::vector<uint8_t> table = c.table;
    // The memory ends at the total length the table states.
    const uint16_t total = static_cast<uint16_t>(table[2] | (table[3] << 8));
    // Cuts the bytes beyond the stated total, so the guard page begins right there: a total of 36
    // + 40 + 20 = 96 leaves 20 bytes of the second block, less than its 24-byte header. A total
    // below 36 is not applied, which keeps the full header readable.
    if (total >= 36) table.resize(total);
    const Lookup found = Find(table);
    EXPECT_EQ(found.status, EFI_NOT_FOUND);
    EXPECT_EQ(found.block, kUntouched);
  }
}

TEST(FindPolicyBlock, TableAtAnOddAddress) {
  std::vector<uint8_t> bytes(1, 0);
  // These 36 + 27 + 33 = 96 bytes end at the guard page, so the wanted block, 63 bytes in, starts
  // at an odd address.
  const std::vector<uint8_t> table = PolicyTable({Block(kOtherBlock, 27), Block(kPolicyBlock, 33)});
  bytes.insert(bytes.end(), table.begin(), table.end());
  GuardedBytes memory(bytes);
  const void* block = kUntouched;
  EXPECT_EQ(FindPolicyBlock(memory.data() + 1, &block), EFI_SUCCESS);
  // The memory is still mapped here, so the pointer itself can be compared.
  EXPECT_EQ(block, memory.data() + 1 + 36 + 27);
}

}  // namespace
}  // namespace tasks
