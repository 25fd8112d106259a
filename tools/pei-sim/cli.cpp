#include "tools/pei-sim/cli.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <CLI/CLI.hpp>

#include "tools/common/progress.h"
#include "tools/common/version.h"
#include "tools/pei-sim/differential.h"
#include "tools/pei-sim/gdb_server.h"
#include "tools/pei-sim/output_files.h"
#include "tools/pei-sim/plural.h"
#include "tools/pei-sim/outputs/formats.h"
#include "tools/pei-sim/outputs/report.h"
#include "tools/pei-sim/result/boot_result.h"
#include "tools/pei-sim/result/findings.h"
#include "tools/pei-sim/scenario_input.h"
#include "tools/pei-sim/session.h"
#include "tools/pei-sim/sweep.h"

namespace peisim {

namespace {

constexpr std::array<std::string_view, 4> kSubcommands = {"run", "check", "sweep", "compare"};

struct Options {
  std::string scenarioFile;
  std::string bootMode;
  std::vector<std::string> sets;
  std::map<std::string, std::string, std::less<>> files;  // by the option of its format
  bool noColour = false;
  std::string engine = "native";
  std::string moduleData = "stick";
  std::string compareData = "both";
  std::string imageDir;
  bool scenarioGiven = false;  // even as an empty name, which is refused
  std::set<std::string, std::less<>> given;  // the output options on the command line, even with an empty value
  std::vector<std::string> failOn;  // kinds of finding, or "all"
  pei_tools::ProgressChoice progress;  // --progress, --no-progress
  int gdbPort = -1;  // --gdb PORT; -1 without
};

// Whether long work shows a progress line on standard error: only the real
// one can be a terminal (a caller's own stream never is), and not when an
// output of the command goes there.
bool ShowProgress(const Options& o, const std::ostream& err, bool outputOnStandardError) {
  return pei_tools::ShouldShowProgress(o.progress, &err == &std::cerr ? 2 : -1, outputOnStandardError);
}

// "at 2.345 s of virtual time, DKelInitPei, task 7 DKelPulse": where a
// boot that runs is.
std::string PlaceText(const BootRun::Place& place) {
  std::string text = "at " + Duration(place.ps) + " of virtual time";
  if (!place.step.empty()) text += ", " + place.step;
  if (place.task) text += ", task " + std::to_string(place.task->row) + " " + place.task->name;
  return text;
}

// Whether everything written to `stream` (standard output, or standard
// error for a report moved there) reached it; says what was lost when not.
// `errnoSinceWrite`: errno was cleared before the text was written, so a
// failed write left its own reason there.
bool Delivered(std::ostream& stream, std::string_view what, const std::ostream& out, std::ostream& err,
               bool errnoSinceWrite) {
  const bool wroteWell = stream.good();
  if (wroteWell) errno = 0;
  stream.flush();
  if (stream.good()) return true;
  const int error = errno;
  err << "pei-sim: cannot write " << what << " to " << (&stream == &out ? "standard output" : "standard error");
  if (error != 0 && (wroteWell || errnoSinceWrite)) err << ": " << std::strerror(error);
  err << "\n";
  return false;
}

// Names every file of a table of formats that the command line asked for.
template <class Result>
void AddOutputs(const std::vector<OutputFormat<Result>>& formats, const Options& o, OutputFiles& outputs) {
  for (const OutputFormat<Result>& f : formats) {
    const auto file = o.files.find(f.flag);
    outputs.Add(std::string(f.flag), file != o.files.end() ? file->second : std::string(), o.given.count(f.flag) != 0);
  }
}

// Writes every file of a table of formats that was asked for.
template <class Result>
void WriteOutputs(const std::vector<OutputFormat<Result>>& formats, const Result& result, const OutputContext& context,
                  OutputFiles& outputs, std::ostream& out) {
  for (const OutputFormat<Result>& f : formats) {
    outputs.Write(f.flag, out, [&](std::ostream& file) { f.write(result, context, file); });
  }
}

EngineOptions EngineOf(const Options& o) {
  EngineOptions e;
  e.engine = o.engine == "image" ? sim::Engine::Image : sim::Engine::Native;
  e.moduleData = o.moduleData == "drop" ? sim::ModuleData::Drop : sim::ModuleData::Stick;
  if (!o.imageDir.empty()) e.imageDir = o.imageDir;
  return e;
}

// How messages name the scenario.
std::string ScenarioName(const Options& o) {
  if (!o.scenarioGiven) return "<default board>";
  return o.scenarioFile == "-" ? "<stdin>" : o.scenarioFile;
}

// Reads and checks the scenario (a file, standard input for "-", or the
// built-in board); prints the diagnostic and yields nothing on error.
std::optional<Scenario> LoadScenario(const Options& o, std::istream& in, std::ostream& err) {
  std::vector<std::string> overrides = o.sets;
  if (!o.bootMode.empty()) overrides.push_back("boot-mode=" + o.bootMode);
  std::optional<ParseResult> r;
  if (!o.scenarioGiven) {
    r = DefaultScenario(overrides);
  } else {
    const ScenarioInput input = ReadScenarioInput(o.scenarioFile, in);
    if (!input.text) {
      err << input.error << "\n";
      return std::nullopt;
    }
    r = ParseScenario(*input.text, input.name, overrides);
  }
  if (!*r) {
    Diagnostic d = r->error();
    // --boot-mode is an override of its own: named as it was given.
    if (!o.bootMode.empty() && d.file == "--set boot-mode=" + o.bootMode) d.file = "--boot-mode " + o.bootMode;
    err << d.ToString() << "\n";
    return std::nullopt;
  }
  return r->value();
}

// The kinds --fail-on names, checked before any boot.
std::optional<std::vector<std::string>> FailOnKinds(const Options& o, std::ostream& err) {
  std::string error;
  auto kinds = ParseFailOn(o.failOn, error);
  if (!kinds) err << "pei-sim: " << error << "\n";
  return kinds;
}

// The exit status for the findings that --fail-on names, told on standard error.
int FindingStatus(const std::vector<const Finding*>& failing, size_t boots, std::ostream& err) {
  if (failing.empty()) return kExitOk;
  std::vector<std::string> kinds;
  for (const Finding* f : failing) {
    const std::string kind(f->KindName());
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  }
  err << "pei-sim: " << failing.size() << " finding(s) of a kind named by --fail-on";
  if (boots > 1) err << " in " << boots << " boots";
  err << ":";
  for (const std::string& k : kinds) err << " " << k;
  err << "\n";
  return kExitFindings;
}

// The message and status of an engine that could not run or stopped.
int EngineFailed(const EngineError& e, std::ostream& err) {
  err << "pei-sim: " << e.what() << "\n";
  return kExitError;
}

// After the boot: the report (or the output on standard output) and the
// files asked for; the exit status.
int ReportAndOutputs(BootRun& boot, const Options& o, const std::vector<std::string>& failOn, OutputFiles& outputs,
                     std::ostream& out, std::ostream& err) {
  const BootResult run = BootResult::Of(boot);
  // Standard output carries at most one thing: an output file asked for
  // as "-", or else the report.
  std::ostream& reportTo = outputs.UsesStandardOutput() ? err : out;
  ReportStyle style;
  style.colour = !o.noColour && &reportTo == &std::cout && StdoutWantsColour();
  errno = 0;
  reportTo << Report(run, style);
  // A report that is lost fails the command, and no file is put in place.
  if (!Delivered(reportTo, "the report", out, err, true)) return kExitError;
  WriteOutputs(kRunFormats, run, OutputContext{failOn}, outputs, out);
  if (!outputs.Commit(err)) return kExitError;
  return FindingStatus(Failing(run.findings(), failOn), 1, err);
}

int Run(const Options& o, std::istream& in, std::ostream& out, std::ostream& err) {
  if (o.gdbPort >= 0 && o.engine != "image") {
    err << "pei-sim: --gdb debugs the shipped images on the emulated processor: it needs --engine image (the native "
           "engine runs the modules as host code)\n";
    return kExitUsage;
  }
  const auto scenario = LoadScenario(o, in, err);
  if (!scenario) return kExitUsage;
  const auto failOn = FailOnKinds(o, err);
  if (!failOn) return kExitUsage;
  OutputFiles outputs;
  AddOutputs(kRunFormats, o, outputs);
  if (!outputs.Check(o.scenarioFile, err)) return kExitUsage;
  try {
    BootRun boot(*scenario, EngineOf(o));
    if (o.gdbPort >= 0) {
      // The boot and all after it on the boot's thread: its status is the
      // exit code gdb is told.
      return ServeGdb(boot, static_cast<uint16_t>(o.gdbPort), err, [&]() -> int {
        try {
          boot.Run();
        } catch (const EngineError& e) {
          return EngineFailed(e, err);
        }
        return ReportAndOutputs(boot, o, *failOn, outputs, out, err);
      });
    }
    {
      const bool show = ShowProgress(o, err, outputs.UsesStandardOutput());
      pei_tools::ProgressLine line(err, show);
      if (show) {
        boot.WhileRunning([&line](BootRun& b) {
          if (line.Due()) line.Update(PlaceText(b.Where()));
        });
      }
      boot.Run();
    }
    return ReportAndOutputs(boot, o, *failOn, outputs, out, err);
  } catch (const BoardError& e) {
    err << ScenarioName(o) << ": " << e.what() << "\n";
    return kExitUsage;
  } catch (const ImagesRefused& e) {
    err << "pei-sim: " << e.what() << "\n";
    return kExitUsage;
  } catch (const EngineError& e) {
    return EngineFailed(e, err);
  }
}

int Check(const Options& o, std::istream& in, std::ostream& out, std::ostream& err) {
  const auto scenario = LoadScenario(o, in, err);
  if (!scenario) return kExitUsage;
  const Board board = MakeBoard(*scenario);
  out << "# " << ScenarioName(o) << ": valid; resolved:\n";
  for (const std::string& note : board.notes) out << "# note: " << note << "\n";
  out << ResolvedScenarioText(*scenario);
  return kExitOk;
}

int SweepCommand(const Options& o, std::istream& in, std::ostream& out, std::ostream& err) {
  const auto scenario = LoadScenario(o, in, err);
  if (!scenario) return kExitUsage;
  const auto failOn = FailOnKinds(o, err);
  if (!failOn) return kExitUsage;
  OutputFiles outputs;
  AddOutputs(kSweepFormats, o, outputs);
  if (!outputs.Check(o.scenarioFile, err)) return kExitUsage;
  // --boot-mode filters: that mode alone (its class) instead of one of each.
  std::optional<uint32_t> only;
  if (!o.bootMode.empty()) only = scenario->bootMode;
  try {
    std::vector<SweepRow> rows;
    {
      pei_tools::ProgressLine line(err, ShowProgress(o, err, outputs.UsesStandardOutput()));
      rows = Sweep(*scenario, EngineOf(o), only, [&line](size_t done, size_t total, BootRun* running) {
        if (!line.Due()) return;
        std::string text = line.Counted(done, total, "boots");
        if (running != nullptr) text += "; boot " + std::to_string(done + 1) + " at " + Duration(running->machine().NowPs());
        line.Update(text);
      });
    }
    std::ostream& text = outputs.UsesStandardOutput() ? err : out;
    errno = 0;
    text << "pei-sim sweep: " << scenario->name << " (" << rows.size() << " boots)\n\n";
    text << SweepBootModes(only) << "\n";
    text << SweepTable(rows) << "\n";
    text << SweepFindings(rows);
    if (!Delivered(text, "the decision table", out, err, true)) return kExitError;
    WriteOutputs(kSweepFormats, SweepResults{*scenario, rows, only}, OutputContext{*failOn}, outputs, out);
    if (!outputs.Commit(err)) return kExitError;
    std::vector<const Finding*> failing;
    for (const SweepRow& r : rows) {
      for (const Finding* f : Failing(r.findings, *failOn)) failing.push_back(f);
    }
    return FindingStatus(failing, rows.size(), err);
  } catch (const BoardError& e) {
    err << ScenarioName(o) << ": " << e.what() << "\n";
    return kExitUsage;
  } catch (const ImagesRefused& e) {
    err << "pei-sim: " << e.what() << "\n";
    return kExitUsage;
  } catch (const EngineError& e) {
    err << "pei-sim: " << e.what() << "\n";
    return kExitError;
  }
}

// Both engines, under one or both module-data choices: 0 when they agree,
// 1 at the first difference.
int CompareCommand(const Options& o, std::istream& in, std::ostream& out, std::ostream& err) {
  const auto scenario = LoadScenario(o, in, err);
  if (!scenario) return kExitUsage;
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
        return kExitFindings;
      }
      out << "native and image agree (" << Plural(c.traceEntries, "trace entry", "trace entries") << ", "
          << Plural(c.serviceCalls, "service call", "service calls") << ", "
          << Plural(c.hobBytes, "byte", "bytes") << " of HOBs, " << Plural(c.consoleLines, "console line", "console lines")
          << "; " << Plural(c.moduleDataStores, "store", "stores") << " to module data)\n";
    }
    return kExitOk;
  } catch (const BoardError& e) {
    err << ScenarioName(o) << ": " << e.what() << "\n";
    return kExitUsage;
  } catch (const ImagesRefused& e) {
    err << "pei-sim: " << e.what() << "\n";
    return kExitUsage;
  } catch (const EngineError& e) {
    err << "pei-sim: " << e.what() << "\n";
    return kExitError;
  }
}

