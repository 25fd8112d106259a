/*
 * Builds the JSON reports of a single boot and of a sweep, and turns such a document into text.
 * The two public builders put together values from small helpers, so a status, a boot mode, an
 * exchange or a finding has the same shape in both reports. The ordered JSON type keeps keys in
 * the order they are inserted, so the order of the statements here is the order in the report.
 * Empty lists are created explicitly as arrays, because a default JSON value would print as null.
 */
#include "tools/pei-sim/outputs/json.h"

#include <algorithm>
#include <map>

#include "controller_init/config.h"

namespace peisim {

namespace {

using Json = nlohmann::ordered_json;

Json Status(uint32_t status) { return Json{{"value", status}, {"name", StatusToString(status)}}; }

// BootModeClassOf returns an index into kBootModeClasses; SweepReportJson compares the same index
// when it filters the classes.
Json BootMode(uint32_t mode) {
  return Json{{"value", mode}, {"name", BootModeToString(mode)},
              {"class", std::string(kBootModeClasses[BootModeClassOf(mode)].name)}};
}

// A field of a packed record, by value (a packed field binds to no reference).
template <class T>
uint64_t U(T value) {
  return static_cast<uint64_t>(value);
}

// The switch covers the three outcomes without a default, so a compiler can warn when one is
// added. The last return is reached only by a value outside the enumeration.
const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::Done: return "done";
    case Outcome::Timeout: return "timeout";
    case Outcome::NoAnswer: return "no-answer";
  }
  return "timeout";
}

Json Actions(const std::vector<Action>& actions) {
  Json out = Json::array();
  for (const Action& a : actions) out.push_back(Json{{"ps", a.ps}, {"text", a.text}, {"repeat", a.repeat}});
  return out;
}

// The two tests differ on purpose: controller 0 is a valid index, so only a negative one becomes
// null, while a task row of 0 means no row and becomes null too.
Json ExchangeJson(const Exchange& x) {
  return Json{{"controller", x.controller >= 0 ? Json(x.controller) : Json(nullptr)},
              {"command", CommandName(x.word)},
              {"word", x.word},
              {"startPs", x.startPs},
              {"endPs", x.endPs},
              {"polls", x.polls},
              {"outcome", OutcomeName(x.outcome)},
              {"taskRow", x.taskRow > 0 ? Json(x.taskRow) : Json(nullptr)}};
}

// Optional details are added only when present, so a reader has to test for the key instead of
// expecting null. `injected` appears only as true. The PPI entry depends on the GUID, not on the
// name.
Json FindingJson(const Finding& f) {
  Json j{{"kind", f.KindName()}, {"text", f.text}, {"count", f.count}};
  if (f.ps) j["ps"] = *f.ps;
  if (f.controller) j["controller"] = *f.controller;
  if (f.command) j["command"] = Json{{"name", CommandName(*f.command)}, {"word", *f.command}};
  if (f.pad) j["pad"] = *f.pad;
  if (f.status) j["status"] = Status(*f.status);
  if (f.taskRow) j["task"] = Json{{"row", *f.taskRow}, {"name", f.task}};
  if (!f.service.empty()) j["service"] = f.service;
  if (!f.guid.empty()) j["ppi"] = Json{{"name", f.ppi}, {"guid", f.guid}};
  if (f.injected) j["injected"] = true;
  return j;
}

Json Findings(const std::vector<Finding>& findings) {
  Json out = Json::array();
  for (const Finding& f : findings) out.push_back(FindingJson(f));
  return out;
}

