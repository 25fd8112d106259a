// Reading a scenario file: the library's parse of the text once the text
// guards pass, every key and value checked as it is taken, --set overrides
// merged over the file, and the built-in default board.
#include "controller_init/chipset_series_facts.h"
#include "tools/pei-sim/scenario.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <limits>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include <toml++/toml.h>

#include "tools/pei-sim/plural.h"
#include "tools/pei-sim/scenario/names.h"
#include "tools/pei-sim/scenario/text_guards.h"
#include "tools/pei-sim/utf8.h"

namespace peisim {

namespace {

// Thrown inside the parser only; ParseScenario turns it into a result.
struct ScenarioError {
  Diagnostic diagnostic;
};

// A text as the library was given it: its name, and for a scenario file
// the columns of its original characters (overrides are named whole).
struct Source {
  std::string_view file;
  const LibraryText* text = nullptr;
};

// Whether a place lies in a --set override rather than in the file.
bool InOverride(std::string_view path) { return path.starts_with("--set "); }

// A diagnostic at a place the library names, put back into the original
// text; an override is named whole, with no place inside it.
Diagnostic At(const toml::source_region& where, const Source& source, std::string message) {
  Diagnostic d{where.path ? *where.path : std::string(source.file), where.begin.line, where.begin.column,
               std::move(message)};
  if (InOverride(d.file)) {
    d.line = d.column = 0;
  } else if (source.text != nullptr) {
    d.column = source.text->OriginalColumn(d.line, d.column);
  }
  return d;
}

Diagnostic FromParseError(const toml::parse_error& e, const Source& source) {
  return At(e.source(), source, "malformed TOML: " + std::string(e.description()));
}

// The library's parse of a scenario file's text (or of an override), once
// the checks above have passed; `library` keeps the text it was given.
toml::table ParseToml(std::string_view text, std::string_view source, LibraryText& library) {
  auto refuse = [&](Diagnostic d) {
    if (InOverride(source)) d.line = d.column = 0;
    return ScenarioError{std::move(d)};
  };
  std::variant<LibraryText, Diagnostic> prepared = ForTheLibrary(text, source);
  if (Diagnostic* refused = std::get_if<Diagnostic>(&prepared)) throw refuse(*refused);
  if (std::optional<Diagnostic> refused = HeaderWithoutKey(text, source)) throw refuse(*refused);
  if (std::optional<Diagnostic> refused = ArrayWithoutValue(text, source)) throw refuse(*refused);
  library = std::get<LibraryText>(std::move(prepared));
  return toml::parse(library.text, source);
}

std::string JoinNames(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::string_view n : names) {
    if (!text.empty()) text += ", ";
    text += n;
  }
  return text;
}

// Reads one table of the file: every key must be one of `allowed`, and each
// value is checked as it is taken.
class Fields {
 public:
  Fields(const toml::table& table, std::string path, const Source& file,
         const std::vector<std::string_view>& allowed)
      : table_(table), path_(std::move(path)), file_(file) {
    for (auto&& [key, node] : table) {
      if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end()) {
        Fail(key.source(), "unknown key '" + std::string(key.str()) + "' in " + Where() + "; expected one of: " +
                               JoinNames(allowed));
      }
    }
  }

  const toml::node* Get(std::string_view key) const { return table_.get(key); }
  bool Has(std::string_view key) const { return table_.get(key) != nullptr; }
  std::string Name(std::string_view key) const { return path_.empty() ? std::string(key) : path_ + "." + std::string(key); }

  [[noreturn]] void Fail(const toml::source_region& where, const std::string& message) const {
    throw ScenarioError{At(where, file_, message)};
  }
  [[noreturn]] void Expected(std::string_view key, const toml::node& node, const std::string& what) const {
    Fail(node.source(), Name(key) + ": expected " + what + ", found " + Describe(node));
  }

