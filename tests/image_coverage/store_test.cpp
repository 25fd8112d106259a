// The coverage store: its text form read back as written, refused with the
// line when it is not a store, united from several processes at once, and
// the jumps and cuts the recorder decodes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/image/code_coverage.h"

namespace {

namespace coverage = sim::coverage;
using coverage::kNotTaken;
using coverage::kReached;
using coverage::kTaken;

// The size is taken before flags is moved from, and always equals the number of flags, as one byte
// stands for one offset of the image.
coverage::ImageFlags Flags(std::string name, std::string hash, std::vector<uint8_t> flags) {
  const auto size = static_cast<uint32_t>(flags.size());
  return coverage::ImageFlags{std::move(name), std::move(hash), size, std::move(flags)};
}

// The key is the pair of name and hash. emplace keeps the first of two images with the same key,
// so flags to be united have to go through Merge.
coverage::Store StoreOf(std::initializer_list<coverage::ImageFlags> images) {
  coverage::Store store;
  for (const coverage::ImageFlags& image : images) store.emplace(std::make_pair(image.name, image.hash), image);
  return store;
}

// The images are given in the opposite order to the expected text, so the sorting shows. Offsets
// without flags get no line: DKelInitPei has flags at 0 and 2 of 3 bytes, and the size in its
// image line is what lets the reader restore the others as 0.
TEST(CoverageStoreText, IsSortedAndReadsBackAsWritten) {
  const coverage::Store store =
      StoreOf({Flags("RscRouterPei", "fnv1a64:00000000000000bb", {0, kReached, 0, kReached | kTaken}),
               Flags("DKelInitPei", "fnv1a64:00000000000000aa", {kReached | kTaken | kNotTaken, 0, kReached | kNotTaken})});
  const std::string text = coverage::Format(store);
  EXPECT_EQ(text,
            "pei-image-coverage 1\n"
            "image DKelInitPei fnv1a64:00000000000000aa 3\n"
            "00000000 rtn\n"
            "00000002 rn\n"
            "end\n"
            "image RscRouterPei fnv1a64:00000000000000bb 4\n"
            "00000001 r\n"
            "00000003 rt\n"
            "end\n");
  const coverage::Store back = coverage::Parse(text, "store");
  ASSERT_EQ(back.size(), 2u);
  // Comparing the text written again covers names, hashes, sizes and flags in one check.
  EXPECT_EQ(coverage::Format(back), text);
}

TEST(CoverageStoreText, ImagesOfOneNameAndAnotherHashStayApart) {
  coverage::Store a = StoreOf({Flags("DKelInitPei", "fnv1a64:0000000000000001", {kReached, 0})});
  // An offset means something only within one build of an image. Were the hash not part of the
  // key, these two would become one entry with both offsets reached.
  coverage::Merge(a, StoreOf({Flags("DKelInitPei", "fnv1a64:0000000000000002", {0, kReached})}));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a.at({"DKelInitPei", "fnv1a64:0000000000000001"}).flags, (std::vector<uint8_t>{kReached, 0}));
  EXPECT_EQ(a.at({"DKelInitPei", "fnv1a64:0000000000000002"}).flags, (std::vector<uint8_t>{0, kReached}));
}

TEST(CoverageStoreText, MergeUnitesTheFlags) {
  coverage::Store a = StoreOf({Flags("DKelInitPei", "h", {kReached, kReached | kTaken, 0})});
  // The three offsets cover the cases: reached only in the first store, reached in both with
  // opposite directions, and reached only in the second. At offset 1, rt and rn unite to rtn.
  coverage::Merge(a, StoreOf({Flags("DKelInitPei", "h", {0, kReached | kNotTaken, kReached})}));
  EXPECT_EQ(a.at({"DKelInitPei", "h"}).flags, (std::vector<uint8_t>{kReached, kReached | kTaken | kNotTaken, kReached}));
}

struct BadStore {
  // The name becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  const char* text;
  const char* says;  // in the error, after "store:"
};

class CoverageStoreRefuses : public ::testing::TestWithParam<BadStore> {};

TEST_P(CoverageStoreRefuses, NamingTheLine) {
  try {
    coverage::Parse(GetParam().text, "store");
    FAIL() << "accepted";
  } catch (const coverage::CoverageError& e) {
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the store's name, the line number and the reason. An exception of another type is not
    // caught here and fails the test.
    EXPECT_EQ(std::string(e.what()).rfind(std::string("store:") + GetParam().says, 0), 0u) << e.what();
  }
}

