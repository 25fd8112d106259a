// The files a command writes, checked before anything runs and written
// whole or not at all.
//
// Each output is named by the option that asked for it (for messages) and a
// path, or "-" for standard output. Check() refuses, before the boot: an
// empty path, a path that ends in a folder separator or names a folder, two
// outputs to one file (two "-" included, and two names for one file), an
// output that is the scenario file, a file that exists but cannot be
// written, a folder that does not exist, and a folder in which no file can
// be created: for each regular file it creates a file beside the target
// and removes it at once, which is the real test that the folder takes a
// new file. Write() fills a temporary file beside the target
// (".NAME.PROGRAM-PID-N.tmp", PROGRAM "pei-sim" unless named), made only
// then, after the boot; Commit() renames every one over its target once
// all are written, so a command that fails leaves every target as it was,
// and a reader never sees half a file. A temporary file is removed if the command is interrupted (SIGINT,
// SIGTERM, SIGHUP) while it exists. An existing device or pipe (/dev/null,
// a named pipe) is written in place: it cannot be replaced.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace peisim {

class OutputFiles {
 public:
  // `program` names the command in messages and temporary files.
  explicit OutputFiles(std::string program = "pei-sim");
  ~OutputFiles();  // removes the temporary files of a command that did not commit
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Names one output, e.g. Add("--vcd", "boot.vcd"); an output not asked
  // for (`asked` false) is left out.
  void Add(std::string option, std::string path, bool asked = true);

  // True when every output can be written; otherwise writes each problem to
  // `err` ("pei-sim: --vcd /x/y.vcd: ...", with the program's name) and
  // leaves no file behind.
  // `input` is the scenario file's path ("" or "-" for none).
  bool Check(const std::string& input, std::ostream& err);

  // Whether an output goes to standard output; the text report then goes
  // to standard error.
  bool UsesStandardOutput() const;

  // Writes the output named by `option` (nothing when it was not asked
  // for): into its temporary file, or to `standardOutput` for "-".
  void Write(std::string_view option, std::ostream& standardOutput, const std::function<void(std::ostream&)>& write);

  // Renames every written file over its target. False, with the problem in
  // `err`, when a write or a rename failed; after a failed write every
  // target is as it was (a failed rename, which needs the folder to change
  // under the command, leaves the files renamed before it).
  bool Commit(std::ostream& err);

 private:
  struct Output;
  // Makes a new temporary file beside the output's target; false, with the
  // reason in `error`, when the folder takes none.
  bool CreateBeside(Output& output, std::string& error);

  std::string program_;
  std::vector<std::unique_ptr<Output>> outputs_;
  unsigned counter_ = 0;  // O_EXCL makes a name unique; the count moves past names taken
  bool failed_ = false;
};

}  // namespace peisim
