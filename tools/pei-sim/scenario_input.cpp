/*
 * Loads scenario text into memory from a named file or from a stream, and hands back either the
 * text or a finished error line, never both. The file path is vetted twice, by name and again on
 * the open descriptor, before bytes are read into a buffer one byte larger than the limit. The
 * stream path has no type or size to ask for, so that extra byte is its sole size check. Failures
 * are returned in the result rather than thrown.
 */
#include "tools/pei-sim/scenario_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/pei-sim/scenario.h"

namespace peisim {

namespace {

// The size is absent when reading stopped just past the limit, because the full length is then
// unknown.
std::string TooLarge(const std::string& name, std::optional<uint64_t> size) {
  std::string text = name + ": the scenario is ";
  if (size) text += std::to_string(*size) + " bytes, ";
  return text + "over the limit of " + std::to_string(kMaxScenarioBytes) + " bytes (1 MiB)";
}

std::string NotAFile(const std::string& path, mode_t mode) {
  if (S_ISDIR(mode)) return path + ": is a folder, not a scenario file";
  const char* what = S_ISCHR(mode) || S_ISBLK(mode) ? "a device" : S_ISFIFO(mode) ? "a pipe" : "not a regular file";
  return path + ": is " + what + ", not a scenario file (give a file, or - to read standard input)";
}

// Closes the descriptor on every path out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

ScenarioInput ReadFile(const std::string& path) {
  ScenarioInput input{path, std::nullopt, ""};
  // Leaves the text as nullopt, so an error result never carries partial content.
  auto fail = [&](std::string message) {
    input.error = std::move(message);
    return input;
  };
  if (path.empty()) return fail("pei-sim: the scenario file name is empty");
  // The type first, from the name: opening a pipe or some devices would
  // block or act on the device.
  struct stat named {};
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &named) != 0) {
    return fail(path + ": cannot open the scenario file: " + std::strerror(errno));
  }
  if (!S_ISREG(named.st_mode)) return fail(NotAFile(path, named.st_mode));
  if (static_cast<uint64_t>(named.st_size) > kMaxScenarioBytes) return fail(TooLarge(path, named.st_size));
  // Without blocking, in case the name now points elsewhere; checked again
  // on what was opened.
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return fail(path + ": cannot open the scenario file: " + std::strerror(errno));
  struct stat opened {};
  if (::fstat(file.fd, &opened) != 0) return fail(path + ": cannot read the scenario file: " + std::strerror(errno));
  if (!S_ISREG(opened.st_mode)) return fail(NotAFile(path, opened.st_mode));
  // One byte more than the limit tells a file that grew past it.
  std::string text(kMaxScenarioBytes + 1, '\0');
  size_t have = 0;
  while (have < text.size()) {
    // A single read may return fewer bytes than asked; each pass continues after those already
    // held.
    const ssize_t n = ::read(file.fd, text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(path + ": cannot read the scenario file: " + std::strerror(errno));
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  // With a limit of 1048576, a count of 1048577 means too large, while exactly 1048576 passes.
  if (have > kMaxScenarioBytes) return fail(TooLarge(path, std::nullopt));
  text.resize(have);
  input.text = std::move(text);
  return input;
}

ScenarioInput ReadStream(std::istream& in) {
  ScenarioInput input{"<stdin>", std::nullopt, ""};
  std::string text(kMaxScenarioBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const size_t have = static_cast<size_t>(in.gcount());
  // A short input sets the end and fail bits too, so only the bad bit signals a real read error.
  if (in.bad()) {
    input.error = "<stdin>: cannot read the scenario from standard input";
  } else if (have > kMaxScenarioBytes) {
    input.error = TooLarge(input.name, std::nullopt);
  } else {
    text.resize(have);
    input.text = std::move(text);
  }
  return input;
}

}  // namespace

ScenarioInput ReadScenarioInput(const std::string& path, std::istream& standardInput) {
  return path == "-" ? ReadStream(standardInput) : ReadFile(path);
}

}  // namespace peisim
