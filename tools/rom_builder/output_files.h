// Files written whole or not at all: each is first written to a temporary
// file in its own folder and renamed over its path only when every one of
// them was written, so a failed run leaves no half-written ROM or image
// behind (and no mix of new and old outputs, short of a failing rename).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace rom_builder {

struct OutputFile {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
};

// The files written to temporary files beside their paths; Commit renames
// them into place, and destruction without it removes them.
class StagedOutputs {
 public:
  // Throws RomWriteError naming the file and the reason.
  explicit StagedOutputs(const std::vector<OutputFile>& files);
  ~StagedOutputs();
  StagedOutputs(const StagedOutputs&) = delete;
  StagedOutputs& operator=(const StagedOutputs&) = delete;
  // Throws RomWriteError naming the file and the reason.
  void Commit();

 private:
  struct Staged;
  std::vector<Staged> staged_;
};

// Throws RomBuildError when `path` cannot become an output file: its
// folder does not exist, or it names a folder or something other than a
// regular file. Nothing is created.
void CheckOutputPath(const std::filesystem::path& path, const std::string& what);

}  // namespace rom_builder
