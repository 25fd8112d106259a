// The command line of guide_tables, apart from main so that tests run it:
//
//   guide_tables
//
// Prints to `out` every generated block of the documentation that the
// module sources and simulated boots give (guide_tables.h), each with its
// markers, for tools/docs/doc_blocks.py to check or write into the
// documents (scripts/update-docs.sh pipes one into the other). Errors go
// to `err`. The blocks are generated whole before any is written.
// Exit status: 0 printed (or --help, --version), 2 wrong usage (nothing is
// generated), 3 the blocks could not be written.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace pei_docs {

inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotWritten = 3;

// `args` are the arguments after the program name.
int RunGuideTables(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace pei_docs
