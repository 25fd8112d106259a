#include "output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "rom_error.h"
#include "tools/common/interrupt_cleanup.h"

namespace rom_builder {
namespace {

namespace fs = std::filesystem;

// A temporary file beside `path`, removed on destruction unless committed.
class TemporaryFile {
 public:
  explicit TemporaryFile(const fs::path& path) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string name = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
      throw RomWriteError(path.string() + ": cannot create a temporary file beside it: " + std::strerror(errno));
    }
    name_ = name;
    cleanup_ = pei_tools::RemoveOnInterrupt(name_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  TemporaryFile(TemporaryFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), name_(std::exchange(other.name_, {})), cleanup_(std::move(other.cleanup_)) {}
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlink(name_.c_str());
  }

  void Write(const std::vector<std::uint8_t>& bytes, const fs::path& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t written = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) throw RomWriteError(path.string() + ": cannot write: " + std::strerror(errno));
      done += static_cast<std::size_t>(written);
    }
    // Temporary files are created 0600; the output gets what a new file
    // of the user's would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, 0666 & ~mask) != 0 || ::close(std::exchange(fd_, -1)) != 0) {
      throw RomWriteError(path.string() + ": cannot write: " + std::strerror(errno));
    }
  }

  void CommitAs(const fs::path& path) {
    if (std::rename(name_.c_str(), path.c_str()) != 0) {
      throw RomWriteError(path.string() + ": cannot write: " + std::strerror(errno));
    }
    name_.clear();
    cleanup_.Release();
  }

 private:
  int fd_ = -1;
  std::string name_;
  // Removed by an interrupt too, until it is renamed into place.
  pei_tools::RemoveOnInterrupt cleanup_{};
};

}  // namespace

void CheckOutputPath(const fs::path& path, const std::string& what) {
  std::error_code error;
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (!fs::is_directory(folder, error)) {
    throw RomBuildError(what + " " + path.string() + ": the folder " + folder.string() + " does not exist");
  }
  const fs::file_status status = fs::status(path, error);
  // A missing path is fine. Status follows symbolic links, so a link to a regular file passes.
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    throw RomBuildError(what + " " + path.string() + ": exists and is not a regular file");
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    throw RomBuildError(what + " " + path.string() + ": the folder " + folder.string() + " is not writable");
  }
}

struct StagedOutputs::Staged {
  fs::path path;
  TemporaryFile file;
};

StagedOutputs::StagedOutputs(const std::vector<OutputFile>& files) {
  staged_.reserve(files.size());
  for (const OutputFile& file : files) {
    staged_.push_back(Staged{file.path, TemporaryFile(file.path)});
    staged_.back().file.Write(file.bytes, file.path);
  }
}

StagedOutputs::~StagedOutputs() = default;

void StagedOutputs::Commit() {
  for (Staged& s : staged_) s.file.CommitAs(s.path);
}

}  // namespace rom_builder
