/*
 * Turns one built image, its maps and its debug twin into a list of instructions that carry a
 * function, a source line and recorded flags. ReadShippedCode works in a fixed order: it checks
 * the inputs and chunk bounds, decodes the chunks, sorts the instructions by RVA, assigns
 * functions, compares the twin's code and then asks the symbolizer for lines. The later steps need
 * the sorted order, because functions are found by a forward walk and symbolizer answers are
 * matched by position. ApplyStore runs afterwards and fills in the flags from a coverage store.
 */
#include "tools/image_coverage/shipped_code.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "pe_image.h"
#include "pe_relocate.h"
#include "sim/image/instruction_decoding.h"
#include "sim/image/link_map.h"

// POSIX leaves this declaration to the program. Symbolize passes it on so that the child runs with
// the same environment.
extern char** environ;

namespace image_coverage {

namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  try {
    return pe_check::ReadFileBytes(path);
  } catch (const std::exception& e) {
    // The reader's own messages already start with the path, so it is not added here. Parse does
    // add it, since a format error does not name the file.
    throw InputError(e.what());
  }
}

pe_check::PeImage Parse(const std::vector<uint8_t>& bytes, const std::filesystem::path& path) {
  try {
    return pe_check::ParsePeImage(bytes);
  } catch (const std::exception& e) {
    throw InputError(path.string() + ": not a PE32 image: " + e.what());
  }
}

// The result refers into image.sections, so the image must outlive it. The first executable
// section wins, and both the image-to-twin delta and CheckTwin rest on that choice.
const pe_check::Section& CodeSection(const pe_check::PeImage& image, const std::filesystem::path& path) {
  for (const pe_check::Section& s : image.sections) {
    if (s.executable()) return s;
  }
  throw InputError(path.string() + ": no executable section");
}

// Whether the bytes begin (after any prefixes) with an opcode of a
// conditional jump, whatever its operand size: such an instruction that
// DecodeConditionalJump does not know would be a jump whose directions
// nobody records.
bool LooksLikeConditionalJump(const uint8_t* p, uint32_t length) {
  uint32_t n = 0;
  while (n < length && (p[n] == 0x66 || p[n] == 0x67 || p[n] == 0x2E || p[n] == 0x3E || p[n] == 0x26 ||
                        p[n] == 0x36 || p[n] == 0x64 || p[n] == 0x65 || p[n] == 0xF2 || p[n] == 0xF3)) {
    ++n;
  }
  if (n >= length) return false;
  const uint8_t op = p[n];
  // Three groups count: 70 to 7F, E0 to E3 (the loops and jecxz) and the two-byte 0F 80 to 0F 8F.
  // For 66 0F 84 the loop skips one prefix, finds 0F at n = 1 and 84 after it, and the answer is
  // true.
  return (op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3) ||
         (op == 0x0F && n + 1 < length && p[n + 1] >= 0x80 && p[n + 1] <= 0x8F);
}

std::string HexRva(uint32_t rva) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", rva);
  return text;
}

// The twin's code must be the image's: each byte of every code chunk equal
// at the twin's RVA (shifted by the twin's longer headers), but the words
// that base relocations name, which hold the shifted addresses.
void CheckTwin(const std::vector<uint8_t>& image, const pe_check::PeImage& parsed,
               const std::vector<uint8_t>& twin, const pe_check::PeImage& twinParsed, uint32_t delta,
               const std::vector<std::pair<uint32_t, uint32_t>>& chunks, const std::filesystem::path& twinPath) {
  // The relocation sites: every byte a relocation changes.
  std::vector<uint8_t> moved = image;
  try {
    // Adding 0x01010101 to a 32-bit word changes all four of its bytes, carries included:
    // 0x00FF20FF becomes 0x02002200. A smaller value could leave some bytes of a relocated word
    // equal, and they would then be compared with the twin.
    pe_check::ApplyBaseRelocations(moved, 0, parsed.directory(pe_check::kDirectoryBaseRelocation), 0x01010101);
  } catch (const std::exception& e) {
    throw InputError(twinPath.string() + ": the image's relocations cannot be read: " + e.what());
  }
  const pe_check::Section& text = CodeSection(twinParsed, twinPath);
  for (const auto& [begin, end] : chunks) {
    for (uint32_t rva = begin; rva < end; ++rva) {
      if (moved[rva] != image[rva]) continue;
      // The image is indexed by RVA directly, while the twin goes through its section's file
      // offset. With a delta of 0x1C0 and the twin's section at 0x400, RVA 0x300 becomes 0x4C0,
      // which is 0xC0 bytes into that section.
      const uint64_t at = twinParsed.FileOffset(text) + (rva + delta - text.virtual_address);
      // If the shifted RVA lies below the section, the subtraction above has wrapped, so this is
      // tested before the offset is used as an index.
      if (rva + delta < text.virtual_address || at >= twin.size() || twin[at] != image[rva]) {
        throw InputError(twinPath.string() + " is not the debug twin of this image: its code differs at the image's RVA " +
                         HexRva(rva) + " (build both with the target build)");
      }
    }
  }
}

