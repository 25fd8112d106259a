// The decision table: a scenario run on one boot mode of each class the
// modules tell apart and every combination of BootOnMode 0 to 3,
// UsbOnEnable, SxExitOption and the CMOS flag byte, with the mailbox
// commands each controller received, the boot time and the findings.
//
// The modules look at the boot mode in four ways only: S3 resume (its own
// task rows, no configuration HOB, no pulse), S4 resume (its own rows, the
// S4 forms of the USB-On and Sx-exit decisions, the pulse by policy), the
// mode that assumes no configuration change (no pulse), and every other
// value, which they treat as a normal boot. A mode of a class boots like
// every other mode of that class, so the sweep boots one of each; the
// sweep test shows that the other names of each class boot the same.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/pei-sim/result/findings.h"
#include "tools/pei-sim/scenario.h"
#include "tools/pei-sim/result/boot_result.h"
#include "tools/pei-sim/session.h"

namespace peisim {

struct BootModeClass {
  std::string_view name;  // the name of the mode booted for it
  uint32_t representative;  // that mode
  std::string_view what;  // how the modules treat the class
};
// The four classes, in the order the table rows them.
extern const std::array<BootModeClass, 4> kBootModeClasses;

// The class of a boot mode: an index into kBootModeClasses.
size_t BootModeClassOf(uint32_t mode);
// The names of the scenario format's boot modes that fall into a class.
std::vector<std::string_view> BootModeNamesOf(size_t cls);

struct SweepRow {
  uint32_t bootMode = 0;
  uint8_t bootOnMode = 0;
  uint8_t usbOnEnable = 0;
  uint8_t sxExitOption = 0;
  uint8_t cmosFlags = 0;
  // Per controller: the command names in the order received, a "?" after
  // one that timed out and a "-" after one that found no answer.
  std::string commands[2];
  uint64_t bootPs = 0;
  std::vector<int> tasks;  // rows of the task table that ran, in order
  std::array<std::vector<Exchange>, 2> exchanges{};  // the commands, handshake by handshake
  std::vector<Finding> findings{};
};

// The row of one boot of the sweep.
SweepRow SweepRowOf(const BootResult& result);

// Every combination, in order: boot mode, BootOnMode, UsbOnEnable,
// SxExitOption, CMOS flags. The boot modes are the representatives of the
// four classes, or with `only` that mode alone (a filter: any mode, named
// or not). Throws BoardError when the board cannot be built.
//
// `progress` hears how far the sweep is: `done` boots of `total`, after
// each boot (`running` null) and now and then while one runs (`running`
// that boot, whose Where() tells how far it is).
using SweepProgress = std::function<void(size_t done, size_t total, BootRun* running)>;
std::vector<SweepRow> Sweep(const Scenario& base, const EngineOptions& engine = {},
                            std::optional<uint32_t> only = std::nullopt, const SweepProgress& progress = {});

// Which boot modes the sweep boots and which names each stands for.
std::string SweepBootModes(std::optional<uint32_t> only = std::nullopt);

// The table, rows that differ only in the CMOS flags (then in SxExitOption)
// and agree in their outcome merged into one with "*". Every column is as
// wide as its widest cell.
std::string SweepTable(const std::vector<SweepRow>& rows);

// Per kind of finding, the boots that showed it ("none" when no boot did).
std::string SweepFindings(const std::vector<SweepRow>& rows);

// A line of the merged table: sets of values of each swept setting that
// share one outcome.
struct SweepLine {
  uint32_t bootMode = 0;
  std::array<std::vector<uint8_t>, 4> values;  // BootOnMode, UsbOnEnable, SxExitOption, CMOS
  std::string commands[2];
  uint64_t minPs = 0;
  uint64_t maxPs = 0;
};
std::vector<SweepLine> SweepLines(const std::vector<SweepRow>& rows);

}  // namespace peisim
