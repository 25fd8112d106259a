#include "tools/docs/guide_tables_cli.h"

#include <CLI/CLI.hpp>

#include "tools/common/version.h"
#include "tools/docs/guide_tables.h"

namespace pei_docs {

namespace {

constexpr const char* kFooter = R"(Exit status:
  0  the blocks were printed
  2  wrong usage: an unknown option or an argument; nothing is generated
  3  the blocks could not be written to standard output
With the documents:
  guide_tables | tools/docs/doc_blocks.py check docs/integration-guide.md README.md scenarios/README.md
  compares them; write instead of check rewrites the blocks that differ, as
  scripts/update-docs.sh does.)";

}  // namespace

int RunGuideTables(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app(
      "Prints the documentation's generated blocks that the module sources and simulated boots give: GUIDs, "
      "layouts, the task table, mailbox commands, addresses, chipset series, pool and HOB space, waits and the "
      "decision table of the built-in board, each between its BEGIN and END GENERATED markers.",
      "guide_tables");
  app.footer(kFooter);
  app.set_version_flag("--version", pei_tools::VersionLine("guide_tables"), "print the commit it was built from");
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return kExitDone;
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << "\n";
    return kExitDone;
  } catch (const CLI::ParseError& error) {
    err << "guide_tables: " << error.what() << "\n" << app.help();
    return kExitUsage;
  }
  const std::string blocks = GuideTables();
  out << blocks << std::flush;
  if (!out) {
    err << "guide_tables: the blocks could not be written to standard output (" << blocks.size() << " bytes)\n";
    return kExitNotWritten;
  }
  return kExitDone;
}

}  // namespace pei_docs