// A boot without a record gives JSON null, so the `record` key is still in the report.
Json Record(const BootResult& run) {
  const std::optional<DKelConfig>& r = run.record();
  if (!r) return nullptr;
  Json controllers = Json::array();
  for (const DKelControllerConfig& c : r->Controller) {
    controllers.push_back(Json{{"Enabled", U(c.Enabled)},
                               {"RootPortType", U(c.RootPortType)},
                               {"RootPortNumber", U(c.RootPortNumber)},
                               {"ForcePowerPad", U(c.ForcePowerPad)},
                               {"ForcePowerLevel", U(c.ForcePowerLevel)},
                               {"OpaqueDword11", U(c.OpaqueDword11)},
                               {"OpaqueDword15", U(c.OpaqueDword15)},
                               {"OpaqueByte19", U(c.OpaqueByte19)},
                               {"OpaqueDword23", U(c.OpaqueDword23)},
                               {"OpaqueByte27", U(c.OpaqueByte27)},
                               {"TogglePad", U(c.TogglePad)}});
  }
  return Json{{"BootOnMode", U(r->BootOnMode)},
              {"UsbOnEnable", U(r->UsbOnEnable)},
              {"ForcePowerEnable", U(r->ForcePowerEnable)},
              {"ForcePowerDelayMs", U(r->ForcePowerDelayMs)},
              {"OpaqueByte5", U(r->OpaqueByte5)},
              {"OpaqueByte6", U(r->OpaqueByte6)},
              {"SxExitOption", U(r->SxExitOption)},
              {"Controller", std::move(controllers)}};
}

// `note` is left out when empty, while `name` and `value` are there for each field.
Json Hobs(const BootResult& run) {
  Json out = Json::array();
  for (const DecodedHob& h : run.hobs()) {
    Json fields = Json::array();
    for (const HobField& f : h.fields) {
      Json field{{"name", f.name}, {"value", f.value}};
      if (!f.note.empty()) field["note"] = f.note;
      fields.push_back(std::move(field));
    }
    out.push_back(Json{{"offset", h.offset}, {"type", h.type}, {"length", h.length}, {"title", h.title},
                       {"fields", std::move(fields)}});
  }
  return out;
}

// Counts calls by service name and groups the failed ones. Three calls of one service, two of them
// failing with the same status, give a count of 3 and one error entry with a count of 2.
Json Services(const BootResult& run) {
  std::map<std::string, unsigned> counts;
  struct Error {
    std::string service;
    uint32_t status;
    bool injected;
    unsigned count;
  };
  // A vector searched from the front keeps the errors in the order they first occurred; the counts
  // come out sorted by name, from the map.
  std::vector<Error> errors;
  for (const ServiceCallRecord& c : run.calls()) {
    counts[c.name] += 1;
    // EFI_ERROR is true only for codes with the error bit set, so a call that returns a warning is
    // counted but not listed as an error.
    if (!EFI_ERROR(c.status)) continue;
    auto it = std::find_if(errors.begin(), errors.end(), [&](const Error& e) {
      // `injected` is part of the key, so a failure the scenario forced is not merged with a
      // genuine one of the same status.
      return e.service == c.name && e.status == c.status && e.injected == c.injected;
    });
    if (it == errors.end()) {
      errors.push_back(Error{c.name, c.status, c.injected, 1});
    } else {
      it->count += 1;
    }
  }
  // Starts as an object, so a boot without service calls gives {} and not null.
  Json countJson = Json::object();
  for (const auto& [name, n] : counts) countJson[name] = n;
  Json errorJson = Json::array();
  for (const Error& e : errors) {
    errorJson.push_back(Json{{"service", e.service}, {"status", Status(e.status)}, {"injected", e.injected},
                             {"count", e.count}});
  }
  return Json{{"counts", std::move(countJson)}, {"errors", std::move(errorJson)}};
}

Json FailOn(std::span<const std::string> failOn) {
  Json out = Json::array();
  for (const std::string& k : failOn) out.push_back(k);
  return out;
}

Json ScenarioJson(const Scenario& s) { return Json{{"name", s.name}, {"description", s.description}}; }

}  // namespace

