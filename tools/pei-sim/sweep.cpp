#include "tools/pei-sim/sweep.h"

#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <array>
#include <set>
#include <sstream>

#include "tools/pei-sim/analysis.h"
#include "tools/pei-sim/session.h"

namespace peisim {

namespace {
constexpr uint32_t kSweepModes[] = {0x00, 0x02, 0x11, 0x05};
constexpr uint8_t kCmosValues = 4;  // bits 0 and 1: one flag per controller
}  // namespace

std::vector<SweepRow> Sweep(const Scenario& base, const EngineOptions& engine) {
  std::vector<SweepRow> rows;
  for (uint32_t mode : kSweepModes) {
    for (uint8_t bootOn = 0; bootOn <= 3; ++bootOn) {
      for (uint8_t usb = 0; usb <= 1; ++usb) {
        for (uint8_t sx = 0; sx <= 1; ++sx) {
          for (uint8_t cmos = 0; cmos < kCmosValues; ++cmos) {
            Scenario s = base;
            s.bootMode = mode;
            s.setup.bootOnMode = bootOn;
            s.setup.usbOnEnable = usb;
            s.setup.sxExitOption = sx;
            s.setup.rawBytes.erase(1208);
            s.setup.rawBytes.erase(1209);
            s.setup.rawBytes.erase(1214);
            s.cmosFlagByte = static_cast<uint8_t>((base.cmosFlagByte & ~3u) | cmos);
            BootRun run(s, engine);
            run.Run();
            SweepRow row{mode, bootOn, usb, sx, cmos, {}, run.endPs(), {}};
            for (const TaskRun& t : run.analysis().tasks) row.tasks.push_back(t.row);
            for (const Exchange& x : run.analysis().exchanges) {
              if (x.controller < 0) continue;
              std::string& list = row.commands[x.controller];
              if (!list.empty()) list += " ";
              list += CommandName(x.word);
              if (x.outcome == Outcome::Timeout) list += "?";
              if (x.outcome == Outcome::NoAnswer) list += "-";
            }
            rows.push_back(std::move(row));
          }
        }
      }
    }
  }
  return rows;
}

namespace {

// A line of the table: sets of values of each swept setting that share
// one outcome.
struct Line {
  uint32_t bootMode = 0;
  std::array<std::set<uint8_t>, 4> values;  // BootOnMode, UsbOnEnable, SxExitOption, CMOS
  std::string commands[2];
  uint64_t minPs = 0;
  uint64_t maxPs = 0;
};
constexpr size_t kDimensions = 4;
constexpr uint8_t kDimensionSize[kDimensions] = {4, 2, 2, kCmosValues};

// Merges lines that differ only in dimension d and agree in their outcome.
std::vector<Line> MergeOver(const std::vector<Line>& lines, size_t d) {
  std::vector<Line> out;
  for (const Line& l : lines) {
    auto same = [&](const Line& m) {
      if (m.bootMode != l.bootMode || m.commands[0] != l.commands[0] || m.commands[1] != l.commands[1]) return false;
      for (size_t k = 0; k < kDimensions; ++k) {
        if (k != d && m.values[k] != l.values[k]) return false;
      }
      return true;
    };
    auto it = std::find_if(out.begin(), out.end(), same);
    if (it == out.end()) {
      out.push_back(l);
      continue;
    }
    it->values[d].insert(l.values[d].begin(), l.values[d].end());
    it->minPs = std::min(it->minPs, l.minPs);
    it->maxPs = std::max(it->maxPs, l.maxPs);
  }
  return out;
}

std::string SetText(const std::set<uint8_t>& values, uint8_t size) {
  if (values.size() == size) return "*";
  std::string text;
  for (uint8_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

std::string Time(uint64_t minPs, uint64_t maxPs) {
  char text[40];
  if (maxPs - minPs < 1'000'000'000ull) {  // within 1 ms: one figure
    std::snprintf(text, sizeof text, "%.1f ms", maxPs / 1e9);
  } else {
    std::snprintf(text, sizeof text, "%.0f-%.0f ms", minPs / 1e9, maxPs / 1e9);
  }
  return text;
}

}  // namespace

std::string SweepTable(const std::vector<SweepRow>& rows) {
  std::vector<Line> lines;
  for (const SweepRow& r : rows) {
    Line l;
    l.bootMode = r.bootMode;
    l.values = {std::set<uint8_t>{r.bootOnMode}, std::set<uint8_t>{r.usbOnEnable}, std::set<uint8_t>{r.sxExitOption},
                std::set<uint8_t>{r.cmosFlags}};
    l.commands[0] = r.commands[0];
    l.commands[1] = r.commands[1];
    l.minPs = l.maxPs = r.bootPs;
    lines.push_back(std::move(l));
  }
  // CMOS flags first, then SxExitOption, UsbOnEnable, BootOnMode; a second
  // pass catches merges that the first made possible.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t d : {size_t{3}, size_t{2}, size_t{1}, size_t{0}}) lines = MergeOver(lines, d);
  }
  std::ostringstream o;
  char text[200];
  std::snprintf(text, sizeof text, "%-17s %-6s %-3s %-3s %-5s %-18s %-12s %s\n", "boot mode", "BootOn", "USB", "SxO",
                "CMOS", "controller 0", "controller 1", "time");
  o << text;
  o << std::string(79, '-') << "\n";
  uint32_t lastMode = 0xFFFFFFFF;
  for (const Line& l : lines) {
    const std::string mode = l.bootMode == lastMode ? "" : BootModeToString(l.bootMode);
    lastMode = l.bootMode;
    std::snprintf(text, sizeof text, "%-17s %-6s %-3s %-3s %-5s %-18s %-12s %s\n", mode.c_str(),
                  SetText(l.values[0], kDimensionSize[0]).c_str(), SetText(l.values[1], kDimensionSize[1]).c_str(),
                  SetText(l.values[2], kDimensionSize[2]).c_str(), SetText(l.values[3], kDimensionSize[3]).c_str(),
                  l.commands[0].empty() ? "-" : l.commands[0].c_str(),
                  l.commands[1].empty() ? "-" : l.commands[1].c_str(), Time(l.minPs, l.maxPs).c_str());
    o << text;
  }
  o << "\nCommands in the order each controller received them; '?' after one that\n"
       "timed out, '-' after one that found no answer. A list of values shares one\n"
       "outcome; '*' stands for every value.\n";
  return o.str();
}

}  // namespace peisim
