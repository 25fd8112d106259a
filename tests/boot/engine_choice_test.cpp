// The image engine's cases without images: skipped, or failed when CI
// requires the images, and either way saying how to build them.
#include "tests/boot/engine_choice.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace boot {
namespace {

using ::testing::HasSubstr;
using ::testing::TestPartResult;

// Sets PEI_IMAGES_REQUIRED for a scope and puts it back after.
class RequiredSetting {
 public:
  // A null value removes the variable, which ImagesRequired() treats like any setting other than
  // "1".
  explicit RequiredSetting(const char* value) {
    // Copied into a string first, because the setenv or unsetenv below may invalidate the pointer
    // getenv returned.
    if (const char* old = std::getenv("PEI_IMAGES_REQUIRED")) old_ = old;
    value ? setenv("PEI_IMAGES_REQUIRED", value, 1) : unsetenv("PEI_IMAGES_REQUIRED");
  }
  ~RequiredSetting() { old_ ? setenv("PEI_IMAGES_REQUIRED", old_->c_str(), 1) : unsetenv("PEI_IMAGES_REQUIRED"); }

 private:
  // Empty when the variable was unset before, so the destructor unsets it again instead of leaving
  // an empty value.
  std::optional<std::string> old_;
};

constexpr const char* kNowhere = "/nonexistent/images";

TEST(EngineChoice, MissingImagesAreNamedWithHowToBuildThem) {
  const std::string missing = MissingImages(sim::Engine::Image, kNowhere);
  for (const char* part : {"/nonexistent/images", "RscRouterPei.efi", "RscRouterPei.map", "DKelInitPei.efi",
                           "DKelInitPei.map", "scripts/build.sh", "cmake --build --preset target"}) {
    EXPECT_THAT(missing, HasSubstr(part));
  }
  // The native engine returns before the folder is looked at, so even kNowhere yields "".
  EXPECT_EQ(MissingImages(sim::Engine::Native, kNowhere), "") << "the native engine needs no images";
}

TEST(EngineChoice, WithoutImagesACaseIsSkippedUnlessTheyAreRequired) {
  struct Row {
    const char* setting;  // nullptr: unset
    TestPartResult::Type result;
  };
  const Row rows[] = {
      {nullptr, TestPartResult::kSkip},
      {"0", TestPartResult::kSkip},
      {"1", TestPartResult::kFatalFailure},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting ? row.setting : "unset");
    ::testing::TestPartResultArray results;
    {
      // The inner scope ends the interception before the checks below, so their own failures reach
      // the real test and not `results`.
      RequiredSetting setting(row.setting);
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      // FAIL and GTEST_SKIP return only from RequireEngine, so the native call still runs; it adds
      // no result, which leaves exactly one.
      RequireEngine(sim::Engine::Image, kNowhere);
      RequireEngine(sim::Engine::Native, kNowhere);
    }
    // Fatal, since reading result 0 below needs an entry to exist.
    ASSERT_EQ(results.size(), 1) << "only the image engine needs the images";
    EXPECT_EQ(results.GetTestPartResult(0).type(), row.result);
    EXPECT_THAT(results.GetTestPartResult(0).message(), HasSubstr("scripts/build.sh"));
  }
}

}  // namespace
}  // namespace boot