  // An integer in [min, max]; false when the key is absent.
  template <class T>
  bool Int(std::string_view key, T& out, int64_t min = std::numeric_limits<T>::min(),
           int64_t max = static_cast<int64_t>(std::numeric_limits<T>::max())) const {
    const toml::node* node = Get(key);
    if (node == nullptr) return false;
    out = static_cast<T>(IntOf(key, *node, min, max));
    return true;
  }
  int64_t IntOf(std::string_view key, const toml::node& node, int64_t min, int64_t max) const {
    const auto* v = node.as_integer();
    if (v == nullptr || v->get() < min || v->get() > max) Expected(key, node, RangeText(min, max));
    return v->get();
  }
  bool Bool(std::string_view key, bool& out) const {
    const toml::node* node = Get(key);
    if (node == nullptr) return false;
    const auto* v = node->as_boolean();
    if (v == nullptr) Expected(key, *node, "true or false");
    out = v->get();
    return true;
  }
  bool String(std::string_view key, std::string& out) const {
    const toml::node* node = Get(key);
    if (node == nullptr) return false;
    const auto* v = node->as_string();
    if (v == nullptr) Expected(key, *node, "a string");
    out = v->get();
    return true;
  }
  // A string the outputs show as it is (a name, a description): no control
  // character, which would break the report's lines or move its text, and
  // no bidirectional override or isolate, which would make it show its
  // characters in another order than they stand in.
  bool Text(std::string_view key, std::string& out) const {
    if (!String(key, out)) return false;
    // The library hands over well-formed UTF-8.
    for (size_t i = 0; i < out.size();) {
      const uint32_t c = NextCodePoint(out, i);
      const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
      const bool reorders = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
      if (control || reorders) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        Fail(Get(key)->source(), Name(key) + ": expected text without " +
                                     (control ? "control characters" : "bidirectional overrides or isolates") +
                                     ", found " + code);
      }
    }
    return true;
  }
  // A count of reads or polls, or "never".
  bool Count(std::string_view key, Countdown& out) const {
    const toml::node* node = Get(key);
    if (node == nullptr) return false;
    if (const auto* s = node->as_string(); s != nullptr && s->get() == "never") {
      out = std::nullopt;
      return true;
    }
    if (const auto* v = node->as_integer(); v != nullptr && v->get() >= 0 && v->get() <= 0xFFFFFFFF) {
      out = static_cast<uint32_t>(v->get());
      return true;
    }
    Expected(key, *node, "a count from 0 to 4294967295 or \"never\"");
  }
  // One of a few names, or an integer in [min, max].
  template <class T, size_t N>
  bool NameOrInt(std::string_view key, T& out, const std::array<std::pair<std::string_view, T>, N>& names,
                 int64_t min, int64_t max) const {
    const toml::node* node = Get(key);
    if (node == nullptr) return false;
    if (const auto* s = node->as_string()) {
      for (const auto& [name, value] : names) {
        if (name == s->get()) {
          out = value;
          return true;
        }
      }
    } else if (const auto* v = node->as_integer(); v != nullptr && v->get() >= min && v->get() <= max) {
      out = static_cast<T>(v->get());
      return true;
    }
    std::string what;
    for (const auto& [name, value] : names) what += "\"" + std::string(name) + "\", ";
    Expected(key, *node, what + "or " + RangeText(min, max));
  }
  const toml::table* Table(std::string_view key) const {
    const toml::node* node = Get(key);
    if (node == nullptr) return nullptr;
    if (!node->is_table()) Expected(key, *node, "a table");
    return node->as_table();
  }
  const toml::array* Array(std::string_view key) const {
    const toml::node* node = Get(key);
    if (node == nullptr) return nullptr;
    if (!node->is_array()) Expected(key, *node, "an array");
    return node->as_array();
  }
  // An array of exactly N integers in [min, max].
  template <class T, size_t N>
  bool IntArray(std::string_view key, std::array<T, N>& out, int64_t min, int64_t max) const {
    const toml::array* array = Array(key);
    if (array == nullptr) return false;
    if (array->size() != N) {
      Expected(key, *Get(key), "an array of " + std::to_string(N) + " integers");
    }
    for (size_t i = 0; i < N; ++i) out[i] = static_cast<T>(IntOf(key, *array->get(i), min, max));
    return true;
  }

  // An array of exactly `count` integers in [min, max]; nullopt when the key is absent.
  std::optional<std::vector<int64_t>> IntList(std::string_view key, size_t count, int64_t min, int64_t max) const {
    const toml::array* array = Array(key);
    if (array == nullptr) return std::nullopt;
    if (array->size() != count) {
      Expected(key, *Get(key), "an array of " + std::to_string(count) + " integers");
    }
    std::vector<int64_t> values;
    for (size_t i = 0; i < count; ++i) values.push_back(IntOf(key, *array->get(i), min, max));
    return values;
  }

  std::string Where() const { return path_.empty() ? std::string("the top level") : "[" + path_ + "]"; }
  const Source& file() const { return file_; }

  static std::string RangeText(int64_t min, int64_t max) {
    auto text = [](int64_t v) {
      char buffer[32];
      if (v > 1000000) {
        std::snprintf(buffer, sizeof buffer, "0x%" PRIX64, static_cast<uint64_t>(v));
      } else {
        std::snprintf(buffer, sizeof buffer, "%" PRId64, v);
      }
      return std::string(buffer);
    };
    return "an integer from " + text(min) + " to " + text(max);
  }
  static std::string Describe(const toml::node& node) {
    std::ostringstream os;
    switch (node.type()) {
      case toml::node_type::table: return "a table";
      case toml::node_type::array: return "an array of " + Plural(node.as_array()->size(), "element", "elements");
      case toml::node_type::string: return "\"" + node.as_string()->get() + "\"";
      case toml::node_type::integer: os << node.as_integer()->get(); return os.str();
      case toml::node_type::floating_point: os << node.as_floating_point()->get(); return "the number " + os.str();
      case toml::node_type::boolean: return node.as_boolean()->get() ? "true" : "false";
      case toml::node_type::date: return "a date";
      case toml::node_type::time: return "a time";
      case toml::node_type::date_time: return "a date-time";
      default: return "nothing";
    }
  }

 private:
  const toml::table& table_;
  std::string path_;
  Source file_;
};


