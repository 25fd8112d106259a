// The shipped code of one image as the coverage report sees it: every
// instruction of its code chunks (the lld map's .text input sections, so
// neither the constants merged into .text nor the padding between
// functions), with the function it lies in (the link map's symbols), the
// source line it came from (the debug twin's line table) and what the
// store says of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/image/code_coverage.h"

namespace image_coverage {

// An input that cannot be used: missing, malformed, or not what it should
// be (a twin that is not the image's). The message names the file.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SourceLine {
  std::string file;  // relative to the source root when it lies below it
  uint32_t line = 0;  // 0: none known
  auto operator<=>(const SourceLine&) const = default;
  std::string ToString() const { return file.empty() ? "(no source line)" : file + ":" + std::to_string(line); }
};

struct Instruction {
  uint32_t rva = 0;
  std::vector<uint8_t> bytes;
  size_t function = 0;  // index into ShippedCode::functions
  SourceLine source;
  std::optional<sim::coverage::ConditionalJump> jump;  // RVAs
  uint8_t flags = 0;  // from the store
};

struct Function {
  std::string name;  // as the link map names it
  uint32_t rva = 0;
  SourceLine declared;  // where its source starts (the twin's subprogram), for lcov's FN
};

struct ShippedCode {
  std::string name;  // "DKelInitPei"
  std::string hash;  // of NAME.efi
  bool recorded = false;  // the store has an entry for this very image
  std::vector<Function> functions;
  std::vector<Instruction> instructions;  // by RVA
};

// Reads DIR/NAME.efi, NAME.map, NAME.lldmap and NAME.debug.efi, checks that
// the twin's code is the image's (equal but at the relocation sites), and
// finds the line of every instruction by running `symbolizer`
// (llvm-symbolizer) on the twin. Throws InputError.
ShippedCode ReadShippedCode(const std::filesystem::path& dir, const std::string& name,
                            const std::filesystem::path& symbolizer, const std::filesystem::path& sourceRoot);

// The store's flags for the image, by its name and hash.
void ApplyStore(ShippedCode& code, const sim::coverage::Store& store);

}  // namespace image_coverage
