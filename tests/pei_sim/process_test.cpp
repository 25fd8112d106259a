// pei-sim as a separate process, where its edges show: signals that
// interrupt it, a standard output that cannot be written, and the progress
// line on a terminal (a pseudo-terminal here) and nowhere else.
//
// Nothing here waits on the host clock: each test reads what the process
// writes (a pipe, the pseudo-terminal, the folder's inotify events) until
// the moment it needs, and the process ends on its own or by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kScenarios = std::string(PEI_SOURCE_DIR) + "/scenarios/";

// A board whose one boot takes many seconds of host time: every sideband
// message times out, and the forced-power task spends some 54 s of virtual
// time in busy reads.
std::vector<std::string> LongBoot() {
  return {kScenarios + "pad-not-host-owned.toml", "--set", "sideband.busy-reads=never"};
}
// A sweep of a few seconds: 256 boots of a controller that never answers.
std::vector<std::string> SlowSweep() { return {"sweep", kScenarios + "controller-never-done.toml"}; }

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void CloseOnExec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

// pei-sim ARGS with standard input from /dev/null and standard output and
// error on the given descriptors.
pid_t Spawn(const std::vector<std::string>& args, int out, int err) {
  std::vector<std::string> all = args;
  all.insert(all.begin(), PEI_SIM_BINARY);
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int none = ::open("/dev/null", O_RDONLY);
    ::dup2(none, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Ends a child that a failed assertion left running (one that waits on a
// named pipe would wait for ever); a child already waited for is gone.
struct Reaper {
  pid_t pid;
  ~Reaper() {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
};

int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Reads `fd` until the text read holds `until` (or to its end when
// `until` is empty, or the writer is gone); everything read.
std::string ReadUntil(int fd, const std::string& until = "") {
  std::string text;
  char buffer[4096];
  while (until.empty() || text.find(until) == std::string::npos) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, or EIO on a terminal whose last writer is gone
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    CloseWrite();
    if (read >= 0) ::close(read);
  }
  void CloseWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

struct Terminal {
  int master = -1, slave = -1;
  Terminal() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
      CloseOnExec(master);
      CloseOnExec(slave);
    }
  }
  ~Terminal() {
    CloseSlave();
    if (master >= 0) ::close(master);
  }
  void CloseSlave() {
    if (slave >= 0) ::close(slave);
    slave = -1;
  }
};

// The texts of a progress line as a terminal receives them: each update
// is "\r TEXT \x1b[K", the end "\r\x1b[K".
std::vector<std::string> ProgressTexts(const std::string& stream) {
  std::vector<std::string> texts;
  size_t at = 0;
  while ((at = stream.find('\r', at)) != std::string::npos) {
    const size_t end = stream.find("\x1b[K", at);
    if (end == std::string::npos) break;
    texts.push_back(stream.substr(at + 1, end - at - 1));
    at = end;
  }
  return texts;
}

class PeiSimProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("pei_sim_process_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::set<std::string> Folder() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }
  std::string In(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// An interrupted command leaves no file behind, whichever of the three
// signals ends it, and ends by that signal (130, 143 or 129 in a shell).
TEST_F(PeiSimProcess, AnInterruptedRunLeavesNoFileAndEndsByTheSignal) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    // During the boot: the outputs were checked, and no file of theirs is
    // made until the boot is over.
    {
      Pipe err;
      const int none = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      const pid_t pid = Spawn(
          Join(Join({"run"}, LongBoot()), {"--progress", "--json", In("boot.json"), "--vcd", In("boot.vcd")}), none,
          err.write);
      const Reaper reaper{pid};
      ::close(none);
      err.CloseWrite();
      ReadUntil(err.read, "\x1b[K");  // the first progress line: the boot runs
      EXPECT_EQ(Folder(), std::set<std::string>{}) << "a file made before the boot ended";
      ::kill(pid, signal);
      const int status = Wait(pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), signal);
      EXPECT_EQ(Folder(), std::set<std::string>{});
    }
    // While the outputs are written: the trace is in its temporary file,
    // and the VCD goes to a named pipe that nobody reads, so the command
    // waits there until the signal comes.
    {
      ASSERT_EQ(::mkfifo(In("boot.vcd").c_str(), 0600), 0);
      const int watch = ::inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, dir_.c_str(), IN_MODIFY | IN_CLOSE_WRITE), 0);
      const int none = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      Pipe err;
      const pid_t pid = Spawn({"run", "--trace", In("boot.jsonl"), "--vcd", In("boot.vcd")}, none, err.write);
      const Reaper reaper{pid};
      ::close(none);
      err.CloseWrite();
      // The trace is written whole once a file that was written to is
      // closed. Should the command end instead, its standard error ends
      // too, and says why.
      std::set<std::string> modified;
      std::string written, said;
      alignas(inotify_event) char buffer[4096];
      while (written.empty()) {
        pollfd fds[2] = {{watch, POLLIN, 0}, {err.read, POLLIN, 0}};
        ASSERT_GT(::poll(fds, 2, -1), 0);
        if (fds[1].revents != 0) {
          const ssize_t n = ::read(err.read, buffer, sizeof buffer);
          ASSERT_GT(n, 0) << "pei-sim ended before it wrote its outputs: " << said;
          said.append(buffer, static_cast<size_t>(n));
        }
        if (fds[0].revents == 0) continue;
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
          const std::string name = e->len ? e->name : "";
          if (e->mask & IN_MODIFY) modified.insert(name);
          if ((e->mask & IN_CLOSE_WRITE) && modified.count(name)) written = name;
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
      ::close(watch);
      EXPECT_TRUE(std::regex_match(written, std::regex(R"(\.boot\.jsonl\.pei-sim-\d+-\d+\.tmp)"))) << written;
      EXPECT_EQ(Folder(), (std::set<std::string>{written, "boot.vcd"}));
      ::kill(pid, signal);
      const int status = Wait(pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), signal);
      EXPECT_EQ(Folder(), std::set<std::string>{"boot.vcd"}) << "the temporary file was left behind";
      fs::remove(In("boot.vcd"));
    }
  }
}