constexpr uint32_t kMaxSetupSize = 65536;

void ReadSetup(const Fields& top, SetupSettings& setup) {
  const toml::table* table = top.Table("setup");
  if (table == nullptr) return;
  std::vector<std::string_view> keys = {"present", "size"};
  for (const SetupFieldFacts& field : kSetupFields) keys.push_back(field.Name);
  keys.push_back("bytes");
  const Fields f(*table, "setup", top.file(), keys);
  f.Bool("present", setup.present);
  f.Int("size", setup.size, 0, kMaxSetupSize);
  for (const SetupFieldFacts& field : kSetupFields) {
    const int64_t max = (int64_t{1} << (8 * field.ValueBytes)) - 1;
    if (field.Count == 1) {
      uint32_t value = 0;
      if (f.Int(field.Name, value, 0, max)) sim::SetSetupFieldValue(setup, field, 0, value);
    } else if (const auto values = f.IntList(field.Name, field.Count, 0, max)) {
      for (uint32_t i = 0; i < field.Count; ++i) {
        sim::SetSetupFieldValue(setup, field, i, static_cast<uint32_t>((*values)[i]));
      }
    }
  }
  // A named field must lie inside the variable as declared.
  for (const SetupFieldFacts& field : kSetupFields) {
    const toml::node* node = f.Get(field.Name);
    if (node != nullptr && field.End() > setup.size) {
      const toml::node* size = f.Get("size");
      const std::string sizeFrom =
          size != nullptr && size->source().path && InOverride(*size->source().path) ? " set by " + *size->source().path : "";
      f.Fail(node->source(), f.Name(field.Name) + " lies at byte " + std::to_string(field.Offset) +
                                 ", outside the variable's declared size of " + Plural(setup.size, "byte", "bytes") +
                                 sizeFrom + " (expected a size of at least " + std::to_string(field.End()) + ")");
    }
  }
  if (const toml::table* bytes = f.Table("bytes")) {
    // Each entry as written; checked for overlaps in the order of the text
    // (the table itself is ordered by key), so the later one is named.
    struct Entry {
      std::string key;
      toml::source_region where;
      uint32_t offset;
      std::vector<uint8_t> run;
    };
    std::vector<Entry> entries;
    for (auto&& [key, node] : *bytes) {
      const std::string text(key.str());
      uint64_t offset = 0;
      const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
      const std::string digits = hex ? text.substr(2) : text;
      const bool wellFormed = !digits.empty() && digits.size() <= 8 &&
                              std::all_of(digits.begin(), digits.end(), [hex](char c) {
                                return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                           : std::isdigit(static_cast<unsigned char>(c)) != 0;
                              });
      if (!wellFormed) {
        f.Fail(key.source(), "setup.bytes: expected a byte offset (decimal or 0x hexadecimal), found '" + text + "'");
      }
      offset = std::stoull(digits, nullptr, hex ? 16 : 10);
      // A single byte, or a run of bytes from the offset on.
      std::vector<uint8_t> run;
      const std::string name = "bytes." + text;
      if (const toml::array* array = node.as_array()) {
        for (const toml::node& element : *array) run.push_back(static_cast<uint8_t>(f.IntOf(name, element, 0, 255)));
      } else {
        run.push_back(static_cast<uint8_t>(f.IntOf(name, node, 0, 255)));
      }
      if (offset + run.size() > setup.size) {
        f.Fail(key.source(), "setup.bytes: offset " + text + (run.size() > 1 ? " (" + std::to_string(run.size()) + " bytes)" : "") +
                                 " lies outside the variable's declared size of " + Plural(setup.size, "byte", "bytes") +
                                 " (expected an offset from 0 to " +
                                 std::to_string(setup.size == 0 ? 0 : setup.size - 1) + ")");
      }
      entries.push_back(Entry{text, key.source(), static_cast<uint32_t>(offset), std::move(run)});
    }
    // The file's own entries first, then those of --set overrides.
    auto order = [](const Entry& e) {
      const bool override = e.where.path != nullptr && InOverride(*e.where.path);
      return std::tuple(override, e.where.begin.line, e.where.begin.column);
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const Entry& a, const Entry& b) { return order(a) < order(b); });
    std::map<uint32_t, const Entry*> owner;  // byte offset -> the entry that gave it
    for (const Entry& e : entries) {
      for (size_t i = 0; i < e.run.size(); ++i) {
        const uint32_t at = e.offset + static_cast<uint32_t>(i);
        const auto [it, fresh] = owner.emplace(at, &e);
        if (!fresh) {
          const Entry& first = *it->second;
          auto source = [](const Entry& x) { return x.where.path ? *x.where.path : std::string(); };
          const std::string place = source(first) == source(e) && !InOverride(source(e))
                                        ? "line " + std::to_string(first.where.begin.line)
                                    : InOverride(source(first)) ? source(first)
                                                                : source(first) + ":" + std::to_string(first.where.begin.line);
          f.Fail(e.where, "setup.bytes: byte " + std::to_string(at) + " is given twice: by '" + e.key + "' and by '" +
                              first.key + "' at " + place + " (expected each byte at most once)");
        }
        setup.rawBytes[at] = e.run[i];
      }
    }
  }
}