// Edit distance with adjacent transpositions ("chekc" is one from "check").
size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Exit statuses and files, shown under the usage of pei-sim itself; each
// subcommand points there.
constexpr const char* kFooter = R"(Exit status:
  0  done as asked: the boot ran (with no finding of a kind named by
     --fail-on), the scenario is valid, the engines agree
  1  run, sweep: a finding of a kind named by --fail-on (in any boot of a
     sweep); compare: the engines differ
  2  bad usage or input, found before anything ran: an unknown subcommand or
     option, a scenario file that is missing, not a regular file, larger than
     1 MiB or not valid, a board the machine model cannot build, an image
     folder that holds no usable image of a module (missing, malformed, or
     not the module its link map describes), an output that cannot be
     written
  3  the command could not finish: the image engine could not run or stopped,
     or an output could not be written after the boot (standard output
     included: then no output file is put in place either)
  Interrupted by SIGINT, SIGTERM or SIGHUP, pei-sim removes its temporary
  files and ends by that signal (status 130, 143 or 129 in a shell).
Files:
  A scenario of - is read from standard input. An output of - (--trace -)
  goes to standard output, and the text report then goes to standard error;
  at most one output can be -. Every output is checked before the boot (its
  folder exists and takes a new file, no two outputs and not the scenario
  name one file) and written whole or not at all: into a temporary file
  beside it, made after the boot and renamed over it once every output is
  written. A device or pipe (/dev/null, a named pipe) is written in place.)";
