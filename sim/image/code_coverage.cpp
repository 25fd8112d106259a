/*
 * Records which instructions of the loaded images ran and which way their conditional jumps went,
 * and merges the result into a text file that processes share. The flags lie by RVA in Image
 * objects owned by one static Process; recorders only point to them, so successive recorders add
 * to the same flags. OnBlock marks translated blocks and settles the previous block's jump, Ran
 * marks one instruction, and OnInstruction keeps a separate record step by step. ClearBoot empties
 * the per-boot flags and leaves the lasting ones, which go through MergeIntoFile at process exit
 * if a store is named.
 */
#include "sim/image/code_coverage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "sim/hot_path.h"
#include "sim/image/image_engine.h"
#include "sim/image/instruction_decoding.h"
#include "sim/image/primitive_scan.h"

namespace sim::coverage {

namespace {

const uint8_t* Bytes(uint32_t address) { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)); }

// Prefixes that leave a jump's operand as it is: segment overrides (which
// a jump ignores), and the two of them that are branch hints (2E, 3E).
bool NeutralPrefix(uint8_t b) { return b == 0x2E || b == 0x3E || b == 0x26 || b == 0x36 || b == 0x64 || b == 0x65; }

std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

// 64-bit FNV-1a: each byte is XORed in before the multiplication, and the product wraps at 64
// bits. An empty span gives the starting value itself, "fnv1a64:cbf29ce484222325". The text holds
// no space, so it can stand as the HASH field of a store line, which Parse splits at whitespace.
std::string ImageHash(std::span<const uint8_t> bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  char text[32];
  std::snprintf(text, sizeof text, "fnv1a64:%016" PRIx64, h);
  return text;
}

// Gives both places a conditional jump can lead to, or nullopt for any other instruction. `length`
// must be the whole instruction, prefixes included, because the displacement counts from its end:
// 75 FE at 0x1000 has next 0x1002 and displacement -2, so its target is 0x1000. A prefix outside
// NeutralPrefix, such as 66 or 67, ends up as the opcode here and gives nullopt.
std::optional<ConditionalJump> DecodeConditionalJump(uint32_t address, const uint8_t* bytes, uint32_t length) {
  uint32_t n = 0;
  while (n < length && NeutralPrefix(bytes[n])) ++n;
  // Also catches a length of zero, before any byte is read as an opcode.
  if (n >= length) return std::nullopt;
  const uint8_t op = bytes[n];
  const uint32_t next = address + length;
  int32_t rel = 0;
  if ((op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3)) {
    // Jcc rel8; LOOPNE, LOOPE, LOOP, JECXZ rel8.
    if (length != n + 2) return std::nullopt;
    // The signed cast makes bytes from 80 up backward jumps; the sum below then wraps as 32-bit
    // addresses do.
    rel = static_cast<int8_t>(bytes[n + 1]);
  } else if (op == 0x0F && n + 1 < length && bytes[n + 1] >= 0x80 && bytes[n + 1] <= 0x8F) {
    // Jcc rel32.
    if (length != n + 6) return std::nullopt;
    std::memcpy(&rel, bytes + n + 2, 4);
  } else {
    return std::nullopt;
  }
  return ConditionalJump{next + static_cast<uint32_t>(rel), next};
}

// Says whether OnBlock must stop marking at this instruction. A zero length cuts nothing and reads
// no byte.
bool CutsBlock(const uint8_t* p, uint32_t length) {
  // PAUSE (F3 90) is the one primitive the engine lets run.
  return length != 0 && SpellsPrimitive(p, length) && !(p[0] == 0xF3 && length > 1 && p[1] == 0x90);
}

// ---- The store's text -----------------------------------------------------

void Merge(Store& into, const Store& from) {
  for (const auto& [key, image] : from) {
    auto [at, fresh] = into.try_emplace(key, image);
    if (fresh) continue;
    ImageFlags& mine = at->second;
    // The longer flag table wins; the added offsets start as not reached.
    if (mine.flags.size() < image.flags.size()) {
      mine.flags.resize(image.flags.size(), 0);
      mine.size = image.size;
    }
    for (size_t i = 0; i < image.flags.size(); ++i) mine.flags[i] |= image.flags[i];
  }
}