void ReadRootPort(const Fields& f, RootPortRef& ref) {
  f.NameOrInt("root-port-type", ref.type, kRootPortTypeNames, 0, 255);
  f.Int("root-port-number", ref.number);
}

void ReadDevice(const Fields& parent, const std::string& path, const RootPortRef& recordPort,
                ControllerDeviceSettings& device) {
  const toml::node* node = parent.Get("device");
  if (node == nullptr) return;
  if (const auto* s = node->as_string(); s != nullptr && s->get() == "absent") {
    device.fitted = false;
    return;
  }
  const toml::table* table = parent.Table("device");
  const Fields f(*table, path + ".device", parent.file(),
                 {"fitted", "root-port-type", "root-port-number", "presence-after-reads", "mailbox",
                  "mailbox-drops-after-reads", "done-after-polls",
                  "done-clears-after-reads", "done-at-start", "root-port-bus-numbers", "root-port-bridge-control"});
  device.fitted = true;
  f.Bool("fitted", device.fitted);
  if (f.Has("root-port-type") || f.Has("root-port-number")) {
    RootPortRef ref = recordPort;
    ReadRootPort(f, ref);
    device.rootPort = ref;
  }
  f.Count("presence-after-reads", device.presenceAfterReads);
  // "all-ones": the mailbox never answers; "answers": it always does.
  if (const toml::node* mailbox = f.Get("mailbox")) {
    const auto* s = mailbox->as_string();
    if (s != nullptr && s->get() == "answers") {
      device.mailboxDropsAfterReads = std::nullopt;
    } else if (s != nullptr && s->get() == "all-ones") {
      device.mailboxDropsAfterReads = 0;
    } else {
      f.Expected("mailbox", *mailbox, "\"answers\" or \"all-ones\"");
    }
  }
  if (f.Has("mailbox-drops-after-reads")) {
    Countdown reads;
    f.Count("mailbox-drops-after-reads", reads);
    device.mailboxDropsAfterReads = reads;  // "never": it always answers
  }
  f.Count("done-after-polls", device.doneAfterPolls);
  f.Count("done-clears-after-reads", device.doneClearsAfterReads);
  f.Bool("done-at-start", device.doneAtStart);
  f.Int("root-port-bus-numbers", device.rootPortBusNumbers);
  f.Int("root-port-bridge-control", device.rootPortBridgeControl);
}

