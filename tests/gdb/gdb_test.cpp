// The server with the real gdb in batch mode, against the fake target:
// gdb must take the target description, read registers and memory, use
// the target's own breakpoint, step, run a monitor command and see the
// target end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/gdb/session.h"
#include "tests/gdb/fake_target.h"
#include "tests/gdb/session_rig.h"

extern char** environ;

namespace sim::gdb::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs gdb in batch mode with the commands, output and errors into
// `output`; its exit status, or -1 when it could not be started.
int RunGdb(const std::vector<std::string>& commands, const std::filesystem::path& output) {
  // timeout(1) only as a guard: the server's own guard ends a hung
  // session first.
  std::vector<std::string> arguments = {"timeout", "120", PEI_GDB, "-batch", "-nx"};
  for (const std::string& command : commands) {
    arguments.push_back("-ex");
    arguments.push_back(command);
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RealGdb, DebugsTheFakeTargetFromConnectToExit) {
  if (std::string_view(PEI_GDB).empty() || !std::filesystem::exists(PEI_GDB)) {
    GTEST_SKIP() << "gdb is not installed (Debian package gdb)";
  }
  FakeTarget target;
  Listener listener = Listener::Open("127.0.0.1", 0);
  std::optional<SessionEnd> end;
  std::thread server([&] {
    auto connection = listener.Accept(kGuard);
    if (!connection) return;
    Session session(*connection, target, SessionOptions{kGuard});
    end = session.Serve();
  });
  const auto output = std::filesystem::path(::testing::TempDir()) / "gdb_session.txt";
  const int status = RunGdb(
      {
          "target remote 127.0.0.1:" + std::to_string(listener.Port()),
          "info registers eip eax cs",
          "show architecture",
          "x/4xb 0x100e",
          "break *0x1008",
          "continue",
          "stepi",
          "print/x $pc",
          "x/1xb 0x1024",
          "print/x *(unsigned char*)0x2000",
          "monitor time",
          "delete",
          "continue",
      },
      output);
  server.join();
  const std::string session = ReadFile(output);
  SCOPED_TRACE(session);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->kind, SessionEnd::Kind::kTargetExited);
  // The description was taken: no complaint, the i386 names.
  EXPECT_THAT(session, Not(HasSubstr("rejected target-supplied description")));
  EXPECT_THAT(session, HasSubstr("The target architecture is set to \"auto\" (currently \"i386\")."));
  EXPECT_THAT(session, ContainsRegex("eip +0x1000 +0x1000"));
  EXPECT_THAT(session, ContainsRegex("eax +0x11223344 +287454020"));
  EXPECT_THAT(session, ContainsRegex("cs +0x10 +16"));
  EXPECT_THAT(session, ContainsRegex("0x100e:\t0x90\t0x90\t0x00\t0x00"));
  EXPECT_THAT(session, HasSubstr("Breakpoint 1, 0x00001008 in ?? ()"));
  EXPECT_THAT(session, HasSubstr("$1 = 0x100a"));
  EXPECT_THAT(session, ContainsRegex("0x1024:\t0x04"));
  EXPECT_THAT(session, HasSubstr("Cannot access memory at address 0x2000"));
  EXPECT_THAT(session, HasSubstr("virtual time 42 ns"));
  EXPECT_THAT(session, ContainsRegex("exited with code 03\\]"));
  // The breakpoint was the target's: gdb wrote nothing into memory.
  for (const std::string& entry : target.log) EXPECT_THAT(entry, Not(HasSubstr("write"))) << entry;
  EXPECT_THAT(target.log, ::testing::Contains("insert 0 1008 1"));
  EXPECT_THAT(target.log, ::testing::Contains("monitor time"));
}

}  // namespace
}  // namespace sim::gdb::testing