// Gathers the report from the scenario, the booted machine and the analysis of the boot. Times
// ending in `Ps` are copied as they are, without conversion or rounding.
nlohmann::ordered_json RunReportJson(const BootResult& run, std::span<const std::string> failOn) {
  const Scenario& s = run.scenario();
  Json doc;
  doc["format"] = kRunReportFormat;
  doc["version"] = kReportFormatVersion;
  doc["scenario"] = ScenarioJson(s);
  // A series of 0xFF is reported as null, any other value as its number.
  const uint8_t series = run.booted().series;
  doc["boot"] = Json{
      {"bootMode", BootMode(s.bootMode)},
      {"lpcDeviceId", s.lpcDeviceId ? Json(*s.lpcDeviceId) : Json(nullptr)},
      {"chipsetSeries", series == 0xFF ? Json(nullptr) : Json(series)},
      {"tscHz", s.tscHz},
      {"engine", run.engine().engine == sim::Engine::Image ? "image" : "native"},
      {"moduleData", sim::ToString(run.engine().moduleData)},
  };
  Json controllers = Json::array();
  for (unsigned i = 0; i < 2; ++i) {
    // `fittedAt` comes from the booted machine and `rootPort` from the scenario's entry, so the
    // report shows both and a reader can compare them.
    const auto& device = run.booted().devicePort[i];
    const RootPortRef& named = s.controllers[i].entry.rootPort;
    controllers.push_back(Json{{"index", i},
                               {"fittedAt", device ? Json(DevFnText(*device)) : Json(nullptr)},
                               {"rootPort", Json{{"type", named.type}, {"number", named.number}}},
                               {"setupOverride", run.booted().setupOverride[i]}});
  }
  doc["controllers"] = std::move(controllers);
  // Three sources share one list; the prefixes on the second and third tell a reader where a note
  // came from.
  Json notes = Json::array();
  for (const std::string& n : run.booted().notes) notes.push_back(n);
  for (const std::string& n : run.platformOutcome().notes) notes.push_back("platform module: " + n);
  for (const std::string& c : run.booted().debuggerChanges) notes.push_back("changed by the debugger: " + c);
  doc["notes"] = std::move(notes);
  doc["modules"] = Json::array({
      Json{{"name", "RscRouterPei"}, {"entry", "RscRouterPeiEntry"}, {"status", Status(run.routerStatus())}},
      Json{{"name", "DKelInitPei"}, {"entry", "DKelInitPeiEntry"}, {"status", Status(run.moduleStatus())}},
  });
  Json calls = Json::array();
  for (const TopCall& c : run.analysis().calls) {
    calls.push_back(Json{{"name", c.name}, {"step", c.step}, {"startPs", c.startPs}, {"endPs", c.endPs},
                         {"actions", Actions(c.actions)}});
  }
  doc["calls"] = std::move(calls);
  doc["selectedRows"] = run.taskReasons().modeRows;
  Json tasks = Json::array();
  for (const TaskRun& t : run.analysis().tasks) {
    // A task without a status gets null. The duration is derived here: a start of 2000 and an end
    // of 5000 give 3000.
    tasks.push_back(Json{{"row", t.row},
                         {"name", t.name},
                         {"status", t.status ? Status(*t.status) : Json(nullptr)},
                         {"startPs", t.startPs},
                         {"endPs", t.endPs},
                         {"durationPs", t.endPs - t.startPs},
                         {"stallPs", t.stallPs},
                         {"actions", Actions(t.actions)}});
  }
  doc["tasks"] = std::move(tasks);
  Json exchanges = Json::array();
  for (const Exchange& x : run.analysis().exchanges) exchanges.push_back(ExchangeJson(x));
  doc["exchanges"] = std::move(exchanges);
  Json console = Json::array();
  for (const ConsoleLine& c : run.console()) {
    // Works on a copy, since trailing line ends are stripped for the report: "ready\r\n" becomes
    // "ready". Line ends inside the text stay.
    std::string text = c.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    Json line{{"ps", c.ps}, {"codeType", c.codeType}, {"value", c.value}, {"debug", c.debug}};
    // The error level is given only for debug lines; other lines lack the key.
    if (c.debug) line["errorLevel"] = c.errorLevel;
    line["text"] = text;
    console.push_back(std::move(line));
  }
  doc["console"] = std::move(console);
  doc["record"] = Record(run);
  // Tells only whether the HOB exists; its content is among the decoded `hobs`.
  doc["configHob"] = run.configHob().has_value();
  doc["hobs"] = Hobs(run);
  doc["services"] = Services(run);
  // Time outside tasks is what remains of the total: a boot of 10000 with tasks of 3000 and 4500
  // leaves 2500. This holds as long as tasks do not overlap, because an overlap would be
  // subtracted twice.
  uint64_t inTasks = 0;
  for (const TaskRun& t : run.analysis().tasks) inTasks += t.endPs - t.startPs;
  doc["time"] = Json{{"totalPs", run.endPs()},
                     {"outsideTasksPs", run.endPs() - inTasks},
                     {"calibrations", run.analysis().calibrations},
                     {"calibrationPs", run.analysis().calibrationPs}};
  doc["findings"] = Findings(run.findings());
  doc["failOn"] = FailOn(failOn);
  // The number of findings that Failing selects for these kinds, not the number of kinds.
  doc["failing"] = Failing(run.findings(), failOn).size();
  return doc;
}