// Writes the text Parse reads back. Only offsets with a flag get a line, for example "0000001C rn"
// for a jump at 0x1C that ran and was not taken. Image names and hashes must hold no whitespace,
// or Parse would split them into extra fields.
std::string Format(const Store& store) {
  std::string text = "pei-image-coverage 1\n";
  for (const auto& [key, image] : store) {
    text += "image " + image.name + " " + image.hash + " " + std::to_string(image.size) + "\n";
    for (size_t offset = 0; offset < image.flags.size(); ++offset) {
      const uint8_t f = image.flags[offset];
      if (f == 0) continue;
      char line[32];
      std::snprintf(line, sizeof line, "%08zX %s%s%s\n", offset, (f & kReached) ? "r" : "", (f & kTaken) ? "t" : "",
                    (f & kNotTaken) ? "n" : "");
      text += line;
    }
    text += "end\n";
  }
  return text;
}

// Reads a store strictly: anything unexpected throws a CoverageError with `what` and the line
// number, so a damaged file is not taken for a smaller one. `fail` does not return, so the code
// after each check may rely on it.
Store Parse(const std::string& text, const std::string& what) {
  Store store;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    throw CoverageError(what + ":" + std::to_string(number) + ": " + why + " (an image coverage store: " +
                        "\"pei-image-coverage 1\", then per image an \"image NAME HASH SIZE\" line, its flagged "
                        "offsets and \"end\")");
  };
  // Null between images, when only an "image" line may come; otherwise the image whose offsets are
  // being read, until "end".
  ImageFlags* current = nullptr;
  while (std::getline(in, line)) {
    ++number;
    if (number == 1) {
      if (line != "pei-image-coverage 1") fail("not an image coverage store");
      continue;
    }
    std::istringstream fields(line);
    std::string first;
    if (!(fields >> first)) fail("an empty line");
    if (current == nullptr) {
      ImageFlags image;
      std::string extra;
      if (first != "image" || !(fields >> image.name >> image.hash >> image.size) || (fields >> extra)) {
        fail("expected \"image NAME HASH SIZE\"");
      }
      // Checked before the flags are allocated, so a bad number cannot ask for a huge table.
      if (image.size == 0 || image.size > 16 * 1024 * 1024) fail("an image size out of range");
      image.flags.assign(image.size, 0);
      auto [at, fresh] = store.try_emplace({image.name, image.hash}, std::move(image));
      if (!fresh) fail("a second entry of the same image");
      current = &at->second;
      continue;
    }
    if (first == "end") {
      current = nullptr;
      continue;
    }
    std::string letters, extra;
    // Exactly eight upper-case digits, as Format writes them: stoul below then meets no sign or
    // "0x" and no value above FFFFFFFF.
    if (first.size() != 8 || first.find_first_not_of("0123456789ABCDEF") != std::string::npos ||
        !(fields >> letters) || (fields >> extra)) {
      fail("expected an offset of 8 hex digits and its flags");
    }
    const unsigned long offset = std::stoul(first, nullptr, 16);
    if (offset >= current->flags.size()) fail("an offset past the image's size");
    uint8_t f = 0;
    for (const char c : letters) {
      // An unknown letter gives 0 and a repeated one is already in `f`; both are refused.
      const uint8_t bit = c == 'r' ? kReached : c == 't' ? kTaken : c == 'n' ? kNotTaken : 0;
      if (bit == 0 || (f & bit) != 0) fail("flags other than r, t and n, each once");
      f |= bit;
    }
    current->flags[offset] = f;
  }
  if (number == 0) fail("an empty file");
  if (current != nullptr) fail("the last image has no \"end\" line");
  return store;
}

Store ReadStore(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A file that does not exist yet is an empty store, which lets the first MergeIntoFile create
    // it. One that exists with no content is an error, raised by Parse.
    if (errno == ENOENT) return {};
    throw CoverageError(path.string() + ": cannot be read: " + ErrnoText());
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw CoverageError(path.string() + ": cannot be read");
  return Parse(text.str(), path.string());
}

