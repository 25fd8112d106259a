/*
 * Collects the outputs a command was asked for, checks where each may go, and writes them in two
 * phases. Add queues an output, Check resolves its path into a kind and a target, Write produces
 * the content, and Commit puts the finished temporary files in place. Check has to come before
 * Write, which relies on the kind and target stored there. A failed write is only recorded at
 * first; Commit reports it and then renames nothing. The destructor removes any temporary file
 * still left.
 */
#include "tools/pei-sim/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "tools/common/interrupt_cleanup.h"

namespace peisim {

namespace fs = std::filesystem;

// The kind decides which paths count: standard output uses neither `target` nor `temporary`, an
// in-place output only `target`, a file both. A non-empty `temporary` means there is a file on
// disk that still has to be renamed or removed.
struct OutputFiles::Output {
  enum class Kind : uint8_t { StandardOutput, File, InPlace };
  std::string option;
  std::string path;  // as given
  Kind kind = Kind::File;
  bool usable = false;  // passed the checks of its own path
  fs::path target;  // the file written, symbolic links followed
  fs::path temporary;  // written beside the target; empty once renamed or removed
  pei_tools::RemoveOnInterrupt cleanup;  // of `temporary`, while it exists
  bool written = false;
  std::string failure;  // why writing it failed

  // "--vcd boot.vcd"
  std::string Named() const { return option + " " + path; }
};

namespace {

std::string Errno() { return std::strerror(errno); }

// Removes a temporary file, if any.
void Discard(fs::path& temporary, pei_tools::RemoveOnInterrupt& cleanup) {
  // An empty path means nothing is left to remove, so calling this again after a commit or an
  // earlier discard does nothing.
  if (temporary.empty()) return;
  std::error_code ignored;
  fs::remove(temporary, ignored);
  // Released only after the removal, so an interrupt between the two steps cannot leave the file
  // behind.
  cleanup.Release();
  temporary.clear();
}

// Whether two outputs (or an output and the input) are one file.
bool SameFile(const fs::path& a, const fs::path& b) {
  // Two existing files are compared by identity, so two hard links to one file count as the same.
  // If either is missing, only the resolved paths can be compared.
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  return a == b;
}

}  // namespace

OutputFiles::OutputFiles(std::string program) : program_(std::move(program)) {}

OutputFiles::~OutputFiles() {
  for (auto& o : outputs_) Discard(o->temporary, o->cleanup);
}

bool OutputFiles::CreateBeside(Output& o, std::string& error) {
  const fs::path folder = o.target.parent_path();
  for (;;) {
    // For target boot.vcd, program pei-sim, process 812 and count 0 the name is
    // ".boot.vcd.pei-sim-812-0.tmp". It lies in the target's own folder because rename() cannot
    // move a file to another file system.
    const fs::path candidate = folder / ("." + o.target.filename().string() + "." + program_ + "-" +
                                         std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".tmp");
    // Registered before it exists, so that no moment leaves it behind on an
    // interrupt; the name holds this process' id, so nothing else owns it.
    pei_tools::RemoveOnInterrupt cleanup(candidate.string());
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      // Only the existence of the file matters here, so the descriptor is already closed; Write
      // opens the file again by its path.
      o.temporary = candidate;
      o.cleanup = std::move(cleanup);
      return true;
    }
    // Only a name already taken is worth another try with the next count. Another error, such as a
    // folder without write permission, would come back for every name and the loop would not end.
    if (errno != EEXIST) {
      error = "cannot create a file in the folder " + folder.string() + ": " + Errno();
      return false;
    }
    cleanup.Release();  // a file of that name exists and is not ours to remove
  }
}

// The order of the calls is the order in which problems are reported and files are renamed.
void OutputFiles::Add(std::string option, std::string path, bool asked) {
  if (!asked) return;
  auto o = std::make_unique<Output>();
  o->option = std::move(option);
  o->path = std::move(path);
  outputs_.push_back(std::move(o));
}