// Reports a sweep three ways: the boot mode classes covered, one entry per boot, and the condensed
// table from SweepLines.
nlohmann::ordered_json SweepReportJson(const Scenario& base, const std::vector<SweepRow>& rows,
                                       std::optional<uint32_t> only, std::span<const std::string> failOn) {
  Json doc;
  doc["format"] = kSweepReportFormat;
  doc["version"] = kReportFormatVersion;
  doc["scenario"] = ScenarioJson(base);
  Json classes = Json::array();
  for (size_t cls = 0; cls < kBootModeClasses.size(); ++cls) {
    const BootModeClass& c = kBootModeClasses[cls];
    // With a filter, only the class that holds the chosen boot mode is listed, and `booted` below
    // then names that mode instead of the class's representative.
    if (only && BootModeClassOf(*only) != cls) continue;
    Json names = Json::array();
    for (std::string_view n : BootModeNamesOf(cls)) names.push_back(std::string(n));
    classes.push_back(Json{{"name", std::string(c.name)},
                           {"booted", BootMode(only ? *only : c.representative)},
                           {"what", std::string(c.what)},
                           {"names", std::move(names)}});
  }
  doc["classes"] = std::move(classes);
  Json boots = Json::array();
  size_t failing = 0;
  for (const SweepRow& r : rows) {
    Json controllers = Json::array();
    for (int c = 0; c < 2; ++c) {
      Json exchanges = Json::array();
      for (const Exchange& x : r.exchanges[c]) exchanges.push_back(ExchangeJson(x));
      controllers.push_back(Json{{"commands", r.commands[c]}, {"exchanges", std::move(exchanges)}});
    }
    // Counted per boot and added to the total at the end of the report: boots with 0, 2 and 1
    // failing findings give 3.
    const size_t failed = Failing(r.findings, failOn).size();
    failing += failed;
    boots.push_back(Json{{"bootMode", BootMode(r.bootMode)},
                         {"bootOnMode", r.bootOnMode},
                         {"usbOnEnable", r.usbOnEnable},
                         {"sxExitOption", r.sxExitOption},
                         {"cmosFlags", r.cmosFlags},
                         {"controllers", std::move(controllers)},
                         {"bootPs", r.bootPs},
                         {"findings", Findings(r.findings)},
                         {"failing", failed}});
  }
  doc["boots"] = std::move(boots);
  Json table = Json::array();
  // Each line carries a shortest and a longest time, since it can stand for several boots. Its
  // four values are found by position, so their order here has to match the order in which
  // SweepLines stores them.
  for (const SweepLine& l : SweepLines(rows)) {
    table.push_back(Json{{"bootMode", BootMode(l.bootMode)},
                         {"bootOnMode", l.values[0]},
                         {"usbOnEnable", l.values[1]},
                         {"sxExitOption", l.values[2]},
                         {"cmosFlags", l.values[3]},
                         {"commands", Json::array({l.commands[0], l.commands[1]})},
                         {"minPs", l.minPs},
                         {"maxPs", l.maxPs}});
  }
  doc["table"] = std::move(table);
  doc["failOn"] = FailOn(failOn);
  doc["failing"] = failing;
  return doc;
}

std::string JsonText(const nlohmann::ordered_json& doc) {
  // Indents by one space and leaves UTF-8 text unescaped. The `replace` handler puts a replacement
  // character where bytes are not valid UTF-8, for instance in console text; the default handler
  // would throw and lose the whole report.
  return doc.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace peisim