// A reader of standard output that went away (`| head`) ends the command
// by SIGPIPE while it writes its outputs, and the temporary file of an
// output written before is removed.
TEST_F(PeiSimProcess, AReaderThatWentAwayLeavesNoFile) {
  Pipe out, err;
  ::close(out.read);
  out.read = -1;
  const pid_t pid = Spawn({"run", "--trace", In("boot.jsonl"), "--vcd", "-"}, out.write, err.write);
  const Reaper reaper{pid};
  out.CloseWrite();
  err.CloseWrite();
  const std::string said = ReadUntil(err.read);
  const int status = Wait(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status << said;
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_NE(said.find("pei-sim: normal-boot"), std::string::npos) << "the report went to standard error";
  EXPECT_EQ(Folder(), std::set<std::string>{});
}

// A standard output that takes nothing (/dev/full) fails every command
// that writes there with status 3, and no output file is put in place.
TEST_F(PeiSimProcess, AStandardOutputThatCannotBeWrittenFailsTheCommand) {
  const std::string scenario = kScenarios + "normal-boot.toml";
  struct Case {
    std::vector<std::string> args;
    std::string lost;  // what the message says was lost
  };
  const Case cases[] = {
      {{"run", "--json", In("boot.json"), "--vcd", In("boot.vcd")}, "the report"},
      {{"run", "--trace", "-", "--json", In("boot.json")}, "--trace -: cannot write to standard output"},
      {{"sweep", scenario, "--boot-mode", "s3", "--json", In("sweep.json")}, "the decision table"},
      {{"check", scenario}, "the output"},
      {{"compare", scenario, "--module-data", "stick"}, "the output"},
      {{"--help"}, "the output"},
      {{"run", "--help"}, "the output"},
      {{"--version"}, "the output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    Pipe err;
    const pid_t pid = Spawn(c.args, full, err.write);
    const Reaper reaper{pid};
    ::close(full);
    err.CloseWrite();
    const std::string said = ReadUntil(err.read);
    const int status = Wait(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 3) << said;
    EXPECT_NE(said.find("pei-sim: "), std::string::npos) << said;
    EXPECT_NE(said.find(c.lost), std::string::npos) << said;
    EXPECT_EQ(Folder(), std::set<std::string>{});
  }
}

// On a terminal, a long boot tells how far it is: the virtual time it has
// reached, the step and the task it is in.
TEST_F(PeiSimProcess, ALongRunShowsItsVirtualTimeAndTaskOnATerminal) {
  Terminal terminal;
  ASSERT_GE(terminal.master, 0);
  const int none = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = Spawn(Join({"run"}, LongBoot()), none, terminal.slave);
  const Reaper reaper{pid};
  ::close(none);
  terminal.CloseSlave();
  // The forced-power task holds the boot for most of its virtual time.
  const std::string shown = ReadUntil(terminal.master, "end of PEI, task 3 DKelForcePower\x1b[K");
  ::kill(pid, SIGTERM);
  Wait(pid);
  const std::vector<std::string> texts = ProgressTexts(shown);
  ASSERT_FALSE(texts.empty()) << shown;
  const std::regex line(R"(at \d+(\.\d{3})? (ns|us|ms|s) of virtual time, [A-Za-z :-]+(, task \d+ \w+)?)");
  for (const std::string& text : texts) EXPECT_TRUE(std::regex_match(text, line)) << text;
  EXPECT_EQ(texts.back().substr(texts.back().find(" of virtual time")),
            " of virtual time, end of PEI, task 3 DKelForcePower");
}

// A sweep on a terminal counts its boots and tells the time left, and
// clears the line before it ends.
TEST_F(PeiSimProcess, ASweepCountsItsBootsOnATerminal) {
  Terminal terminal;
  ASSERT_GE(terminal.master, 0);
  const int none = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = Spawn(SlowSweep(), none, terminal.slave);
  const Reaper reaper{pid};
  ::close(none);
  terminal.CloseSlave();
  const std::string shown = ReadUntil(terminal.master);
  const int status = Wait(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::vector<std::string> texts = ProgressTexts(shown);
  ASSERT_GE(texts.size(), 2u) << shown;
  const std::regex line(
      R"(\d+ of 256 boots(, about \d+ (s|min \d\d s|h \d\d min) left)?(; boot \d+ at \d+(\.\d{3})? (ns|us|ms|s))?)");
  for (size_t i = 0; i + 1 < texts.size(); ++i) EXPECT_TRUE(std::regex_match(texts[i], line)) << texts[i];
  EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
  EXPECT_EQ(texts.back(), "") << "the line is cleared at the end";
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K");
}

// Where no person reads it, there is no progress: redirected output, a
// report that goes to standard error (an output of -), --no-progress.
// --progress forces it into a pipe, which shows that the same work lasts
// long enough to show it.
TEST_F(PeiSimProcess, ProgressOnlyWhereAPersonReadsItOrWhenAskedFor) {
  struct Case {
    std::vector<std::string> args;
    bool terminal;  // standard error is a terminal, else a pipe
    bool shown;
  };
  const Case cases[] = {
      {SlowSweep(), false, false},
      {Join(SlowSweep(), {"--no-progress"}), true, false},
      {Join(SlowSweep(), {"--json", "-"}), true, false},
      {Join(SlowSweep(), {"--progress"}), false, true},
      {Join({"run"}, LongBoot()), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + (c.terminal ? " on a terminal" : " into a pipe"));
    Terminal terminal;
    Pipe pipe;
    const int none = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = Spawn(c.args, none, c.terminal ? terminal.slave : pipe.write);
    const Reaper reaper{pid};
    ::close(none);
    terminal.CloseSlave();
    pipe.CloseWrite();
    const std::string said = ReadUntil(c.terminal ? terminal.master : pipe.read);
    const int status = Wait(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Only the progress line erases to the end of the line.
    EXPECT_EQ(said.find("\x1b[K") != std::string::npos, c.shown) << said.substr(0, 400);
  }
}

}  // namespace