// Adds a store to the file as one locked read, merge and replace, so processes that end together
// do not lose each other's flags.
void MergeIntoFile(const std::filesystem::path& path, const Store& store) {
  std::error_code ec;
  // An error here is left aside: if the directory is missing, opening the lock file below fails
  // and reports it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // The lock has a file of its own because the rename below puts a new file in the store's place;
  // a lock on the store itself would stay with the old one.
  const std::string lockName = path.string() + ".lock";
  const int lock = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) throw CoverageError(lockName + ": cannot be opened: " + ErrnoText());
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }  // closing releases the lock
  } unlock{lock};
  while (::flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) throw CoverageError(lockName + ": cannot be locked: " + ErrnoText());
  }
  // Must be read under the lock: a copy read earlier could miss what another process has just
  // added.
  Store all = ReadStore(path);
  Merge(all, store);
  const std::string text = Format(all);
  // Written beside the store, so the rename stays within one file system and a reader sees the old
  // text or the new, not half of one.
  const std::string temporary = path.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed before the check, so that a failed write of buffered text shows in the stream's
    // state.
    out.flush();
    if (!out) {
      std::filesystem::remove(temporary, ec);
      throw CoverageError(temporary + ": cannot be written");
    }
  }
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    throw CoverageError(path.string() + ": cannot be replaced: " + ec.message());
  }
}

// ---- The process's recording --------------------------------------------

struct CoverageRecorder::Block {
  // All positions in a block are RVAs, so it stays valid when the image is loaded at another base.
  uint32_t offset = 0, size = 0;  // RVA and bytes, as the emulator translated it
  std::vector<uint32_t> instructions;  // RVAs of the instructions a run marks
  bool jump = false;  // the last of them is a conditional jump
  uint32_t target = 0, fallThrough = 0;  // its RVAs
  uint32_t jumpAt = 0;
  // Starts at 0 while the process's epoch starts at 1, so a new block is marked on its first run.
  uint32_t epoch = 0;  // the boot whose flags have the instructions marked
  // An index into the image's `blocks`, not a pointer, since the vector moves its elements when it
  // grows; -1 ends the chain.
  int32_t next = -1;  // another block at the same offset (another size)
};

// What the process knows of one image, kept under its name and hash. `flags` last as long as the
// process, while the two boot tables are emptied by ClearBoot.
struct CoverageRecorder::Image {
  std::string name, hash;
  uint32_t base = 0, size = 0;  // where it lies in the engine now
  std::vector<uint8_t> flags, bootFlags;  // by RVA
  std::vector<uint8_t> bootStepFlags;  // by RVA, from OnInstruction
  std::vector<Block> blocks;
  std::vector<int32_t> blockAt;  // by RVA: the first block starting there, or -1
};

namespace {

// The recording of the whole process. Naming a store in the environment switches recording on from
// the start, and the destructor writes that store at exit.
struct Process {
  bool recording = false;
  std::string store;  // the file, or empty
  uint32_t epoch = 1;
  // Images are held by pointer because recorders keep raw Image pointers, which must stay good
  // while the map grows.
  std::map<std::pair<std::string, std::string>, std::unique_ptr<CoverageRecorder::Image>> images;

  Process() {
    if (const char* file = std::getenv(kStoreVariable); file != nullptr && *file != '\0') {
      store = file;
      recording = true;
    }
  }
  ~Process() {
    if (store.empty() || images.empty()) return;
    // An exception leaving a destructor would end the process, so a failed merge is only reported.
    try {
      MergeIntoFile(store, Recorded());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "image coverage: this process's share is lost: %s\n", e.what());
    }
  }
};

Process& TheProcess() {
  static Process process;
  return process;
}

}  // namespace

bool Recording() { return TheProcess().recording; }

// Switches recording on without naming a store: the flags can be read through Recorded, but
// without a store from the environment nothing is written at exit.
void Record() { TheProcess().recording = true; }

Store Recorded() {
  Store store;
  for (const auto& [key, image] : TheProcess().images) {
    store.emplace(key, ImageFlags{image->name, image->hash, image->size, image->flags});
  }
  return store;
}

// Starts a new boot. The raised epoch makes every known block mark its instructions again on its
// next run; without it OnBlock would skip them and the emptied boot flags would stay empty.
void ClearBoot() {
  Process& p = TheProcess();
  ++p.epoch;
  for (auto& [key, image] : p.images) {
    std::fill(image->bootFlags.begin(), image->bootFlags.end(), 0);
    std::fill(image->bootStepFlags.begin(), image->bootStepFlags.end(), 0);
  }
}