const BadStore kBadStores[] = {
    {"Empty", "", "0: an empty file"},
    {"AnotherFile", "hello\n", "1: not an image coverage store"},
    {"NoImageLine", "pei-image-coverage 1\n00000000 r\n", "2: expected \"image NAME HASH SIZE\""},
    {"OffsetPastTheImage", "pei-image-coverage 1\nimage A h 2\n00000002 r\nend\n", "3: an offset past the image's size"},
    {"UnknownFlag", "pei-image-coverage 1\nimage A h 2\n00000001 rx\nend\n", "3: flags other than r, t and n"},
    {"FlagTwice", "pei-image-coverage 1\nimage A h 2\n00000001 rr\nend\n", "3: flags other than r, t and n"},
    {"ShortOffset", "pei-image-coverage 1\nimage A h 2\n1 r\nend\n", "3: expected an offset of 8 hex digits"},
    {"NoEnd", "pei-image-coverage 1\nimage A h 2\n00000001 r\n", "3: the last image has no \"end\" line"},
    {"SameImageTwice", "pei-image-coverage 1\nimage A h 2\nend\nimage A h 2\nend\n", "4: a second entry of the same image"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CoverageStoreRefuses, ::testing::ValuesIn(kBadStores),
                         [](const auto& info) { return std::string(info.param.name); });

// Processes that merge at once, each its own offset: every offset is in the
// file afterwards, so none of them overwrote another's share.
TEST(CoverageStoreFile, ParallelMergesLoseNothing) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / ("coverage_store_" + std::to_string(::getpid()));
  // Removes what an earlier process with the same id may have left. The folder is not created
  // again here, so the merges have to make it themselves.
  std::filesystem::remove_all(dir);
  const std::filesystem::path file = dir / "store.txt";
  constexpr int kProcesses = 12;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Process i marks only offset i, so a share that was overwritten shows as a 0 at a known
      // place.
      std::vector<uint8_t> flags(kProcesses, 0);
      flags[static_cast<size_t>(i)] = kReached;
      int status = 0;
      // A single merge could be over before the next process starts. With 20 rounds in each of 12
      // processes, 240 merges compete for the file.
      for (int round = 0; round < 20; ++round) {
        try {
          coverage::MergeIntoFile(file, StoreOf({Flags("DKelInitPei", "h", flags)}));
        } catch (...) {
          status = 1;
        }
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Both parts are needed: a child killed by a signal has no exit status to read.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const coverage::Store store = coverage::ReadStore(file);
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store.begin()->second.flags, std::vector<uint8_t>(kProcesses, kReached));
  // Nothing but the store and its lock is left in the folder.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  // A directory iterator gives entries in no particular order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"store.txt", "store.txt.lock"}));
  std::filesystem::remove_all(dir);
}

// This lets a first run start without a store to prepare. The image-coverage command then judges
// such a store as one in which no image was booted.
TEST(CoverageStoreFile, AMissingFileIsAnEmptyStore) {
  EXPECT_TRUE(coverage::ReadStore(std::filesystem::path(::testing::TempDir()) / "no-such-coverage-store").empty());
}

struct JumpCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::optional<coverage::ConditionalJump> jump;  // at address 0x1000
};

class ConditionalJumps : public ::testing::TestWithParam<JumpCase> {};

TEST_P(ConditionalJumps, DecodeToTargetAndFallThrough) {
  const JumpCase& c = GetParam();
  const auto jump =
      coverage::DecodeConditionalJump(0x1000, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
  // Stops on a mismatch, so below a decoded jump always has an expected one to compare with.
  ASSERT_EQ(jump.has_value(), c.jump.has_value());
  if (jump) {
    EXPECT_EQ(jump->target, c.jump->target);
    EXPECT_EQ(jump->fallThrough, c.jump->fallThrough);
  }
}

// The target is the address after the instruction plus the signed displacement. JeForward is 2
// bytes long: 0x1002 + 0x10 = 0x1012. In JneBackward 0xFE is -2, which leads back to 0x1000.
// JbRel32 takes 6 bytes: 0x1006 + 0x100 = 0x1106. A hint prefix counts towards the length, so
// BranchHintTaken falls through to 0x1003.
const JumpCase kJumps[] = {
    {"JeForward", {0x74, 0x10}, coverage::ConditionalJump{0x1012, 0x1002}},
    {"JneBackward", {0x75, 0xFE}, coverage::ConditionalJump{0x1000, 0x1002}},
    {"JbRel32", {0x0F, 0x82, 0x00, 0x01, 0x00, 0x00}, coverage::ConditionalJump{0x1106, 0x1006}},
    {"JgRel32Backward", {0x0F, 0x8F, 0xFA, 0xFF, 0xFF, 0xFF}, coverage::ConditionalJump{0x1000, 0x1006}},
    {"Jecxz", {0xE3, 0x05}, coverage::ConditionalJump{0x1007, 0x1002}},
    {"Loop", {0xE2, 0xF0}, coverage::ConditionalJump{0x0FF2, 0x1002}},
    {"BranchHintTaken", {0x3E, 0x74, 0x02}, coverage::ConditionalJump{0x1005, 0x1003}},
    {"JmpIsNoConditionalJump", {0xEB, 0x02}, std::nullopt},
    {"CallIsNone", {0xE8, 0, 0, 0, 0}, std::nullopt},
    {"OperandSizeJumpIsRefused", {0x66, 0x0F, 0x84, 0x00, 0x01}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConditionalJumps, ::testing::ValuesIn(kJumps),
                         [](const auto& info) { return std::string(info.param.name); });

struct CutCase {
  const char* name;
  std::vector<uint8_t> bytes;
  // Whether a translated block ends at this instruction.
  bool cuts;
};

class BlockCuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(BlockCuts, AreThePrimitivesTheEngineStepsPast) {
  EXPECT_EQ(coverage::CutsBlock(GetParam().bytes.data(), static_cast<uint32_t>(GetParam().bytes.size())),
            GetParam().cuts);
}

// SIDT and SGDT share the opcode 0F 01 and differ only in bits 3 to 5 of the next byte: 0x08 holds
// 1 there and 0x00 holds 0, so the decoder must look at that byte. PAUSE is NOP behind an F3
// prefix and must not be taken for a cut.
const CutCase kCuts[] = {
    {"Rdtsc", {0x0F, 0x31}, true},
    {"SidtThroughEax", {0x0F, 0x01, 0x08}, true},
    {"SgdtIsNone", {0x0F, 0x01, 0x00}, false},
    {"Cli", {0xFA}, true},
    {"Sti", {0xFB}, true},
    {"Pushfw", {0x66, 0x9C}, true},
    {"PauseRunsOn", {0xF3, 0x90}, false},
    {"Nop", {0x90}, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, BlockCuts, ::testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
