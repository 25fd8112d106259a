// Writing a scenario back as a file: every value resolved, in a file that
// parses back to the same scenario.
#include "tools/pei-sim/scenario.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "tools/pei-sim/scenario/names.h"

namespace peisim {

namespace {

std::string Hex(uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
  return text;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string CountText(const Countdown& c) { return c ? std::to_string(*c) : std::string("\"never\""); }

// A value as the reader's names give it, or its number.
template <class T, size_t N>
std::string NameOr(T value, const std::array<std::pair<std::string_view, T>, N>& names) {
  for (const auto& [name, named] : names) {
    if (named == value) return Quote(name);
  }
  return std::to_string(static_cast<unsigned>(value));
}

std::string RootPortTypeText(uint8_t type) { return NameOr(type, kRootPortTypeNames); }

}  // namespace

std::string ResolvedScenarioText(const Scenario& s) {
  std::ostringstream o;
  o << "name = " << Quote(s.name) << "\n";
  o << "description = " << Quote(s.description) << "\n";
  {
    const std::string mode = BootModeToString(s.bootMode);
    o << "boot-mode = " << (mode.rfind("0x", 0) == 0 ? mode : Quote(mode)) << "\n";
  }
  o << "tsc-hz = " << s.tscHz << "\n";
  o << "hob-space = " << s.hobSpace << "\n";
  o << "pm-timer = " << NameOr(s.pmTimer, kPmTimerNames) << "\n";
  o << "variable-ppi = " << (s.variablePpi ? "true" : "false") << "\n";
  o << "trigger = " << (s.trigger ? "true" : "false") << "\n";

  o << "\n[chipset]\n";
  o << "lpc-device-id = " << (s.lpcDeviceId ? Hex(*s.lpcDeviceId, 4) : std::string("\"absent\"")) << "\n";
  o << "timing-register = " << Hex(s.timingRegister, 8) << "\n";
  o << "function-maps = [";
  for (size_t i = 0; i < s.functionMaps.size(); ++i) o << (i ? ", " : "") << Hex(s.functionMaps[i], 8);
  o << "]\n";

  const SetupSettings& u = s.setup;
  o << "\n[setup]\n";
  o << "present = " << (u.present ? "true" : "false") << "\n";
  o << "size = " << u.size << "\n";
  // Named fields outside a short variable cannot be written; leave them out.
  for (const SetupFieldFacts& field : kSetupFields) {
    if (field.End() > u.size) continue;
    o << field.Name << " = ";
    if (field.Count > 1) o << "[";
    for (uint32_t i = 0; i < field.Count; ++i) o << (i ? ", " : "") << sim::SetupFieldValue(u, field, i);
    if (field.Count > 1) o << "]";
    o << "\n";
  }
  if (!u.rawBytes.empty()) {
    o << "\n[setup.bytes]\n";
    for (const auto& [offset, value] : u.rawBytes) o << offset << " = " << Hex(value, 2) << "\n";
  }

  o << "\n[policy]\n";
  o << "present = " << (s.policyPresent ? "true" : "false") << "\n";
  o << "pulse-on-s4-resume = " << Hex(s.pulseOnS4Resume, 2) << "\n";

  o << "\n[cmos]\n";
  o << "flag-byte = " << Hex(s.cmosFlagByte, 2) << "\n";
  o << "index-read-back = " << Hex(s.cmosIndexReadBack, 2) << "\n";

  for (size_t i = 0; i < s.controllers.size(); ++i) {
    const ControllerSettings& c = s.controllers[i];
    o << "\n[controller." << i << "]\n";
    o << "root-port-type = " << RootPortTypeText(c.entry.rootPort.type) << "\n";
    o << "root-port-number = " << unsigned{c.entry.rootPort.number} << "\n";
    o << "toggle-pad = " << Hex(c.entry.togglePad, 8) << "\n";
    o << "force-power-pad = " << Hex(c.entry.forcePowerPad, 8) << "\n";
    o << "force-power-level = " << unsigned{c.entry.forcePowerLevel} << "\n";
    o << "opaque-dword-11 = " << Hex(c.entry.opaqueDword11, 8) << "\n";
    o << "opaque-dword-15 = " << Hex(c.entry.opaqueDword15, 8) << "\n";
    o << "opaque-byte-19 = " << Hex(c.entry.opaqueByte19, 2) << "\n";
    o << "opaque-dword-23 = " << Hex(c.entry.opaqueDword23, 8) << "\n";
    o << "opaque-byte-27 = " << Hex(c.entry.opaqueByte27, 2) << "\n";
    const ControllerDeviceSettings& d = c.device;
    o << "\n[controller." << i << ".device]\n";
    o << "fitted = " << (d.fitted ? "true" : "false") << "\n";
    if (d.rootPort) {
      o << "root-port-type = " << RootPortTypeText(d.rootPort->type) << "\n";
      o << "root-port-number = " << unsigned{d.rootPort->number} << "\n";
    }
    o << "presence-after-reads = " << CountText(d.presenceAfterReads) << "\n";
    o << "mailbox-drops-after-reads = " << CountText(d.mailboxDropsAfterReads) << "\n";
    o << "done-after-polls = " << CountText(d.doneAfterPolls) << "\n";
    o << "done-clears-after-reads = " << CountText(d.doneClearsAfterReads) << "\n";
    o << "done-at-start = " << (d.doneAtStart ? "true" : "false") << "\n";
    o << "root-port-bus-numbers = " << Hex(d.rootPortBusNumbers, 8) << "\n";
    o << "root-port-bridge-control = " << Hex(d.rootPortBridgeControl, 4) << "\n";
  }

  o << "\n[sideband]\n";
  o << "present = " << (s.sideband.present ? "true" : "false") << "\n";
  o << "busy-at-start = " << CountText(s.sideband.busyAtStart) << "\n";
  o << "busy-reads = " << CountText(s.sideband.busyReads) << "\n";
  o << "response = " << unsigned{s.sideband.response} << "\n";

  for (const GpioPadState& p : s.pads) {
    o << "\n[[gpio.pad]]\n";
    o << "pad = " << Hex(p.pad, 8) << "\n";
    o << "owner = " << unsigned{p.owner} << "\n";
    o << "config-lock = " << (p.configLock ? "true" : "false") << "\n";
    o << "output-lock = " << (p.outputLock ? "true" : "false") << "\n";
    o << "level = " << unsigned{p.level} << "\n";
  }
  for (const FaultSettings& f : s.faults) {
    o << "\n[[fault]]\n";
    o << "service = " << Quote(f.service) << "\n";
    o << "call = " << f.call << "\n";
    const std::string status = StatusToString(f.status);
    o << "status = " << (status.rfind("0x", 0) == 0 ? status : Quote(status)) << "\n";
    o << "every-later = " << (f.everyLater ? "true" : "false") << "\n";
  }
  return o.str();
}

}  // namespace peisim