// Sets the counter of each flag seen in this boot and returns how many flags it found. Only the
// two images named here have a slot, and offsets from kMaxImageBytes up are left out. Counters are
// only set to 1, so the caller has to clear old ones.
uint32_t BootCounters(std::span<uint8_t, kItems> counters) {
  uint32_t set = 0;
  for (const auto& [key, image] : TheProcess().images) {
    const uint32_t slot = image->name == "RscRouterPei" ? 0 : image->name == "DKelInitPei" ? 1 : kSlots;
    if (slot >= kSlots) continue;
    const uint32_t end = std::min<uint32_t>(image->size, kMaxImageBytes);
    for (uint32_t offset = 0; offset < end; ++offset) {
      const uint8_t f = image->bootFlags[offset];
      if (f == 0) continue;
      for (const uint8_t flag : {kReached, kTaken, kNotTaken}) {
        if ((f & flag) == 0) continue;
        counters[Item(slot, offset, flag)] = 1;
        ++set;
      }
    }
  }
  return set;
}

// Gives two records of the same boot side by side: the flags from OnBlock and Ran, and those from
// OnInstruction.
std::vector<BootSet> BootSets() {
  std::vector<BootSet> sets;
  for (const auto& [key, image] : TheProcess().images) {
    sets.push_back(BootSet{image->name, image->bootFlags, image->bootStepFlags});
  }
  return sets;
}

// Finds or creates the process's entry for each image. One seen before, with the same name and
// hash, keeps its flags and decoded blocks.
CoverageRecorder::CoverageRecorder(std::span<const LoadedImage* const> images) {
  Process& p = TheProcess();
  for (const LoadedImage* loaded : images) {
    auto& slot = p.images[{loaded->name, loaded->fileHash}];
    if (!slot) {
      slot = std::make_unique<Image>();
      slot->name = loaded->name;
      slot->hash = loaded->fileHash;
      slot->size = loaded->size;
      slot->flags.assign(loaded->size, 0);
      slot->bootFlags.assign(loaded->size, 0);
      slot->bootStepFlags.assign(loaded->size, 0);
      slot->blockAt.assign(loaded->size, -1);
    }
    // Refreshed for every recorder, since the image may now lie elsewhere; the tables go by RVA
    // and need no change.
    slot->base = loaded->base;
    images_.push_back(slot.get());
  }
}

CoverageRecorder::~CoverageRecorder() = default;

// The recorder's lookups run at every block of every busy-wait pass and
// touch only its own tables: in the sanitizer build they go unchecked, like
// the machine model's hot paths (sim/hot_path.h).
SIM_UNCHECKED CoverageRecorder::Image* CoverageRecorder::ImageOf(uint32_t address) {
  Image* const* images = images_.data();
  for (size_t i = 0, n = images_.size(); i < n; ++i) {
    // One unsigned comparison tests both ends: with base 0x1000, address 0x0FFF gives 0xFFFFFFFF,
    // which is not below the size.
    if (address - images[i]->base < images[i]->size) return images[i];
  }
  return nullptr;
}