void ReadControllers(const Fields& top, std::array<ControllerSettings, 2>& controllers) {
  const toml::table* table = top.Table("controller");
  if (table == nullptr) return;
  const Fields list(*table, "controller", top.file(), {"0", "1"});
  for (size_t i = 0; i < controllers.size(); ++i) {
    const std::string key = std::to_string(i);
    const toml::table* entry = list.Table(key);
    if (entry == nullptr) continue;
    const std::string path = "controller." + key;
    const Fields f(*entry, path, top.file(),
                   {"root-port-type", "root-port-number", "force-power-pad", "force-power-level", "toggle-pad",
                    "opaque-dword-11", "opaque-dword-15", "opaque-byte-19", "opaque-dword-23", "opaque-byte-27",
                    "device"});
    ControllerSettings& c = controllers[i];
    ReadRootPort(f, c.entry.rootPort);
    f.Int("force-power-pad", c.entry.forcePowerPad);
    f.Int("force-power-level", c.entry.forcePowerLevel);
    f.Int("toggle-pad", c.entry.togglePad);
    f.Int("opaque-dword-11", c.entry.opaqueDword11);
    f.Int("opaque-dword-15", c.entry.opaqueDword15);
    f.Int("opaque-byte-19", c.entry.opaqueByte19);
    f.Int("opaque-dword-23", c.entry.opaqueDword23);
    f.Int("opaque-byte-27", c.entry.opaqueByte27);
    ReadDevice(f, path, c.entry.rootPort, c.device);
  }
}