// Runs three passes and gathers the problems instead of stopping at the first, so the user sees
// them together. An output that fails the first pass stays not `usable`, and the later passes skip
// it.
bool OutputFiles::Check(const std::string& input, std::ostream& err) {
  bool ok = true;
  auto problem = [&](const std::string& what) {
    err << program_ << ": " << what << "\n";
    ok = false;
  };

  // Each path on its own.
  for (auto& o : outputs_) {
    if (o->path.empty()) {
      problem(o->option + ": the file name is empty (give a file, or - for standard output)");
      continue;
    }
    if (o->path == "-") {
      o->kind = Output::Kind::StandardOutput;
      o->usable = true;
      continue;
    }
    const fs::path path(o->path);
    const std::string name = path.filename().string();
    // "out/" has an empty file name, and "." and ".." can only be folders. This is decided from
    // the text alone, so it also holds when the folder does not exist.
    if (name.empty() || name == "." || name == "..") {
      problem(o->Named() + ": names a folder, not a file");
      continue;
    }
    std::error_code ec;
    // symlink_status looks at the link itself and status at what it points to. Without the pair, a
    // dangling link would look like a file yet to be created.
    const fs::file_status link = fs::symlink_status(path, ec);
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_symlink(link) && !fs::exists(status)) {
      problem(o->Named() + ": is a symbolic link to nothing");
      continue;
    }
    if (fs::exists(status)) {
      if (fs::is_directory(status)) {
        problem(o->Named() + ": is a folder, not a file");
        continue;
      }
      if (fs::is_regular_file(status)) {
        o->kind = Output::Kind::File;
      } else if (fs::is_character_file(status) || fs::is_block_file(status) || fs::is_fifo(status)) {
        o->kind = Output::Kind::InPlace;
      } else {
        problem(o->Named() + ": is neither a file, a device nor a pipe");
        continue;
      }
      // Replacing a file by rename needs write permission on the folder only, so without this test
      // a write-protected file would be replaced.
      if (::access(path.c_str(), W_OK) != 0) {
        problem(o->Named() + ": exists and cannot be written: " + Errno());
        continue;
      }
      // With links resolved, Commit renames over the file behind a link and the link itself stays.
      o->target = fs::canonical(path, ec);
      if (ec) {
        problem(o->Named() + ": " + ec.message());
        continue;
      }
    } else {
      o->kind = Output::Kind::File;
      // The file does not exist yet, so only the existing part of the path can be resolved. Making
      // it absolute first lets "a.vcd" and "./a.vcd" compare equal.
      o->target = fs::weakly_canonical(fs::absolute(path), ec);
      if (ec) {
        problem(o->Named() + ": " + ec.message());
        continue;
      }
      // A bare name such as "boot.vcd" has no parent path; its folder is the current one.
      const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
      const fs::file_status folderStatus = fs::status(folder, ec);
      if (!fs::exists(folderStatus)) {
        problem(o->Named() + ": the folder " + folder.string() + " does not exist");
        continue;
      }
      if (!fs::is_directory(folderStatus)) {
        problem(o->Named() + ": " + folder.string() + " is not a folder");
        continue;
      }
    }
    o->usable = true;
  }

  // The outputs together, and against the input.
  for (size_t i = 0; i < outputs_.size(); ++i) {
    const Output& a = *outputs_[i];
    if (!a.usable) continue;
    for (size_t j = i + 1; j < outputs_.size(); ++j) {
      const Output& b = *outputs_[j];
      // A pair of standard output and a file cannot clash, so only pairs of two streams or two
      // paths go on.
      if (!b.usable || (a.kind == Output::Kind::StandardOutput) != (b.kind == Output::Kind::StandardOutput)) continue;
      if (a.kind == Output::Kind::StandardOutput) {
        problem(a.option + " and " + b.option + " both go to standard output (-); at most one output can");
      } else if (SameFile(a.target, b.target)) {
        problem(a.option + " and " + b.option + " both name " + a.target.string() +
                "; each output needs a file of its own");
      }
    }
    if (a.kind != Output::Kind::StandardOutput && !input.empty() && input != "-" &&
        SameFile(a.target, fs::weakly_canonical(fs::absolute(input)))) {
      problem(a.Named() + ": is the scenario file; writing it would replace the scenario");
    }
  }

  // A file of its own beside each target, made and removed at once: the
  // folder takes new files. The file that holds the output is made only
  // when the output is written, after the boot.
  for (auto& o : outputs_) {
    if (!o->usable || o->kind != Output::Kind::File) continue;
    std::string error;
    if (!CreateBeside(*o, error)) {
      problem(o->Named() + ": " + error);
      continue;
    }
    Discard(o->temporary, o->cleanup);
  }
  return ok;
}

// Meaningful only after Check, since every output has the kind File until then.
bool OutputFiles::UsesStandardOutput() const {
  return std::any_of(outputs_.begin(), outputs_.end(),
                     [](const auto& o) { return o->kind == Output::Kind::StandardOutput; });
}

void OutputFiles::Write(std::string_view option, std::ostream& standardOutput,
                        const std::function<void(std::ostream&)>& write) {
  for (auto& o : outputs_) {
    if (o->option != option) continue;
    o->written = true;
    switch (o->kind) {
      case Output::Kind::StandardOutput:
        write(standardOutput);
        standardOutput.flush();
        if (!standardOutput) o->failure = "cannot write to standard output";
        break;
      case Output::Kind::File:
      case Output::Kind::InPlace: {
        // A second Write for the same option reuses the temporary file and truncates it.
        if (o->kind == Output::Kind::File && o->temporary.empty() && !CreateBeside(*o, o->failure)) break;
        const fs::path& path = o->kind == Output::Kind::File ? o->temporary : o->target;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file) {
          o->failure = "cannot open the file: " + Errno();
          break;
        }
        write(file);
        // Closed before the test, because buffered data may reach the disk only now and a full
        // disk would otherwise go unnoticed.
        file.close();
        if (!file) o->failure = "cannot write the file: " + Errno();
        break;
      }
    }
    if (!o->failure.empty()) failed_ = true;
  }
}

bool OutputFiles::Commit(std::ostream& err) {
  for (const auto& o : outputs_) {
    if (!o->failure.empty()) err << program_ << ": " << o->Named() << ": " << o->failure << "\n";
  }
  bool ok = !failed_;
  for (auto& o : outputs_) {
    if (o->temporary.empty()) continue;
    // `ok` can also turn false inside this loop: after a failed rename, the files still to come
    // are discarded.
    if (!ok || !o->written) {
      Discard(o->temporary, o->cleanup);
      continue;
    }
    // A file replaced keeps its permissions; a new one has the usual 0666
    // less the umask, as the temporary file was created.
    struct stat existing {};
    // The mask keeps the permission, set-id and sticky bits and drops the file type. The mode is
    // set before the rename, so the target does not appear with the wrong permissions in between.
    if (::stat(o->target.c_str(), &existing) == 0) ::chmod(o->temporary.c_str(), existing.st_mode & 07777);
    if (::rename(o->temporary.c_str(), o->target.c_str()) != 0) {
      err << program_ << ": " << o->Named() << ": cannot replace the file: " << Errno() << "\n";
      Discard(o->temporary, o->cleanup);
      ok = false;
      continue;
    }
    o->cleanup.Release();
    o->temporary.clear();
  }
  return ok;
}

}  // namespace peisim