// Called with the start and size of a block about to count as run. The outcome of a conditional
// jump shows only in where the next block starts, so each call first settles the jump left pending
// by the one before, then marks its own instructions, then leaves its own jump pending.
SIM_UNCHECKED void CoverageRecorder::OnBlock(uint32_t address, uint32_t size) {
  Image* image = ImageOf(address);
  if (image == nullptr) return;
  const uint32_t offset = address - image->base;
  // Raw pointers on this path: in the sanitizer build the vectors' checked
  // accessors stay calls, at every block of every boot.
  uint8_t* const flags = image->flags.data();
  uint8_t* const bootFlags = image->bootFlags.data();
  if (pendingImage_ == image) {
    // A jump at RVA 0x10 with target 0x18 and fall-through 0x12 is marked not taken if this block
    // starts at 0x12. If both places are the same, both flags are set; if neither matches, none
    // is.
    const uint8_t direction =
        (offset == pendingTarget_ ? kTaken : 0) | (offset == pendingFallThrough_ ? kNotTaken : 0);
    flags[pendingJump_] |= direction;
    bootFlags[pendingJump_] |= direction;
  }
  pendingImage_ = nullptr;
  // Blocks that start at the same offset are told apart by size, since a different size covers
  // other instructions.
  int32_t index = image->blockAt.data()[offset];
  while (index >= 0 && image->blocks.data()[index].size != size) index = image->blocks.data()[index].next;
  if (index < 0) {
    // First run of this block: decode it once, up to its end or the first
    // instruction that cuts it.
    Block block;
    block.offset = offset;
    block.size = size;
    // Decoding stops at the image's end even if the block's size reaches past it.
    const uint32_t end = std::min(address + size, image->base + image->size);
    bool cut = false;
    decoder_.Sweep(address, end, [&](uint32_t at, const uint8_t* bytes, uint32_t length) {
      if (cut) return;
      // The cutting instruction itself is still listed; those after it are not, as starting the
      // block does not show that they ran.
      block.instructions.push_back(at - image->base);
      if (CutsBlock(bytes, length)) {
        cut = true;
        return;
      }
      // Only an instruction that ends exactly where the block ends can be its closing jump.
      if (at + length == address + size) {
        if (const auto jump = DecodeConditionalJump(at, bytes, length)) {
          block.jump = true;
          block.jumpAt = at - image->base;
          // A target outside the image wraps to an RVA not below its size, so it can match no
          // block offset.
          block.target = jump->target - image->base;
          block.fallThrough = jump->fallThrough - image->base;
        }
      }
    });
    // The new block goes to the head of the chain for its offset.
    block.next = image->blockAt[offset];
    index = static_cast<int32_t>(image->blocks.size());
    image->blocks.push_back(std::move(block));
    image->blockAt[offset] = index;
  }
  Block& block = image->blocks.data()[index];
  const uint32_t epoch = TheProcess().epoch;
  // Marking once per boot is enough, as the flags are only ORed in. Busy-wait passes skip the
  // loop, but the jump below is set pending each time because its direction can differ from pass
  // to pass.
  if (block.epoch != epoch) {
    const uint32_t* at = block.instructions.data();
    for (size_t i = 0, n = block.instructions.size(); i < n; ++i) {
      flags[at[i]] |= kReached;
      bootFlags[at[i]] |= kReached;
    }
    block.epoch = epoch;
  }
  if (block.jump) {
    pendingImage_ = image;
    pendingJump_ = block.jumpAt;
    pendingTarget_ = block.target;
    pendingFallThrough_ = block.fallThrough;
  }
}

// Marks a single instruction outside the block path, with a jump direction if the caller knows
// one; 0 marks it as reached only.
void CoverageRecorder::Ran(uint32_t address, uint8_t direction) {
  Image* image = ImageOf(address);
  if (image == nullptr) return;
  const uint32_t offset = address - image->base;
  image->flags[offset] |= kReached | direction;
  image->bootFlags[offset] |= kReached | direction;
}

// Drops both pending jumps, so that the first block or instruction afterwards is not taken for the
// outcome of a jump from before.
void CoverageRecorder::Resume() {
  pendingImage_ = nullptr;
  stepPending_.reset();
}

// The counterpart of OnBlock for single instructions: it settles the previous jump, marks this
// address and leaves its own jump pending. It writes only bootStepFlags, so the two records stay
// independent.
void CoverageRecorder::OnInstruction(uint32_t address) {
  Image* image = ImageOf(address);
  if (image == nullptr) return;
  const uint32_t offset = address - image->base;
  if (stepPending_ && stepImage_ == image) {
    // Compared as full addresses, unlike the RVAs in OnBlock, because the decoded jump is kept as
    // it came.
    const uint8_t direction = (address == stepPending_->target ? kTaken : 0) |
                              (address == stepPending_->fallThrough ? kNotTaken : 0);
    image->bootStepFlags[stepJump_] |= direction;
  }
  stepPending_.reset();
  image->bootStepFlags[offset] |= kReached;
  const uint32_t length = decoder_.LengthAt(address);
  if (const auto jump = DecodeConditionalJump(address, Bytes(address), length)) {
    stepPending_ = jump;
    stepJump_ = offset;
    stepImage_ = image;
  }
}

}  // namespace sim::coverage