void ReadChipset(const Fields& top, Scenario& s) {
  const toml::table* table = top.Table("chipset");
  if (table == nullptr) return;
  const Fields f(*table, "chipset", top.file(), {"lpc-device-id", "timing-register", "function-maps"});
  if (const toml::node* node = f.Get("lpc-device-id")) {
    if (const auto* text = node->as_string(); text != nullptr && text->get() == "absent") {
      s.lpcDeviceId = std::nullopt;
    } else {
      uint16_t id = 0;
      if (node->as_integer() == nullptr) f.Expected("lpc-device-id", *node, "an integer from 0 to 65535 or \"absent\"");
      f.Int("lpc-device-id", id);
      s.lpcDeviceId = id;
    }
  }
  f.Int("timing-register", s.timingRegister);
  f.IntArray("function-maps", s.functionMaps, 0, 0xFFFFFFFF);
}

void ReadSmallTables(const Fields& top, Scenario& s) {
  if (const toml::table* table = top.Table("policy")) {
    const Fields f(*table, "policy", top.file(), {"present", "pulse-on-s4-resume"});
    f.Bool("present", s.policyPresent);
    f.Int("pulse-on-s4-resume", s.pulseOnS4Resume);
  }
  if (const toml::table* table = top.Table("cmos")) {
    const Fields f(*table, "cmos", top.file(), {"flag-byte", "index-read-back"});
    f.Int("flag-byte", s.cmosFlagByte);
    f.Int("index-read-back", s.cmosIndexReadBack);
  }
  if (const toml::table* table = top.Table("sideband")) {
    const Fields f(*table, "sideband", top.file(), {"present", "busy-at-start", "busy-reads", "response"});
    f.Bool("present", s.sideband.present);
    f.Count("busy-at-start", s.sideband.busyAtStart);
    f.Count("busy-reads", s.sideband.busyReads);
    f.Int("response", s.sideband.response, 0, 3);
  }
  if (const toml::table* table = top.Table("gpio")) {
    const Fields f(*table, "gpio", top.file(), {"pad"});
    if (const toml::array* pads = f.Array("pad")) {
      std::map<uint32_t, toml::source_region> seen;  // pad -> where it was first described
      for (const toml::node& node : *pads) {
        const auto* padTable = node.as_table();
        if (padTable == nullptr) f.Expected("pad", node, "a table ([[gpio.pad]])");
        const Fields p(*padTable, "gpio.pad", top.file(), {"pad", "owner", "config-lock", "output-lock", "level"});
        GpioPadState pad;
        if (!p.Int("pad", pad.pad)) p.Fail(padTable->source(), "gpio.pad: expected a key 'pad' with the pad identifier");
        // One state per pad: a second would silently replace the first.
        const toml::source_region& where = p.Get("pad")->source();
        if (const auto [it, fresh] = seen.emplace(pad.pad, where); !fresh) {
          char id[16];
          std::snprintf(id, sizeof id, "0x%08" PRIX32, pad.pad);
          p.Fail(where, std::string("gpio.pad: pad ") + id + " is described twice, first at line " +
                            std::to_string(it->second.begin.line) + " (expected each pad at most once)");
        }
        // The board's GPIO model holds the pads of the chipset's layout only:
        // another pad is refused here, where its line is known.
        const ChipsetSeriesFacts& layout =
            s.lpcDeviceId ? ChipsetSeriesFactsOf(ChipsetSeriesOfDeviceId(*s.lpcDeviceId)) : kUnrecognisedChipsetFacts;
        if (!GpioPadExistsOn(layout, pad.pad)) {
          char id[16];
          std::snprintf(id, sizeof id, "0x%08" PRIX32, pad.pad);
          p.Fail(where, std::string("gpio.pad: pad ") + id + " is not a pad of the series-" +
                            std::to_string(unsigned{layout.Series}) +
                            " layout that the chipset's LPC device ID selects (expected series id " +
                            std::to_string(unsigned{layout.GpioSeriesId}) + ", a group below " +
                            std::to_string(layout.GpioGroupCount) + " and a pad below its count)");
        }
        p.Int("owner", pad.owner, 0, 3);
        p.Bool("config-lock", pad.configLock);
        p.Bool("output-lock", pad.outputLock);
        p.Int("level", pad.level, 0, 1);
        s.pads.push_back(pad);
      }
    }
  }
}

