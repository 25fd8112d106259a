#include "tools/pei-sim/cli.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "tools/pei-sim/differential.h"
#include "tools/pei-sim/guide_tables.h"
#include "tools/pei-sim/outputs.h"
#include "tools/pei-sim/report.h"
#include "tools/pei-sim/session.h"
#include "tools/pei-sim/sweep.h"

namespace peisim {

namespace {

struct Options {
  std::string scenarioFile;
  std::string bootMode;
  std::vector<std::string> sets;
  std::string traceFile;
  std::string vcdFile;
  std::string timelineFile;
  bool noColour = false;
  std::string engine = "native";
  std::string moduleData = "stick";
  std::string compareData = "both";
  std::string imageDir;
};

EngineOptions EngineOf(const Options& o) {
  EngineOptions e;
  e.engine = o.engine == "image" ? sim::Engine::Image : sim::Engine::Native;
  e.moduleData = o.moduleData == "drop" ? sim::ModuleData::Drop : sim::ModuleData::Stick;
  if (!o.imageDir.empty()) e.imageDir = o.imageDir;
  return e;
}

// Reads and checks the scenario; prints the diagnostic and yields nothing on error.
std::optional<Scenario> LoadScenario(const Options& o, std::ostream& err, int& code) {
  std::vector<std::string> overrides = o.sets;
  if (!o.bootMode.empty()) overrides.push_back("boot-mode=" + o.bootMode);
  if (o.scenarioFile.empty()) {
    ParseResult r = DefaultScenario(overrides);
    if (!r) {
      err << r.error().ToString() << "\n";
      code = kExitBadScenario;
      return std::nullopt;
    }
    return r.value();
  }
  std::ifstream file(o.scenarioFile, std::ios::binary);
  if (!file) {
    err << o.scenarioFile << ": cannot open the scenario file: " << std::strerror(errno) << "\n";
    code = kExitFailure;
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  ParseResult r = ParseScenario(text.str(), o.scenarioFile, overrides);
  if (!r) {
    err << r.error().ToString() << "\n";
    code = kExitBadScenario;
    return std::nullopt;
  }
  return r.value();
}

template <class Write>
bool WriteFile(const std::string& path, std::ostream& err, Write write) {
  if (path.empty()) return true;
  std::ofstream file(path, std::ios::binary);
  if (!file) {
    err << path << ": cannot create the file: " << std::strerror(errno) << "\n";
    return false;
  }
  write(file);
  file.flush();
  if (!file) {
    err << path << ": cannot write the file\n";
    return false;
  }
  return true;
}

int Run(const Options& o, std::ostream& out, std::ostream& err) {
  int code = kExitOk;
  const auto scenario = LoadScenario(o, err, code);
  if (!scenario) return code;
  try {
    BootRun run(*scenario, EngineOf(o));
    run.Run();
    ReportStyle style;
    style.colour = !o.noColour && &out == &std::cout && StdoutWantsColour();
    out << Report(run, style);
    bool ok = WriteFile(o.traceFile, err, [&](std::ostream& f) { WriteTraceJson(run, f); });
    ok = WriteFile(o.vcdFile, err, [&](std::ostream& f) { WriteVcd(run, f); }) && ok;
    ok = WriteFile(o.timelineFile, err, [&](std::ostream& f) { WriteTimeline(run, f); }) && ok;
    return ok ? kExitOk : kExitFailure;
  } catch (const BoardError& e) {
    err << (o.scenarioFile.empty() ? std::string("<default board>") : o.scenarioFile) << ": " << e.what() << "\n";
    return kExitBadScenario;
  } catch (const EngineError& e) {
    err << "pei-sim: " << e.what() << "\n";
    return kExitFailure;
  }
}

int Check(const Options& o, std::ostream& out, std::ostream& err) {
  int code = kExitOk;
  const auto scenario = LoadScenario(o, err, code);
  if (!scenario) return code;
  const Board board = MakeBoard(*scenario);
  out << "# " << (o.scenarioFile.empty() ? "<default board>" : o.scenarioFile) << ": valid; resolved:\n";
  for (const std::string& note : board.notes) out << "# note: " << note << "\n";
  out << ResolvedScenarioText(*scenario);
  return kExitOk;
}

int SweepCommand(const Options& o, std::ostream& out, std::ostream& err) {
  int code = kExitOk;
  const auto scenario = LoadScenario(o, err, code);
  if (!scenario) return code;
  try {
    // Host time, for the figure printed under the table only.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<SweepRow> rows = Sweep(*scenario, EngineOf(o));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out << "pei-sim sweep: " << scenario->name << " (" << rows.size() << " boots)\n\n";
    out << SweepTable(rows);
    char text[80];
    std::snprintf(text, sizeof text, "%zu boots simulated in %.2f s of host time.\n", rows.size(), seconds);
    out << text;
    return kExitOk;
  } catch (const BoardError& e) {
    err << (o.scenarioFile.empty() ? std::string("<default board>") : o.scenarioFile) << ": " << e.what() << "\n";
    return kExitBadScenario;
  } catch (const EngineError& e) {
    err << "pei-sim: " << e.what() << "\n";
    return kExitFailure;
  }
}

// Both engines, under one or both module-data choices: 0 when they agree,
// 1 at the first difference.
int CompareCommand(const Options& o, std::ostream& out, std::ostream& err) {
  int code = kExitOk;
  const auto scenario = LoadScenario(o, err, code);
  if (!scenario) return code;
  const EngineOptions engine = EngineOf(o);
  std::vector<sim::ModuleData> choices;
  if (o.compareData != "drop") choices.push_back(sim::ModuleData::Stick);
  if (o.compareData != "stick") choices.push_back(sim::ModuleData::Drop);
  try {
    for (sim::ModuleData data : choices) {
      const Comparison c = CompareEngines(*scenario, data, engine.imageDir);
      out << "pei-sim compare: " << scenario->name << ", module data " << sim::ToString(data) << ": ";
      if (!c.agree) {
        out << "the engines DIFFER\n" << c.difference;
        return kExitFailure;
      }
      out << "native and image agree (" << c.traceEntries << " trace entries, " << c.serviceCalls
          << " service calls, " << c.hobBytes << " bytes of HOBs, " << c.consoleLines << " console lines; "
          << c.moduleDataStores << " stores to module data)\n";
    }
    return kExitOk;
  } catch (const BoardError& e) {
    err << (o.scenarioFile.empty() ? std::string("<default board>") : o.scenarioFile) << ": " << e.what() << "\n";
    return kExitBadScenario;
  } catch (const EngineError& e) {
    err << "pei-sim: " << e.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace

int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"pei-sim: simulated boots of RscRouterPei and DKelInitPei on a board described by a scenario file"};
  app.require_subcommand(1);
  Options o;
  auto common = [&](CLI::App* sub, bool fileRequired) {
    auto* file = sub->add_option("scenario", o.scenarioFile, "scenario file (TOML); the built-in default board if none");
    if (fileRequired) file->required();
    if (sub->get_name() == "compare") {
      sub->add_option("--module-data", o.compareData, "compare under stick, drop or both (the default)")
          ->check(CLI::IsMember({"stick", "drop", "both"}));
      sub->add_option("--images", o.imageDir, "folder of the PE32 images (default: the target build's)");
    } else if (sub->get_name() != "check") {
      sub->add_option("--engine", o.engine,
                      "what runs the modules: native (the module sources built into the simulator, the default) or "
                      "image (the target build's PE32 images on an emulated IA-32 processor)")
          ->check(CLI::IsMember({"native", "image"}));
      sub->add_option("--module-data", o.moduleData,
                      "stores to the modules' writable data: stick (as in RAM, the default) or drop (as in an image "
                      "executing in place from flash)")
          ->check(CLI::IsMember({"stick", "drop"}));
      sub->add_option("--images", o.imageDir, "folder of the PE32 images for --engine image (default: the target build's)");
    }
    sub->add_option("--boot-mode", o.bootMode, "boot mode: normal, no-config-change, s3, s4, ... or a number");
    sub->add_option("--set", o.sets, "override one scenario value, e.g. --set setup.boot-on-mode=2")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
  };
  CLI::App* run = app.add_subcommand("run", "simulate one boot and print what the modules did");
  common(run, false);
  run->add_option("--trace", o.traceFile, "write every hardware access as JSON lines");
  run->add_option("--vcd", o.vcdFile, "write a Value Change Dump of pads, windows, mailboxes, interrupts, tasks");
  run->add_option("--timeline", o.timelineFile, "write a Chrome trace-event timeline");
  run->add_flag("--no-color", o.noColour, "no colour, even on a terminal");
  CLI::App* check = app.add_subcommand("check", "validate a scenario file and print it resolved");
  common(check, true);
  CLI::App* sweep = app.add_subcommand("sweep", "run every boot mode and Setup/CMOS combination; print a decision table");
  common(sweep, false);
  CLI::App* compare = app.add_subcommand(
      "compare", "boot on both engines (native and image) and compare everything the hardware and PEI Foundation saw");
  common(compare, false);
  CLI::App* tables = app.add_subcommand("tables", "print the integration guide's tables, generated from the code");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream helpOut, errOut;
    const int code = app.exit(e, helpOut, errOut);
    out << helpOut.str();
    err << errOut.str();
    return code == 0 ? kExitOk : kExitBadScenario;
  }
  if (run->parsed()) return Run(o, out, err);
  if (check->parsed()) return Check(o, out, err);
  if (sweep->parsed()) return SweepCommand(o, out, err);
  if (compare->parsed()) return CompareCommand(o, out, err);
  if (tables->parsed()) {
    out << GuideTables();
    return kExitOk;
  }
  return kExitFailure;
}

}  // namespace peisim
