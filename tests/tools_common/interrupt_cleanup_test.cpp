// Temporary files registered for removal are gone after SIGINT, SIGTERM,
// SIGHUP or SIGPIPE, and the process ends by that signal. Each case runs in
// a child process: the handlers are the process's own, and the test
// program's stay as they were.
#include "tools/common/interrupt_cleanup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

class InterruptCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("interrupt_cleanup_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Make(const std::string& name) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path) << "x";
    return path;
  }

  // Runs `body` in a child process; its wait status.
  static int InChild(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      body();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  fs::path dir_;
};

TEST_F(InterruptCleanup, EachSignalRemovesTheRegisteredFilesAndEndsTheProcessByIt) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(signal);
    const std::string left = Make("left.tmp"), released = Make("released.tmp"), kept = Make("kept.out");
    const int status = InChild([&] {
      pei_tools::RemoveOnInterrupt a(left);
      pei_tools::RemoveOnInterrupt b(released);
      b.Release();  // renamed into place: no longer the command's to remove
      std::raise(signal);
      ::_exit(0);  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), signal) << "a shell then reports 128 + " << signal;
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(released));
    EXPECT_TRUE(fs::exists(kept));
    fs::remove(released);
    fs::remove(kept);
  }
}

TEST_F(InterruptCleanup, AFileWhoseRegistrationEndedIsLeftAlone) {
  const std::string path = Make("done.tmp");
  const int status = InChild([&] {
    { pei_tools::RemoveOnInterrupt scoped(path); }
    pei_tools::RemoveOnInterrupt moved = pei_tools::RemoveOnInterrupt(Make("moved.tmp"));
    std::raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(dir_ / "moved.tmp")) << "a moved registration still removes its file";
}

TEST_F(InterruptCleanup, AnIgnoredSignalStaysIgnored) {
  const std::string path = Make("nohup.tmp");
  const int status = InChild([&] {
    std::signal(SIGHUP, SIG_IGN);  // as under nohup
    pei_tools::RemoveOnInterrupt a(path);
    std::raise(SIGHUP);
    ::_exit(7);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(InterruptCleanup, MoreFilesThanItHoldsAreRefused) {
  const int status = InChild([&] {
    std::vector<pei_tools::RemoveOnInterrupt> held;
    for (std::size_t i = 0; i < pei_tools::kMaxCleanupPaths; ++i) held.emplace_back(Make("f" + std::to_string(i)));
    try {
      pei_tools::RemoveOnInterrupt one_more(Make("over"));
    } catch (const std::length_error&) {
      ::_exit(3);
    }
    ::_exit(1);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

}  // namespace