void ReadFaults(const Fields& top, std::vector<FaultSettings>& faults) {
  const toml::array* array = top.Array("fault");
  if (array == nullptr) return;
  for (const toml::node& node : *array) {
    const auto* table = node.as_table();
    if (table == nullptr) top.Expected("fault", node, "a table ([[fault]])");
    const Fields f(*table, "fault", top.file(), {"service", "call", "status", "every-later"});
    FaultSettings fault;
    const toml::node* service = f.Get("service");
    if (service == nullptr) f.Fail(table->source(), "fault: expected a key 'service' naming a PEI service");
    f.String("service", fault.service);
    if (std::find(kFaultServices.begin(), kFaultServices.end(), fault.service) == kFaultServices.end()) {
      std::string names;
      for (std::string_view n : kFaultServices) names += (names.empty() ? "" : ", ") + std::string(n);
      f.Expected("service", *service, "one of " + names);
    }
    f.Int("call", fault.call, 1, 0xFFFFFFFF);
    const toml::node* status = f.Get("status");
    if (status == nullptr) f.Fail(table->source(), "fault: expected a key 'status' (a status name or number)");
    if (const auto* name = status->as_string()) {
      const auto value = StatusFromName(name->get());
      if (!value) f.Expected("status", *status, "a status name such as \"EFI_OUT_OF_RESOURCES\" or a number");
      fault.status = *value;
    } else {
      f.Int("status", fault.status);
    }
    f.Bool("every-later", fault.everyLater);
    faults.push_back(fault);
  }
}

Scenario ReadScenario(const toml::table& root, const Source& file) {
  Scenario s;
  const Fields top(root, "", file,
                   {"name", "description", "boot-mode", "tsc-hz", "hob-space", "pm-timer", "variable-ppi", "trigger",
                    "chipset", "setup", "policy", "cmos", "controller", "sideband", "gpio", "fault"});
  top.Text("name", s.name);
  top.Text("description", s.description);
  if (const toml::node* node = top.Get("boot-mode")) {
    if (const auto* name = node->as_string()) {
      const auto* found = std::find_if(kBootModeNames.begin(), kBootModeNames.end(),
                                       [&](const BootModeName& m) { return m.name == name->get(); });
      if (found == kBootModeNames.end()) {
        std::string names;
        for (const BootModeName& m : kBootModeNames) names += (names.empty() ? "" : ", ") + std::string(m.name);
        top.Expected("boot-mode", *node, "a boot mode (" + names + ") or a number");
      }
      s.bootMode = found->value;
    } else {
      top.Int("boot-mode", s.bootMode);
    }
  }
  top.Int("tsc-hz", s.tscHz, 1'000'000, 100'000'000'000);
  top.Int("hob-space", s.hobSpace, 256, 16 << 20);
  top.NameOrInt("pm-timer", s.pmTimer, kPmTimerNames, 0, 2);
  top.Bool("variable-ppi", s.variablePpi);
  top.Bool("trigger", s.trigger);
  ReadChipset(top, s);
  ReadSetup(top, s.setup);
  ReadSmallTables(top, s);
  ReadControllers(top, s.controllers);
  ReadFaults(top, s.faults);
  return s;
}

// Merges `from` into `into`, moving nodes so that they keep their source
// position: a table merges key by key, anything else replaces.
void Merge(toml::table& into, toml::table& from) {
  for (auto&& [key, node] : from) {
    toml::node* existing = into.get(key.str());
    if (existing != nullptr && existing->is_table() && node.is_table()) {
      Merge(*existing->as_table(), *node.as_table());
      continue;
    }
    // A named copy: clang before 16 cannot capture a structured binding.
    const toml::key& name = key;
    node.visit([&](auto&& value) { into.insert_or_assign(name, std::move(value)); });
  }
}

// An override is named as the command line gave it ("--set KEY=VALUE"):
// a place inside so short a text tells no more.
toml::table ParseOverride(const std::string& assignment) {
  const std::string source = "--set " + assignment;
  const size_t equals = assignment.find('=');
  if (equals == std::string::npos || equals == 0) {
    throw ScenarioError{Diagnostic{source, 0, 0,
                                   "expected key=value (for example setup.boot-on-mode=2), found '" + assignment + "'"}};
  }
  LibraryText library;
  // Text outside ASCII can only be a string's: --set name=carte mère.
  if (std::holds_alternative<LibraryText>(ForTheLibrary(assignment, source))) {
    try {
      return ParseToml(assignment, source, library);
    } catch (const toml::parse_error&) {
    }
  }
  // A value that is not TOML is a string: boot-mode=s3.
  std::string quoted = assignment.substr(0, equals + 1) + "\"";
  for (char c : assignment.substr(equals + 1)) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += "\"";
  try {
    return ParseToml(quoted, source, library);
  } catch (const toml::parse_error& e) {
    throw ScenarioError{FromParseError(e, Source{source, nullptr})};
  }
}

}  // namespace