// Runs the symbolizer on the twin for the addresses; its JSON output.
nlohmann::json Symbolize(const std::filesystem::path& symbolizer, const std::filesystem::path& twin,
                         const std::vector<uint32_t>& addresses) {
  std::vector<std::string> args = {symbolizer.string(), "--obj=" + twin.string(), "--output-style=JSON"};
  for (const uint32_t a : addresses) args.push_back(HexRva(a));
  // The pointers go into the strings of args, so args must be complete before this loop and must
  // not change until the spawn is done.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw InputError(std::string("cannot make a pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the symbolizer has to be given as a path. It returns the
  // error number instead of setting errno, which is why the message uses the returned value.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    throw InputError(symbolizer.string() + ": cannot be run: " + std::strerror(spawned));
  }
  std::string out;
  char buffer[4096];
  // End of file comes only when every write end is closed, hence the close in the parent before
  // this loop. The output is drained before waitpid because a child that fills the pipe would
  // block while the parent waited for it to exit.
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw InputError(symbolizer.string() + " failed on " + twin.string());
  }
  try {
    return nlohmann::json::parse(out);
  } catch (const std::exception& e) {
    throw InputError(symbolizer.string() + " gave no JSON for " + twin.string() + ": " + e.what());
  }
}

SourceLine Relative(const std::string& file, uint32_t line, const std::filesystem::path& root) {
  std::string text = file;
  // The closing slash keeps a root /src/a from matching /src/ab/x.c. An empty root would give the
  // prefix "/", so it is excluded in the test below.
  const std::string prefix = root.string() + (root.string().ends_with('/') ? "" : "/");
  if (!root.empty() && text.starts_with(prefix)) text = text.substr(prefix.size());
  return SourceLine{text, line};
}

}  // namespace