constexpr const char* kSubcommandFooter = "Exit statuses and how outputs are written: pei-sim --help.";

}  // namespace

std::string NearestSubcommand(std::string_view name) {
  std::string_view best;
  size_t bestDistance = 3;  // two edits at most, and fewer than the name has characters
  for (std::string_view known : kSubcommands) {
    const size_t d = Distance(name, known);
    if (d < bestDistance && d < name.size()) {
      best = known;
      bestDistance = d;
    }
  }
  return std::string(best);
}

int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err) { return RunCli(argc, argv, std::cin, out, err); }

namespace {

int Dispatch(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err) {
  // The first argument names the subcommand unless it is an option (pei-sim
  // itself takes only --help and --version); say which one was meant.
  if (argc > 1 && argv[1][0] != '-' &&
      std::find(kSubcommands.begin(), kSubcommands.end(), std::string_view(argv[1])) == kSubcommands.end()) {
    std::string list;
    for (std::string_view known : kSubcommands) list += (list.empty() ? "" : ", ") + std::string(known);
    const std::string nearest = NearestSubcommand(argv[1]);
    err << "pei-sim: unknown subcommand '" << argv[1] << "'";
    if (!nearest.empty()) err << "; did you mean " << nearest << "?";
    err << "\nThe subcommands are " << list << "; pei-sim --help says more.\n";
    return kExitUsage;
  }

  CLI::App app{"pei-sim: simulated boots of RscRouterPei and DKelInitPei on a board described by a scenario file"};
  app.require_subcommand(1);
  app.set_version_flag("--version", pei_tools::VersionLine("pei-sim"), "print the commit pei-sim was built from");
  app.footer(kFooter);
  Options o;
  std::vector<CLI::Option*> scenarioOptions;
  std::vector<CLI::Option*> outputOptions;
  // The options of a table of formats.
  auto formats = [&](CLI::App* sub, const auto& table) {
    for (const auto& f : table) {
      outputOptions.push_back(sub->add_option(std::string(f.flag), o.files[std::string(f.flag)], std::string(f.help)));
    }
  };
  auto common = [&](CLI::App* sub) {
    sub->footer(kSubcommandFooter);
    auto* file = sub->add_option("scenario", o.scenarioFile,
                                 "scenario file (TOML, at most 1 MiB), - for standard input; the built-in default "
                                 "board if none");
    scenarioOptions.push_back(file);
    if (sub->get_name() == "compare") {
      sub->add_option("--module-data", o.compareData, "compare under stick, drop or both (the default)")
          ->check(CLI::IsMember({"stick", "drop", "both"}));
      sub->add_option("--images", o.imageDir, "folder of the PE32 images: DKelInitPei.efi and RscRouterPei.efi, each with its link maps NAME.map and NAME.lldmap, as the target build writes them (default: the target build's)");
    } else if (sub->get_name() != "check") {
      sub->add_option("--engine", o.engine,
                      "what runs the modules: native (the module sources built into the simulator, the default) or "
                      "image (the target build's PE32 images on an emulated IA-32 processor)")
          ->check(CLI::IsMember({"native", "image"}));
      sub->add_option("--module-data", o.moduleData,
                      "stores to the modules' writable data: stick (as in RAM, the default) or drop (as in an image "
                      "executing in place from flash)")
          ->check(CLI::IsMember({"stick", "drop"}));
      sub->add_option("--images", o.imageDir, "folder of the PE32 images for --engine image: DKelInitPei.efi and RscRouterPei.efi, each with its link maps NAME.map and NAME.lldmap, as the target build writes them (default: the target build's)");
    }
    sub->add_option("--boot-mode", o.bootMode, "boot mode: normal, no-config-change, s3, s4, ... or a number");
    sub->add_option("--set", o.sets, "override one scenario value, e.g. --set setup.boot-on-mode=2")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    if (sub->get_name() == "run" || sub->get_name() == "sweep") {
      sub->add_option("--fail-on", o.failOn,
                      "exit with status 1 when a boot shows a finding of one of these kinds (or all); listed below")
          ->type_name("KIND[,KIND...]")
          ->allow_extra_args(false);
      sub->footer(std::string(kSubcommandFooter) + "\nKinds of finding (--fail-on):\n" + FindingKindsHelp());
      auto* on = sub->add_flag_callback("--progress", [&o] { o.progress = true; },
                                        "show how far the work is on standard error even when that is no terminal "
                                        "(by default only on a terminal that no output goes to)");
      auto* off = sub->add_flag_callback("--no-progress", [&o] { o.progress = false; },
                                         "show no progress line, even on a terminal");
      on->excludes(off);
    }
  };
  CLI::App* run = app.add_subcommand("run", "simulate one boot and print what the modules did");
  common(run);
  formats(run, kRunFormats);
  run->add_flag("--no-color", o.noColour, "no colour, even on a terminal");
  run->add_option("--gdb", o.gdbPort,
                  "with --engine image: serve gdb's remote protocol on 127.0.0.1:PORT (0: a free port), the boot "
                  "stopped at the first instruction the images run; standard error tells the address and the gdb "
                  "commands that load the images' symbols")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535));
  CLI::App* check = app.add_subcommand("check", "validate a scenario file (or the built-in board) and print it resolved");
  common(check);
  CLI::App* sweep = app.add_subcommand(
      "sweep", "run one boot mode of each class the modules tell apart (or --boot-mode alone) with every Setup/CMOS "
               "combination; print a decision table");
  common(sweep);
  formats(sweep, kSweepFormats);
  CLI::App* compare = app.add_subcommand(
      "compare", "boot on both engines (native and image) and compare everything the hardware and PEI Foundation saw");
  common(compare);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream helpOut, errOut;
    const int code = app.exit(e, helpOut, errOut);
    out << helpOut.str();
    err << errOut.str();
    return code == 0 ? kExitOk : kExitUsage;
  }
  for (const CLI::Option* given : outputOptions) {
    if (given->count() != 0) o.given.insert(given->get_name());
  }
  o.scenarioGiven = std::any_of(scenarioOptions.begin(), scenarioOptions.end(),
                                [](const CLI::Option* file) { return file->count() != 0; });
  if (run->parsed()) return Run(o, in, out, err);
  if (check->parsed()) return Check(o, in, out, err);
  if (sweep->parsed()) return SweepCommand(o, in, out, err);
  if (compare->parsed()) return CompareCommand(o, in, out, err);
  return kExitUsage;
}

}  // namespace

int RunCli(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err) {
  const int status = Dispatch(argc, argv, in, out, err);
  // Whatever went to standard output (a resolved scenario, a comparison,
  // the help) is the command's result: a command whose result is lost
  // failed. One that failed already has said why.
  if (status != kExitError && !Delivered(out, "the output", out, err, false)) return kExitError;
  return status;
}

}  // namespace peisim