ParseResult ParseScenario(std::string_view text, std::string_view fileName, const std::vector<std::string>& overrides) {
  if (text.size() > kMaxScenarioBytes) {
    return Diagnostic{std::string(fileName), 0, 0,
                      "the scenario is " + std::to_string(text.size()) + " bytes, over the limit of " +
                          std::to_string(kMaxScenarioBytes) + " bytes (1 MiB)"};
  }
  try {
    toml::table root;
    LibraryText library;
    const Source file{fileName, &library};
    try {
      root = ParseToml(text, fileName, library);
    } catch (const toml::parse_error& e) {
      return FromParseError(e, file);
    }
    for (const std::string& assignment : overrides) {
      toml::table snippet = ParseOverride(assignment);
      Merge(root, snippet);
    }
    return ReadScenario(root, file);
  } catch (const ScenarioError& e) {
    return e.diagnostic;
  } catch (const std::exception& e) {
    return Diagnostic{std::string(fileName), 0, 0, std::string("cannot read the scenario: ") + e.what()};
  }
}

std::string_view DefaultScenarioText() {
  return R"(# The built-in board: a normal boot with controller 0 behind chipset
# root port 5. Setup enables controller 0, Boot-On (mode 1), USB-On and the
# forced-power pad; the board module writes the root port and the pads.
name = "normal-boot"
description = "Normal boot, controller 0 behind chipset root port 5, Boot-On and USB-On enabled"
boot-mode = "normal"

[chipset]
lpc-device-id = 0xA305          # series 1: GPIO table 1, pads carry series id 3

[setup]
boot-on-mode = 1
usb-on-enable = 1
force-power-enable = 1
force-power-delay-ms = 20
controller-enabled = [1, 0]

[policy]
pulse-on-s4-resume = 1

[controller.0]
root-port-type = "chipset"
root-port-number = 5
toggle-pad = 0x0301000A         # group 1, pad 10
force-power-pad = 0x0301000B    # group 1, pad 11
force-power-level = 1

[controller.0.device]
done-after-polls = 2            # the mailbox reports done on the third poll
)";
}

ParseResult DefaultScenario(const std::vector<std::string>& overrides) {
  ParseResult r = ParseScenario(DefaultScenarioText(), "<default board>", overrides);
  // The built-in board is valid on its own: what an override makes of it is
  // named by its keys (and the override), not by a place in a text the user
  // never wrote.
  if (!r.ok() && r.error().file == "<default board>") {
    Diagnostic d = r.error();
    d.line = d.column = 0;
    return d;
  }
  return r;
}

}  // namespace peisim
