/*
 * Writes the boot's signals as a Value Change Dump for waveform viewers. The variables are
 * gathered first with their start values and changes, then numbered, declared in the header, and
 * their changes merged into one list in time order. A variable's identifier ties its declaration
 * to its changes, so it must be set before either is written.
 */
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "controller_init/task_rows.h"
#include "tools/pei-sim/outputs/outputs.h"
#include "tools/pei-sim/utf8.h"

namespace peisim {

namespace {

// Text for a header: VCD readers take ASCII, so every character outside it
// is written as \uXXXX (\UXXXXXXXX past U+FFFF), and a backslash as "\\";
// a '$' as \u0024, so that no "$end" inside a name ends the header early.
std::string AsciiText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // NextCodePoint moves i on, which is why the loop has no step of its own.
    const uint32_t c = NextCodePoint(text, i);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F && c != '$') {
      out += static_cast<char>(c);
    } else {
      char escape[16];
      std::snprintf(escape, sizeof escape, c <= 0xFFFF ? "\\u%04X" : "\\U%08X", static_cast<unsigned>(c));
      out += escape;
    }
  }
  return out;
}

struct Variable {
  std::string scope;
  std::string name;
  unsigned width;
  std::string id;
  // The identifier is appended directly, so a vector's text ends in a space ("b0 ") and a single
  // bit's does not. ValueText keeps the same form.
  std::string initial;  // value at time 0
  std::vector<SignalChange> changes;
};

// Identifier codes: printable characters from '!' on, base 94.
std::string IdCode(size_t n) {
  // Lowest digit first: 0 gives "!", 93 gives "~", and 94 gives "!" followed by a double quote.
  std::string id;
  do {
    id += static_cast<char>('!' + n % 94);
    n /= 94;
  } while (n != 0);
  return id;
}

std::string ValueText(const Variable& v, const SignalChange& c) {
  if (v.width == 1) return c.known ? std::string(1, (c.value & 1) ? '1' : '0') : "x";
  if (!c.known) return "bx ";
  std::string bits;
  for (int bit = static_cast<int>(v.width) - 1; bit >= 0; --bit) bits += ((c.value >> bit) & 1) ? '1' : '0';
  // Leading zeros are dropped, since readers pad with them: 5 in 8 bits is written "b101 ". Zero
  // has no '1' to find and keeps a single "0".
  const size_t first = bits.find('1');
  return "b" + (first == std::string::npos ? std::string("0") : bits.substr(first)) + " ";
}

}  // namespace

void WriteVcd(const BootResult& run, std::ostream& out) {
  const BootAnalysis& a = run.analysis();
  std::vector<Variable> vars;
  // Interrupt flag, from the processor primitives in the trace.
  Variable irq{"pei", "interrupts_enabled", 1, "", "1", {}};
  for (const sim::Access& e : run.trace()) {
    if (e.kind == sim::AccessKind::IrqOff) irq.changes.push_back({e.firstPs, 0, true});
    if (e.kind == sim::AccessKind::IrqOn) irq.changes.push_back({e.firstPs, 1, true});
  }
  vars.push_back(irq);
  Variable task{"pei", "task", 8, "", "b0 ", a.task};
  vars.push_back(task);
  Variable stall{"pei", "stall", 1, "", "0", {}};
  // Of two stalls that touch, at 100-200 and 200-300, the 0 is added before the 1 at time 200, so
  // the signal ends up high there.
  for (const Stall& s : a.stalls) {
    stall.changes.push_back({s.startPs, 1, true});
    stall.changes.push_back({s.endPs, 0, true});
  }
  vars.push_back(stall);
  for (int c = 0; c < 2; ++c) {
    const std::string scope = "controller" + std::to_string(c);
    vars.push_back(Variable{scope, "bus_window", 1, "", "0", a.window[c]});
    vars.push_back(Variable{scope, "mailbox_command", 32, "", "b0 ", a.command[c]});
    vars.push_back(Variable{scope, "done", 1, "", "x", a.done[c]});
  }
  for (const auto& [pad, changes] : a.padLevels) {
    char name[32];
    std::snprintf(name, sizeof name, "pad_%08" PRIX32, pad);
    // Unknown until the first change, unless the scenario gives the pad a level.
    std::string initial = "x";
    for (const GpioPadState& p : run.scenario().pads) {
      if (p.pad == pad) initial = p.level ? "1" : "0";
    }
    vars.push_back(Variable{"gpio", name, 1, "", initial, changes});
  }
  // The index is the identifier, so this waits until the list is complete.
  for (size_t i = 0; i < vars.size(); ++i) vars[i].id = IdCode(i);

  out << "$date\n  virtual time of a simulated boot\n$end\n";
  out << "$version\n  pei-sim\n$end\n";
  out << "$comment\n  scenario " << AsciiText(run.scenario().name) << "; task codes:";
  for (const TaskRowView t : DKelTaskRows()) out << " " << t.Number << "=" << t.Row.Name;
  out << "\n$end\n";
  out << "$timescale 1ps $end\n";
  out << "$scope module pei $end\n";
  // The nested scope now open inside "pei". Variables of "pei" must stand first in the list, or
  // they would be declared inside a nested scope; those of one nested scope must stand together,
  // or it would be opened twice.
  std::string open;
  for (const Variable& v : vars) {
    if (v.scope != "pei" && v.scope != open) {
      if (!open.empty()) out << "$upscope $end\n";
      out << "$scope module " << v.scope << " $end\n";
      open = v.scope;
    }
    out << "$var " << (v.width == 1 ? "wire" : "reg") << " " << v.width << " " << v.id << " " << v.name;
    if (v.width > 1) out << " [" << v.width - 1 << ":0]";
    out << " $end\n";
  }
  if (!open.empty()) out << "$upscope $end\n";
  out << "$upscope $end\n$enddefinitions $end\n";

  struct Change {
    uint64_t ps;
    size_t order;
    std::string text;
  };
  std::vector<Change> changes;
  for (const Variable& v : vars) {
    for (const SignalChange& c : v.changes) {
      if (c.ps == 0) continue;  // folded into the initial values below
      changes.push_back(Change{c.ps, changes.size(), ValueText(v, c) + v.id});
    }
  }
  // The sort must be stable: changes at the same time keep the order they were added in, and a
  // reader takes the last one as the value.
  std::stable_sort(changes.begin(), changes.end(), [](const Change& x, const Change& y) { return x.ps < y.ps; });
  out << "#0\n$dumpvars\n";
  for (const Variable& v : vars) {
    std::string initial = v.initial + v.id;
    // Several changes may fall on time 0; the last one replaces the start value.
    for (const SignalChange& c : v.changes) {
      if (c.ps == 0) initial = ValueText(v, c) + v.id;
    }
    out << initial << "\n";
  }
  out << "$end\n";
  uint64_t at = 0;
  for (const Change& c : changes) {
    // One time mark for all changes at the same time. Time 0 is already written and its changes
    // were left out above.
    if (c.ps != at) {
      out << "#" << c.ps << "\n";
      at = c.ps;
    }
    out << c.text << "\n";
  }
  // Extends the dump to the end of the boot when nothing changes there. Times may not go
  // backwards, hence the test.
  if (run.endPs() > at) out << "#" << run.endPs() << "\n";
}

}  // namespace peisim
