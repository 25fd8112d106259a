#include "tools/image_coverage/coverage_report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include <toml++/toml.h>

namespace image_coverage {

namespace coverage = sim::coverage;

namespace {

const char* const kKinds[] = {"code", "taken", "not taken"};

struct Figures {
  size_t instructions = 0, reached = 0, directions = 0, directionsReached = 0;
  void Add(const Instruction& i) {
    ++instructions;
    reached += (i.flags & coverage::kReached) ? 1 : 0;
    if (i.jump) {
      directions += 2;
      directionsReached += ((i.flags & coverage::kTaken) ? 1 : 0) + ((i.flags & coverage::kNotTaken) ? 1 : 0);
    }
  }
  bool Complete() const { return reached == instructions && directionsReached == directions; }
};

std::string Percent(size_t part, size_t whole) {
  if (whole == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f %%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

std::string Of(size_t part, size_t whole) {
  char text[64];
  std::snprintf(text, sizeof text, "%5zu of %5zu %8s", part, whole, Percent(part, whole).c_str());
  return text;
}

std::string Bytes(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (const uint8_t b : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%s%02X", text.empty() ? "" : " ", b);
    text += hex;
  }
  return text;
}

std::string Rva(uint32_t rva) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", rva);
  return text;
}

}  // namespace

std::vector<ReviewedEntry> ReadReviewedList(const std::filesystem::path& path) {
  toml::table table;
  try {
    table = toml::parse_file(path.string());
  } catch (const toml::parse_error& e) {
    throw InputError(path.string() + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
  }
  std::vector<ReviewedEntry> entries;
  for (const auto& [key, value] : table) {
    if (key.str() != "unreachable") throw InputError(path.string() + ": unknown table \"" + std::string(key.str()) + "\"");
  }
  const toml::array* rows = table["unreachable"].as_array();
  if (rows == nullptr) {
    if (table.contains("unreachable")) throw InputError(path.string() + ": \"unreachable\" is not an array of tables");
    return entries;
  }
  for (const toml::node& node : *rows) {
    const toml::table* row = node.as_table();
    const int line = static_cast<int>(node.source().begin.line);
    const std::string where = path.string() + ":" + std::to_string(line) + ": ";
    if (row == nullptr) throw InputError(where + "an entry is not a table");
    ReviewedEntry entry;
    entry.tableLine = line;
    for (const auto& [k, v] : *row) {
      const std::string name(k.str());
      const std::optional<std::string> text = v.value<std::string>();
      if (!text || text->empty()) throw InputError(where + "\"" + name + "\" must be a non-empty string");
      if (name == "image") entry.image = *text;
      else if (name == "function") entry.function = *text;
      else if (name == "line") entry.line = *text;
      else if (name == "what") entry.what = *text;
      else if (name == "reason") entry.reason = *text;
      else throw InputError(where + "unknown key \"" + name + "\" (image, function, line, what, reason)");
    }
    for (const auto& [name, value] : {std::pair{"image", &entry.image}, {"function", &entry.function},
                                      {"line", &entry.line}, {"what", &entry.what}, {"reason", &entry.reason}}) {
      if (value->empty()) throw InputError(where + "the entry has no \"" + name + "\"");
    }
    if (std::find(std::begin(kKinds), std::end(kKinds), entry.what) == std::end(kKinds)) {
      throw InputError(where + "\"what\" is \"" + entry.what + "\", not \"code\", \"taken\" or \"not taken\"");
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<Gap> GapsOf(const ShippedCode& code) {
  std::set<Gap> gaps;
  for (const Instruction& i : code.instructions) {
    const std::string function = code.functions[i.function].name, line = i.source.ToString();
    if ((i.flags & coverage::kReached) == 0) {
      gaps.insert(Gap{code.name, function, line, "code"});
      continue;
    }
    if (!i.jump) continue;
    if ((i.flags & coverage::kTaken) == 0) gaps.insert(Gap{code.name, function, line, "taken"});
    if ((i.flags & coverage::kNotTaken) == 0) gaps.insert(Gap{code.name, function, line, "not taken"});
  }
  return {gaps.begin(), gaps.end()};
}

void WriteReport(std::ostream& out, const std::vector<ShippedCode>& images, const std::string& storeName) {
  out << "Object-code coverage of the shipped images\n"
      << "store: " << storeName << "\n"
      << "Instructions of code only (the lld map's code chunks: no constants, no padding); a branch direction is one\n"
      << "way of a conditional jump. Lines from each image's debug twin; an instruction without a line of its own\n"
      << "counts to the line before it.\n";
  for (const ShippedCode& code : images) {
    out << "\n" << code.name << " (" << code.hash << ")\n";
    if (!code.recorded) out << "  not booted in this run: the store holds no entry for this image\n";
    Figures all;
    std::vector<Figures> perFunction(code.functions.size());
    for (const Instruction& i : code.instructions) {
      all.Add(i);
      perFunction[i.function].Add(i);
    }
    out << "  instructions       " << Of(all.reached, all.instructions) << "\n"
        << "  branch directions  " << Of(all.directionsReached, all.directions) << "\n";
    bool header = false;
    for (size_t f = 0; f < code.functions.size(); ++f) {
      const Figures& fig = perFunction[f];
      if (fig.instructions == 0 || fig.Complete()) continue;
      if (!header) {
        out << "  functions below 100 %:                       instructions              directions\n";
        header = true;
      }
      char line[200];
      std::snprintf(line, sizeof line, "    %-38s %s   %s\n", code.functions[f].name.c_str(),
                    Of(fig.reached, fig.instructions).c_str(), Of(fig.directionsReached, fig.directions).c_str());
      out << line;
    }
    header = false;
    for (const Instruction& i : code.instructions) {
      std::vector<std::string> missed;
      if ((i.flags & coverage::kReached) == 0) {
        missed.push_back(i.jump ? "never ran (conditional jump)" : "never ran");
      } else if (i.jump) {
        if ((i.flags & coverage::kTaken) == 0) missed.push_back("jump never taken");
        if ((i.flags & coverage::kNotTaken) == 0) missed.push_back("jump never fell through");
      }
      if (missed.empty()) continue;
      if (!header) {
        out << "  never reached:\n";
        header = true;
      }
      for (const std::string& what : missed) {
        char line[300];
        std::snprintf(line, sizeof line, "    %s  %-20s  %-34s %-28s %s\n", Rva(i.rva).c_str(), Bytes(i.bytes).c_str(),
                      i.source.ToString().c_str(), code.functions[i.function].name.c_str(), what.c_str());
        out << line;
      }
    }
  }
}

void WriteTracefile(std::ostream& out, const std::vector<ShippedCode>& images) {
  struct LineFacts {
    bool hit = false;
    std::vector<std::pair<bool /*ran*/, uint8_t>> jumps;
  };
  struct FileFacts {
    std::map<uint32_t, LineFacts> lines;
    std::vector<std::pair<uint32_t, std::string>> functions;  // line, name
    std::map<std::string, bool> functionHit;
  };
  std::map<std::string, FileFacts> files;
  for (const ShippedCode& code : images) {
    std::vector<bool> functionRan(code.functions.size(), false);
    for (const Instruction& i : code.instructions) {
      const bool ran = (i.flags & coverage::kReached) != 0;
      if (ran) functionRan[i.function] = true;
      if (i.source.line == 0 || i.source.file.empty()) continue;
      LineFacts& line = files[i.source.file].lines[i.source.line];
      line.hit = line.hit || ran;
      if (i.jump) line.jumps.emplace_back(ran, i.flags);
    }
    for (size_t f = 0; f < code.functions.size(); ++f) {
      const Function& function = code.functions[f];
      if (function.declared.file.empty() || function.declared.line == 0) continue;
      FileFacts& file = files[function.declared.file];
      const std::string name = code.name + "." + function.name;
      file.functions.emplace_back(function.declared.line, name);
      file.functionHit[name] = functionRan[f];
    }
  }
  out << "TN:shipped_images\n";
  for (auto& [name, file] : files) {
    out << "SF:" << name << "\n";
    std::sort(file.functions.begin(), file.functions.end());
    size_t functionsHit = 0;
    for (const auto& [line, function] : file.functions) out << "FN:" << line << "," << function << "\n";
    for (const auto& [line, function] : file.functions) {
      const bool hit = file.functionHit[function];
      functionsHit += hit ? 1 : 0;
      out << "FNDA:" << (hit ? 1 : 0) << "," << function << "\n";
    }
    out << "FNF:" << file.functions.size() << "\nFNH:" << functionsHit << "\n";
    size_t branches = 0, branchesHit = 0;
    for (const auto& [number, line] : file.lines) {
      for (size_t j = 0; j < line.jumps.size(); ++j) {
        const auto& [ran, flags] = line.jumps[j];
        for (const uint8_t direction : {coverage::kTaken, coverage::kNotTaken}) {
          ++branches;
          const bool hit = (flags & direction) != 0;
          branchesHit += hit ? 1 : 0;
          out << "BRDA:" << number << "," << j << "," << (direction == coverage::kTaken ? 0 : 1) << ","
              << (ran ? (hit ? "1" : "0") : "-") << "\n";
        }
      }
    }
    out << "BRF:" << branches << "\nBRH:" << branchesHit << "\n";
    size_t linesHit = 0;
    for (const auto& [number, line] : file.lines) {
      out << "DA:" << number << "," << (line.hit ? 1 : 0) << "\n";
      linesHit += line.hit ? 1 : 0;
    }
    out << "LF:" << file.lines.size() << "\nLH:" << linesHit << "\nend_of_record\n";
  }
}

bool Judge(std::ostream& out, const std::vector<ShippedCode>& images, const std::vector<ReviewedEntry>& list,
           const std::string& listName) {
  std::vector<Gap> gaps;
  for (const ShippedCode& code : images) {
    const std::vector<Gap> of = GapsOf(code);
    gaps.insert(gaps.end(), of.begin(), of.end());
  }
  std::set<Gap> named;
  std::vector<const ReviewedEntry*> stale;
  for (const ReviewedEntry& e : list) {
    const Gap gap{e.image, e.function, e.line, e.what};
    if (std::find(gaps.begin(), gaps.end(), gap) != gaps.end()) {
      named.insert(gap);
    } else {
      stale.push_back(&e);
    }
  }
  std::vector<Gap> open;
  for (const Gap& g : gaps) {
    if (!named.contains(g)) open.push_back(g);
  }
  for (const ShippedCode& code : images) {
    if (!code.recorded) out << "image coverage gate: " << code.name << " was not booted in this run\n";
  }
  for (const Gap& g : open) {
    out << "image coverage gate: not reached and not in " << listName << ": " << g.image << " " << g.function << " "
        << g.line << " " << g.what << "\n";
  }
  for (const ReviewedEntry* e : stale) {
    out << "image coverage gate: " << listName << ":" << e->tableLine << " names " << e->image << " " << e->function
        << " " << e->line << " " << e->what << ", which is reached now (or no longer there): remove the entry\n";
  }
  const bool pass = open.empty() && stale.empty() &&
                    std::all_of(images.begin(), images.end(), [](const ShippedCode& c) { return c.recorded; });
  out << "image coverage gate: " << (pass ? "passed" : "FAILED") << " (" << gaps.size() << " gap(s), "
      << list.size() << " reviewed in " << listName << ")\n";
  return pass;
}

}  // namespace image_coverage