ShippedCode ReadShippedCode(const std::filesystem::path& dir, const std::string& name,
                            const std::filesystem::path& symbolizer, const std::filesystem::path& sourceRoot) {
  const std::filesystem::path file = dir / (name + ".efi"), map = dir / (name + ".map"),
                              lldmap = dir / (name + ".lldmap"), twinFile = dir / (name + ".debug.efi");
  for (const auto& needed : {file, map, lldmap, twinFile}) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(needed, ec)) {
      throw InputError(needed.string() + " is missing (the target build writes NAME.efi, its maps NAME.map and "
                       "NAME.lldmap and its debug twin NAME.debug.efi)");
    }
  }
  ShippedCode code;
  code.name = name;
  const std::vector<uint8_t> bytes = ReadFile(file);
  const pe_check::PeImage parsed = Parse(bytes, file);
  code.hash = sim::coverage::ImageHash(bytes);
  const std::vector<std::pair<uint32_t, uint32_t>> chunks = sim::ReadCodeChunks(lldmap, 0);
  if (chunks.empty()) throw InputError(lldmap.string() + ": names no code chunk");
  const auto symbols = sim::ReadLinkMapSymbols(map, 0);
  if (!symbols) throw InputError(map.string() + ": cannot be read");
  for (const auto& [begin, end] : chunks) {
    // The bounds serve as indices into the bytes from here on. Refusing empty chunks also means
    // that a completed sweep yields at least one instruction, which the front() call further down
    // needs.
    if (end > bytes.size() || begin >= end) {
      throw InputError(lldmap.string() + ": a code chunk at RVA " + HexRva(begin) + " lies outside " + file.string());
    }
  }

  // Every instruction of the chunks, decoded from each chunk's start (they
  // hold code only, so the boundaries are exact).
  const sim::InstructionDecoder decoder;
  if (!decoder.Ready()) throw InputError("the instruction decoder (Capstone) cannot be opened");
  const auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes.data()));
  for (const auto& [begin, end] : chunks) {
    // The callback gets addresses, and subtracting base turns them back into RVAs. Sweep returns
    // where it stopped, which is the chunk's end only if all of its bytes were decoded.
    const uint32_t stopped = decoder.Sweep(base + begin, base + end, [&](uint32_t at, const uint8_t* p, uint32_t length) {
      Instruction i;
      i.rva = at - base;
      i.bytes.assign(p, p + length);
      i.jump = sim::coverage::DecodeConditionalJump(i.rva, p, length);
      if (!i.jump && LooksLikeConditionalJump(p, length)) {
        throw InputError(file.string() + ": a conditional jump of a form the recorder does not know at RVA " +
                         HexRva(i.rva));
      }
      code.instructions.push_back(std::move(i));
    });
    if (stopped != base + end) {
      throw InputError(file.string() + ": bytes the decoder does not know at RVA " + HexRva(stopped - base) +
                       ", inside a code chunk");
    }
  }
  // The map may list chunks in another order, but the function walk and the search for
  // neighbouring lines both need rising RVAs.
  std::sort(code.instructions.begin(), code.instructions.end(),
            [](const Instruction& a, const Instruction& b) { return a.rva < b.rva; });

  // Functions: the link map's symbols that lie in code; each instruction
  // belongs to the last one at or before it.
  for (const auto& [rva, symbol] : *symbols) {
    const bool inCode = std::any_of(chunks.begin(), chunks.end(), [rva = rva](const auto& c) {
      return rva >= c.first && rva < c.second;
    });
    if (inCode) code.functions.push_back(Function{symbol, rva, {}});
  }
  if (code.functions.empty() || code.functions.front().rva > code.instructions.front().rva) {
    // This entry has RVA 0 and catches instructions that no symbol precedes, so each instruction
    // has a valid function index.
    code.functions.insert(code.functions.begin(), Function{"(code before the first symbol)", 0, {}});
  }
  size_t f = 0;
  for (Instruction& i : code.instructions) {
    while (f + 1 < code.functions.size() && code.functions[f + 1].rva <= i.rva) ++f;
    // The index only moves forward, so functions must rise by RVA too. With functions at 0x240 and
    // 0x280, the instruction at 0x27E gets the first and the one at 0x280 the second. When two
    // symbols share an RVA, the later one takes the instructions.
    i.function = f;
  }

  // The twin and its lines.
  const std::vector<uint8_t> twin = ReadFile(twinFile);
  const pe_check::PeImage twinParsed = Parse(twin, twinFile);
  const uint32_t delta = CodeSection(twinParsed, twinFile).virtual_address - CodeSection(parsed, file).virtual_address;
  CheckTwin(bytes, parsed, twin, twinParsed, delta, chunks, twinFile);
  std::vector<uint32_t> addresses;
  // The symbolizer is asked for virtual addresses, so the twin's image base is added to the
  // shifted RVA.
  for (const Instruction& i : code.instructions) addresses.push_back(twinParsed.image_base + i.rva + delta);
  const nlohmann::json lines = Symbolize(symbolizer, twinFile, addresses);
  // Answers carry over by position, so one too few or too many would put lines on the wrong
  // instructions.
  if (!lines.is_array() || lines.size() != addresses.size()) {
    throw InputError(symbolizer.string() + " answered " + std::to_string(lines.size()) + " addresses of " +
                     std::to_string(addresses.size()) + " for " + twinFile.string());
  }
  for (size_t n = 0; n < code.instructions.size(); ++n) {
    Instruction& i = code.instructions[n];
    // value() returns a copy, and binding it to a const reference keeps that copy alive for the
    // whole loop body.
    const nlohmann::json& frames = lines[n].value("Symbol", nlohmann::json::array());
    if (frames.empty()) continue;
    const nlohmann::json& inner = frames.front();
    i.source = Relative(inner.value("FileName", ""), inner.value("Line", 0u), sourceRoot);
    Function& function = code.functions[i.function];
    // With inlined code the first frame is the innermost and the last is the function that holds
    // it. The instruction's line comes from the first, the function's start from the last.
    if (function.rva == i.rva) {
      const nlohmann::json& outer = frames.back();
      function.declared = Relative(outer.value("StartFileName", ""), outer.value("StartLine", 0u), sourceRoot);
    }
  }
  // Instructions the compiler made without a line of their own (line 0)
  // count to the line before them in their function, or else after them.
  for (size_t n = 0; n < code.instructions.size(); ++n) {
    Instruction& i = code.instructions[n];
    if (i.source.line != 0) continue;
    for (size_t m = n; m-- > 0 && code.instructions[m].function == i.function;) {
      if (code.instructions[m].source.line != 0) {
        i.source = code.instructions[m].source;
        break;
      }
    }
    for (size_t m = n + 1; i.source.line == 0 && m < code.instructions.size() &&
                           code.instructions[m].function == i.function;
         ++m) {
      if (code.instructions[m].source.line != 0) i.source = code.instructions[m].source;
    }
  }
  return code;
}

// The key includes the hash, so records of a different build under the same name do not match. In
// that case every flag is set to 0, as it is for an RVA beyond the end of the stored flags.
void ApplyStore(ShippedCode& code, const sim::coverage::Store& store) {
  const auto at = store.find({code.name, code.hash});
  code.recorded = at != store.end();
  for (Instruction& i : code.instructions) {
    i.flags = code.recorded && i.rva < at->second.flags.size() ? at->second.flags[i.rva] : 0;
  }
}

}  // namespace image_coverage
