/*
 * Builds Markdown tables and passages from the constants, structs and task rows of the modules, so
 * that the numbers in the documents come from code while much of the wording is typed here. Each
 * builder returns one finished text; DocBlocks pairs it with a document path and a block name, and
 * GuideTables joins the blocks between marker lines. WorstCaseBoots and SweepOfDefaultBoard start
 * from a simulator scenario instead, and give the scenario's error as their text when it is
 * refused. The builders pass nothing to one another, so their order in DocBlocks sets only the
 * order of the output.
 */
#include "tools/docs/guide_tables.h"

#include <bit>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <limits>
#include <sstream>

#include "chipset/chipset_series.h"
#include "chipset/gpio_group.h"
#include "chipset/private_window.h"
#include "chipset/sideband.h"
#include "controller_init/chipset_series_facts.h"
#include "controller_init/config.h"
#include "controller_init/controller_entry.h"
#include "controller_init/entry.h"
#include "controller_init/mailbox.h"
#include "controller_init/mailbox_commands.h"
#include "controller_init/policy_block.h"
#include "controller_init/root_port.h"
#include "controller_init/setup_layout.h"
#include "controller_init/task_rows.h"
#include "controller_init/timing_register.h"
#include "platform/cmos.h"
#include "platform/pci_express.h"
#include "pi/pei_services.h"
#include "pi/read_only_variable.h"
#include "pi/status_code.h"
#include "platform/time_base.h"
#include "sim/boot/boot.h"
#include "sim/pei_core.h"
#include "status_router/debug_record.h"
#include "status_router/registry.h"
#include "tools/pei-sim/scenario.h"
#include "tools/pei-sim/session.h"
#include "tools/pei-sim/sweep.h"
#include "tools/rom_builder/module_file_names.h"

namespace pei_docs {

namespace {

// Adds braces and Markdown code quotes for a table cell. The layout tables below call GuidToString
// directly and write bare braces, because there the GUID stands inside a sentence.
std::string Guid(const EFI_GUID& g) { return "`{" + sim::GuidToString(g) + "}`"; }

std::string Guids() {
  struct Row {
    const char* role;
    const char* producer;
    EFI_GUID guid;
  };
  // Only the GUID follows the code. Role and producer are typed text, so a PPI or HOB that changes
  // hands must be corrected here; the array order is the order of the table.
  const Row rows[] = {
      {"`DKelConfigPpi` (interface: the `DKelConfig` record)", "DKelInitPei", kDKelConfigPpiGuid},
      {"`DKelConfigHob` (GUID HOB)", "DKelInitPei", kDKelConfigHobGuid},
      {"`TscFrequencyHob` (GUID HOB)", "DKelInitPei (or an earlier module)", kTscFrequencyHobGuid},
      {"`TriggerPpi` (awaited)", "a platform module", kTriggerPpiGuid},
      {"end-of-PEI PPI (awaited)", "the PEI Foundation's platform", kEndOfPeiPhasePpiGuid},
      {"read-only variable PPI (consumed)", "the variable services", kReadOnlyVariable2PpiGuid},
      {"\"Setup\" variable vendor GUID (consumed)", "the setup variable's owner", ::kSetupVariableGuid},
      {"policy PPI (consumed)", "a platform module", kPolicyPpiGuid},
      {"`DKelPolicyBlock` inside the policy table (consumed)", "a platform module", kDKelPolicyBlockGuid},
      {"report-status-code handler PPI", "RscRouterPei", kRscHandlerPpiGuid},
      {"status-code PPI", "RscRouterPei (replaces an earlier one)", kPeiStatusCodePpiGuid},
      {"`RscHandlerRegistry` (GUID HOB)", "RscRouterPei", kRscHandlerRegistryGuid},
      {"variable-argument debug record type (consumed)", "reporting modules", kVarArgDebugRecordGuid},
      {"standard debug record type (handed to callbacks)", "RscRouterPei", kStatusCodeDataTypeDebugGuid},
  };
  std::ostringstream o;
  o << "| What | Produced by | GUID |\n|---|---|---|\n";
  for (const Row& r : rows) o << "| " << r.role << " | " << r.producer << " | " << Guid(r.guid) << " |\n";
  return o.str();
}

// One row of a record layout table, in bytes. The name is only what the table shows and can differ
// from the member: the Reserved8 members are listed as "Reserved".
struct Field {
  const char* name;
  size_t offset;
  size_t width;
  const char* meaning;
};

std::string RecordLayout() {
  // Offsets come from offsetof and follow the struct by themselves, but a width given as a plain
  // number does not: change it here when the member's type changes. The second controller entry is
  // placed by adding one entry's size to the start of the array.
  const Field global[] = {
      {"BootOnMode", offsetof(DKelConfig, BootOnMode), sizeof(DKelConfig::BootOnMode),
       "0 none, 1 or 2: which Boot-On command; also steers USB-On and Sx-Exit (Setup)"},
      {"UsbOnEnable", offsetof(DKelConfig, UsbOnEnable), sizeof(DKelConfig::UsbOnEnable), "non-zero: USB-On runs (Setup)"},
      {"ForcePowerEnable", offsetof(DKelConfig, ForcePowerEnable), sizeof(DKelConfig::ForcePowerEnable),
       "non-zero: the forced-power task acts (Setup)"},
      {"ForcePowerDelayMs", offsetof(DKelConfig, ForcePowerDelayMs), sizeof(DKelConfig::ForcePowerDelayMs),
       "wait after each enabled controller's forced power, ms (Setup)"},
      {"OpaqueByte5", offsetof(DKelConfig, OpaqueByte5), 1, "carried into the HOB only (board)"},
      {"OpaqueByte6", offsetof(DKelConfig, OpaqueByte6), 1, "carried into the HOB only (board)"},
      {"SxExitOption", offsetof(DKelConfig, SxExitOption), 1, "1 suppresses Sx-Exit on S4 with BootOnMode 0 (Setup)"},
      {"Reserved", offsetof(DKelConfig, Reserved8), sizeof(DKelConfig::Reserved8), "not used"},
      {"Controller[0]", offsetof(DKelConfig, Controller), sizeof(DKelControllerConfig), "entry of controller 0"},
      {"Controller[1]", offsetof(DKelConfig, Controller) + sizeof(DKelControllerConfig), sizeof(DKelControllerConfig),
       "entry of controller 1"},
  };
  // These offsets count from the start of an entry, not of the record. The widths listed add up to
  // 44 bytes, reserved ones included; the table covers the packed entry without a gap only while
  // that equals the size printed above it.
  const Field entry[] = {
      {"Enabled", offsetof(DKelControllerConfig, Enabled), 1, "1: initialise this controller (Setup)"},
      {"RootPortType", offsetof(DKelControllerConfig, RootPortType), 1, "1 chipset, 2 processor root port (board)"},
      {"RootPortNumber", offsetof(DKelControllerConfig, RootPortNumber), 1, "1-based within its type (board)"},
      {"ForcePowerPad", offsetof(DKelControllerConfig, ForcePowerPad), 4, "GPIO pad driven by the forced-power task (board)"},
      {"ForcePowerLevel", offsetof(DKelControllerConfig, ForcePowerLevel), 1, "0 or 1 is driven; 2 and above: pad left alone (board)"},
      {"Reserved", offsetof(DKelControllerConfig, Reserved8), 3, "not used"},
      {"OpaqueDword11", offsetof(DKelControllerConfig, OpaqueDword11), 4, "carried into the HOB only (board)"},
      {"OpaqueDword15", offsetof(DKelControllerConfig, OpaqueDword15), 4, "carried into the HOB only (board)"},
      {"OpaqueByte19", offsetof(DKelControllerConfig, OpaqueByte19), 1, "carried into the HOB only (board)"},
      {"Reserved", offsetof(DKelControllerConfig, Reserved20), 3, "not used"},
      {"OpaqueDword23", offsetof(DKelControllerConfig, OpaqueDword23), 4, "carried into the HOB only (board)"},
      {"OpaqueByte27", offsetof(DKelControllerConfig, OpaqueByte27), 1, "carried into the HOB only (board)"},
      {"Reserved", offsetof(DKelControllerConfig, Reserved28), 3, "not used"},
      {"TogglePad", offsetof(DKelControllerConfig, TogglePad), 4, "GPIO pad pulsed 10 ms at end of PEI; 0 none (board; not in the HOB)"},
      {"Reserved", offsetof(DKelControllerConfig, Reserved35), 9, "not used"},
  };
  std::ostringstream o;
  o << "`DKelConfig`, " << sizeof(DKelConfig) << " bytes, packed, little-endian:\n\n";
  o << "| Offset | Width | Field | Meaning (who writes it) |\n|---|---|---|---|\n";
  for (const Field& f : global) o << "| " << f.offset << " | " << f.width << " | `" << f.name << "` | " << f.meaning << " |\n";
  o << "\n`DKelControllerConfig`, " << sizeof(DKelControllerConfig)
    << " bytes; entry i starts at record offset " << offsetof(DKelConfig, Controller) << " + "
    << sizeof(DKelControllerConfig) << " x i:\n\n";
  o << "| Offset | Width | Field | Meaning (who writes it) |\n|---|---|---|---|\n";
  for (const Field& f : entry) o << "| " << f.offset << " | " << f.width << " | `" << f.name << "` | " << f.meaning << " |\n";
  return o.str();
}

std::string HobLayout() {
  // The record follows the GUID HOB header directly. With the 24-byte header of the PI definition,
  // record byte 0 is HOB byte 24, and every HOB range below is the record range moved up by that
  // much.
  constexpr size_t kData = sizeof(EFI_HOB_GUID_TYPE);
  constexpr size_t e0 = offsetof(DKelConfig, Controller);
  constexpr size_t e1 = e0 + sizeof(DKelControllerConfig);
  std::ostringstream o;
  o << "`DKelConfigHob`, a GUID HOB of " << kDKelConfigHobLength << " bytes; record offset n lies at HOB offset "
    << kData << " + n, but only these bytes are written:\n\n";
  o << "| Record bytes | Fields | HOB bytes |\n|---|---|---|\n";
  // Both ends are inclusive, so `last` is the offset of the last byte and not one past it.
  auto row = [&](size_t first, size_t last, const char* fields) {
    o << "| " << first << "-" << last << " | " << fields << " | " << kData + first << "-" << kData + last << " |\n";
  };
  // The offset of SxExitOption can serve as the last byte only because that field is one byte
  // wide. The same holds for ForcePowerLevel, OpaqueByte19 and OpaqueByte27 below; a range ending
  // in a wider field needs its width less 1 added.
  row(0, offsetof(DKelConfig, SxExitOption), "`BootOnMode` to `SxExitOption`");
  // Three runs for each controller entry. The holes between them are the reserved bytes, and
  // TogglePad after the last run is left out, as the record table says. The runs are picked here
  // by hand, so a field added to the HOB needs a change here too.
  for (size_t e : {e0, e1}) {
    row(e + offsetof(DKelControllerConfig, Enabled), e + offsetof(DKelControllerConfig, ForcePowerLevel),
        e == e0 ? "`Controller[0]`: `Enabled` to `ForcePowerLevel`" : "`Controller[1]`: `Enabled` to `ForcePowerLevel`");
    row(e + offsetof(DKelControllerConfig, OpaqueDword11), e + offsetof(DKelControllerConfig, OpaqueByte19),
        e == e0 ? "`Controller[0]`: `OpaqueDword11` to `OpaqueByte19`" : "`Controller[1]`: `OpaqueDword11` to `OpaqueByte19`");
    row(e + offsetof(DKelControllerConfig, OpaqueDword23), e + offsetof(DKelControllerConfig, OpaqueByte27),
        e == e0 ? "`Controller[0]`: `OpaqueDword23`, `OpaqueByte27`" : "`Controller[1]`: `OpaqueDword23`, `OpaqueByte27`");
  }
  return o.str();
}

std::string TaskTable() {
  std::ostringstream o;
  o << "| Row | Task | Mask | Normal boot | S3 resume | S4 resume |\n|---|---|---|---|---|---|\n";
  auto line = [&o](int number, const DKelTask& t) {
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%08" PRIX32, t.Mask);
    // A column says "yes" when the task's mask has that boot path's bit; the full mask is printed
    // as well, so bits without a column still show.
    auto on = [&](uint32_t bit) { return (t.Mask & bit) != 0 ? "yes" : "-"; };
    o << "| " << number << " | `" << t.Name << "` | " << mask << " | " << on(TaskOnNormalBoot) << " | "
      << on(TaskOnS3Resume) << " | " << on(TaskOnS4Resume) << " |\n";
  };
  int rows = 0;
  // The assignment inside the call keeps the number of the last row for use after the loop: if
  // that row is 9, the end row is listed as 10. With no rows at all it would be listed as 1. A
  // null EndRow leaves it out.
  for (const TaskRowView t : DKelTaskRows()) line(rows = t.Number, t.Row);
  // The end row is listed too.
  if (const DKelTask* end = DKelTaskRows().EndRow()) line(rows + 1, *end);
  return o.str();
}

std::string MailboxCommands() {
  std::ostringstream o;
  // The interval is divided as an integer, so it should be a whole number of milliseconds: 1500 us
  // would be printed as 1 ms.
  o << "| Command | Code | Word written | Polls of " << kMailboxPollIntervalUs / 1000 << " ms | Sent on |\n";
  o << "|---|---|---|---|---|\n";
  for (const MailboxCommandFacts& r : kMailboxCommands) {
    char code[16], word[16];
    std::snprintf(code, sizeof code, "0x%02" PRIX32, r.Code);
    // The code is what the table of commands holds; the word is derived from it by
    // MailboxCommandWord, the same step for each command, so no row can show a word that disagrees
    // with its code.
    std::snprintf(word, sizeof word, "0x%08" PRIX32, MailboxCommandWord(r.Code));
    o << "| " << r.Title << " | " << code << " | " << word << " | " << r.Polls << " | " << r.SentOn << " |\n";
  }
  return o.str();
}

std::string RegistryLayout() {
  std::ostringstream o;
  o << "`RscHandlerRegistry`, a GUID HOB requested with " << kRegistryHobLength << " bytes:\n\n";
  o << "| Offset | Width | Field |\n|---|---|---|\n";
  // Offset 0 and width 24 are typed, not computed; 24 is the size of a PI GUID HOB header, 8 bytes
  // of generic header and 16 of GUID. The rows after it take their offsets from the struct.
  o << "| 0 | 24 | GUID HOB header, name {" << sim::GuidToString(kRscHandlerRegistryGuid) << "} |\n";
  o << "| " << offsetof(RscHandlerRegistry, Data.Count) << " | 4 | `Count`: slots in use from slot 0 on (high-water mark, at most "
    << kRegistrySlots << ") |\n";
  // Each callback address is reckoned at 4 bytes, so 64 slots would make an area of 256 bytes. The
  // figure does not come from a pointer type, whose size depends on the build.
  o << "| " << offsetof(RscHandlerRegistry, Data.Callbacks) << " | " << kRegistrySlots * 4
    << " | `Callbacks`: " << kRegistrySlots << " callback addresses; 0 is a free slot |\n";
  return o.str();
}

std::string DebugRecordLayouts() {
  std::ostringstream o;
  // The two tables describe the two sides of one conversion: the first record points at its format
  // and arguments by address, the second carries copies of both within itself.
  o << "Variable-argument debug record (what a reporting module passes):\n\n";
  o << "| Offset | Width | Field |\n|---|---|---|\n";
  // The 20 bytes are the two 16-bit size fields and the 16-byte type GUID of the PI status code
  // data header. Offsets in both tables count from the start of that header.
  o << "| 0 | 20 | `EFI_STATUS_CODE_DATA` header; `Type` {" << sim::GuidToString(kVarArgDebugRecordGuid) << "} |\n";
  o << "| " << offsetof(VarArgDebugRecord, ErrorLevel) << " | 4 | `ErrorLevel` |\n";
  o << "| " << offsetof(VarArgDebugRecord, Format) << " | 4 | `Format`: address of the ASCII format string |\n";
  o << "| " << offsetof(VarArgDebugRecord, ArgList) << " | 4 | `ArgList`: address of the argument values |\n";
  o << "| " << offsetof(VarArgDebugRecord, ArgListOverride)
    << " | 4 | `ArgListOverride`: read only when `Size` is at least " << kOverridePresentSize << " |\n";
  o << "\nStandard debug record (what every callback receives instead), " << sizeof(DebugInfoRecord)
    << " bytes in the reporting call's frame:\n\n";
  o << "| Offset | Width | Field |\n|---|---|---|\n";
  o << "| 0 | 20 | `EFI_STATUS_CODE_DATA` header; `Type` {" << sim::GuidToString(kStatusCodeDataTypeDebugGuid)
    << "}; `Size` = format length + " << kDebugInfoSizeBase << ", at most " << kDebugInfoSizeMax << " |\n";
  // From here on the areas are sized by constants rather than by what one message needs, so the
  // format string lies at the same offset however few arguments there are.
  o << "| " << offsetof(DebugInfoRecord, ErrorLevel) << " | 4 | `ErrorLevel` |\n";
  o << "| " << offsetof(DebugInfoRecord, Arguments) << " | " << kDebugArgumentsSize
    << " | argument values in the order the format takes them, 4 bytes each, 8 for `%ld`-style values |\n";
  o << "| " << offsetof(DebugInfoRecord, FormatString) << " | " << kFormatStringAreaSize
    << " | copy of the format string, NUL-terminated |\n";
  return o.str();
}

std::string PolicyLayout() {
  std::ostringstream o;
  o << "| Where | Offset | Width | Field |\n|---|---|---|---|\n";
  o << "| policy table | " << kPolicyTableLengthOffset << " | 2 | total length of the table in bytes |\n";
  o << "| policy table | " << kPolicyTableCountOffset << " | 2 | number of blocks |\n";
  // The width stays empty because a block's length is held in the block itself. A reader of the
  // table gets from one block to the next by adding that length, which is why the rows below say
  // that it includes the header.
  o << "| policy table | " << kPolicyTableFirstBlock << " | | first block; each block follows the previous one |\n";
  o << "| each block | " << kPolicyBlockLengthOffset << " | 2 | length of the block, its " << kPolicyBlockHeaderLength
    << "-byte header included |\n";
  o << "| each block | " << kPolicyBlockGuidOffset << " | 16 | the block's GUID |\n";
  // Room for "0x", up to five digits and the terminator; a mask for a one-byte field needs two
  // digits.
  char mask[8];
  std::snprintf(mask, sizeof mask, "0x%02X", kPolicyPulseOnS4ResumeMask);
  o << "| `DKelPolicyBlock` | " << kPolicyPulseOnS4ResumeOffset << " | 1 | `PulseOnS4Resume` in the bits of " << mask
    << ": non-zero pulses the toggle pads on S4 resume too |\n";
  return o.str();
}

std::string CmosFlag() {
  // With two-digit values the text takes 136 characters. snprintf would cut a longer one without
  // notice, so enlarge the buffer when columns or longer wording are added.
  char text[300];
  std::snprintf(text, sizeof text,
                "| Index port | Data port | Flag byte index | Bit 0 | Bit 1 |\n|---|---|---|---|---|\n"
                "| 0x%02X | 0x%02X | 0x%02X | controller 0 | controller 1 |\n",
                kCmosIndexPort, kCmosDataPort, kCmosFlagIndex);
  return text;
}

// `digits` is a minimum, filled with zeros: Hex(2, 4) gives 0x0002, while Hex(0x12345, 4) still
// prints all five digits. The buffer has room for the 8 digits of any 32-bit value after "0x".
std::string Hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*" PRIX32, digits, v);
  return text;
}

// Addresses and ports the modules reach, each from the constant the code uses.
std::string PlatformAddresses() {
  constexpr uint32_t kBuses = 256;
  // The last byte of the window, inclusive. With the standard bus shift of 20 the size is 256 <<
  // 20 = 0x10000000, so the end is the base plus 0x0FFFFFFF. Taking 1 off before adding the base
  // keeps the sum within 32 bits even for a window that ends at 4 GiB.
  const uint32_t ecamEnd = kPciExpressBase + ((kBuses << kPciExpressBusShift) - 1);
  // The port mask doubles as the highest port number, and 0xFFFF is the highest 16-bit offset, so
  // together they give the last address of the window.
  const uint32_t privateEnd = ChipsetPrivateRegister(kChipsetPrivatePortMask, 0xFFFF);
  std::ostringstream o;
  o << "| What | Where | How the modules use it |\n|---|---|---|\n";
  o << "| PCI Express configuration window, " << kBuses << " buses | " << Hex(kPciExpressBase, 8) << "-"
    << Hex(ecamEnd, 8) << " | register R of bus B, device D, function F at " << Hex(kPciExpressBase, 8) << " + (B << "
    << kPciExpressBusShift << ") + (D << " << kPciExpressDeviceShift << ") + (F << " << kPciExpressFunctionShift
    << ") + R; every configuration access of both tasks and chipset code |\n";
  // The bars of the OR expression are written with a backslash, since a bare one would end the
  // Markdown cell and shift the rest of the row.
  o << "| chipset private register window | " << Hex(kChipsetPrivateWindow, 8) << "-" << Hex(privateEnd, 8)
    << " | register X of chipset port P at " << Hex(kChipsetPrivateWindow, 8) << " \\| (P << "
    << kChipsetPrivatePortShift << ") \\| X: root-port function maps, GPIO registers |\n";
  o << "| chipset timing register | " << Hex(kTimingRegister, 8) << ", 32 bits | `DKelSetTRvo25Timing` sets the bits of "
    << Hex(kTRvo25Timing, 8) << " (read, then write) |\n";
  // Bus, device and function are typed beside a computed address and must be kept in step with it:
  // in PCI Express configuration space device 31, function 0, offset 0x02 lies 0xF8002 above the
  // window's base, and function 1, used in the next row, starts at 0xF9000.
  o << "| LPC bridge device ID | " << Hex(kLpcBridgeDeviceIdAddress, 8)
    << " (bus 0, device 31, function 0, offset 0x02), 16 bits | chooses the chipset series (below) |\n";
  // The constants are full addresses; subtracting the bridge's base leaves register offsets, which
  // is what the cell shows.
  o << "| sideband message bridge | " << Hex(kSidebandBridgeBase, 8) << " (bus 0, device 31, function 1), registers "
    << Hex(kSidebandAddress - kSidebandBridgeBase, 2) << "-" << Hex(kSidebandExtendedAddress - kSidebandBridgeBase, 2)
    << " | GPIO lock updates; a vendor ID of " << Hex(kSidebandAbsentVendorId, 4) << " means absent |\n";
  // A PCI bridge holds its primary, secondary and subordinate bus in the low three bytes of this
  // register. For the sentence to be true the printed word must carry the lent bus in bits 8-15
  // and 16-23: bus 5 with primary bus 0 would be 0x00050500.
  o << "| bus lent to a controller | bus " << Hex(kControllerBus, 2) << " | while a mailbox task talks to a controller,"
    << " its root port's bus-number register (offset " << Hex(kBridgeBusNumbers, 2) << ") holds "
    << Hex(kControllerBusWindow, 8) << " (secondary and subordinate bus " << Hex(kControllerBus, 2)
    << "), so the controller answers at bus " << Hex(kControllerBus, 2) << ", device 0, function 0 (mailbox status at "
    << Hex(kMailboxStatus, 8) << ", command at " << Hex(kMailboxCommand, 8)
    << "); the register is restored when the window closes |\n";
  o << "| root-port bridge control | offset " << Hex(kBridgeControl, 2) << " of each controller's root port | `DKelClearVgaRegisters` clears the bits of "
    << Hex(kBridgeControlVga, 4) << " |\n";
  // The constant is the top bit of the count, so its position plus one is the count's width:
  // 0x800000 has 23 zeros below it, which makes a 24-bit count.
  o << "| ACPI power-management timer | I/O port " << Hex(kPmTimerPort, 4)
    << ", 32-bit reads of a " << std::countr_zero(kPmTimerDifferenceSign) + 1 << "-bit count | the time base: the TSC is measured against it once per boot |\n";
  o << "| CMOS | I/O ports " << Hex(kCmosIndexPort, 2) << " (index) and " << Hex(kCmosDataPort, 2)
    << " (data) | the flag byte at index " << Hex(kCmosFlagIndex, 2) << ", read only |\n";
  return o.str();
}

// Which LPC device IDs select which series, and what the series changes;
// the latest series first.
std::string ChipsetSeriesTable() {
  // The device ID bits that the mask ignores, that is, those that differ within one family. The
  // complement is taken at int width or wider, and the cast keeps its low 16 bits. A mask of
  // 0xFF80 would leave 0x007F, and a family 0xA300 would then read 0xA300-0xA37F.
  const uint16_t members = static_cast<uint16_t>(~kLpcDeviceIdFamilyMask);
  auto range = [&](uint16_t family) { return Hex(family, 4) + "-" + Hex(family | members, 4); };
  // Closes a row: it starts with the bar after the series cell and ends with the newline, so
  // callers write only the first two cells. The recognised and the unrecognised rows share it and
  // so keep the same columns.
  auto limits = [](const ChipsetSeriesFacts& f) {
    return " | 1 to " + std::to_string(f.ChipsetRootPorts) + " | " + std::to_string(f.GpioSeriesId) + " | " +
           std::to_string(f.GpioGroupCount) + " |\n";
  };
  std::ostringstream o;
  o << "The series is chosen by the LPC bridge's device ID with its low bits masked off (device ID & "
    << Hex(kLpcDeviceIdFamilyMask, 4) << "):\n\n";
  o << "| LPC device ID | Series | Chipset root ports | GPIO pad series id (bits 31-24) | GPIO groups |\n";
  o << "|---|---|---|---|---|\n";
  // The walk runs backwards, so "latest first" holds only while kChipsetSeriesFacts lists the
  // series from oldest to latest; add a new series at its end.
  for (auto f = std::rbegin(kChipsetSeriesFacts); f != std::rend(kChipsetSeriesFacts); ++f) {
    o << "| ";
    for (size_t i = 0; i < std::size(f->LpcFamilies); ++i) o << (i == 0 ? "" : ", ") << range(f->LpcFamilies[i]);
    // The cast makes the stream print a number: a byte-sized type would come out as a character,
    // and a scoped enum would not compile.
    o << " | " << unsigned(f->Series) << limits(*f);
  }
  // A configuration read of an absent PCI function returns all ones, hence 0xFFFF for a missing
  // bridge. This row takes its limits from the separate unrecognised facts, as they belong to no
  // device ID family.
  o << "| any other, or no bridge (reads " << Hex(0xFFFF, 4) << ") | not recognised: treated as series "
    << unsigned(kUnrecognisedChipsetFacts.Series) << ", asked again at each use" << limits(kUnrecognisedChipsetFacts);
  // Port 1 is function 0. A PCI device has eight functions, so this numbering can hold at most
  // eight ports on the one device.
  o << "\nProcessor root ports 1 to " << kProcessorRootPortCount << " (bus 0, device " << kProcessorRootPortDevice
    << ", function = number - 1) on every series.\n";
  return o.str();
}

// The same, for scenarios/README.md.
std::string ScenarioSeries() {
  // Same ranges as in ChipsetSeriesTable, but quoted one by one and joined by "to", because they
  // stand in running text. A change to how a family is masked has to be made in both places.
  const uint16_t members = static_cast<uint16_t>(~kLpcDeviceIdFamilyMask);
  auto range = [&](uint16_t family) { return "`" + Hex(family, 4) + "` to `" + Hex(family | members, 4) + "`"; };
  std::ostringstream o;
  o << "`lpc-device-id` chooses the chipset series as the modules do: ";
  // Serves two purposes: it puts the semicolon between series but not before the first, and it has
  // the first series explain its numbers in full while the later ones use the shorter wording.
  bool first = true;
  for (auto f = std::rbegin(kChipsetSeriesFacts); f != std::rend(kChipsetSeriesFacts); ++f) {
    if (!first) o << "; ";
    for (size_t i = 0; i < std::size(f->LpcFamilies); ++i) o << (i == 0 ? "" : " and ") << range(f->LpcFamilies[i]);
    o << " select series " << unsigned(f->Series);
    if (first) {
      o << " (chipset root ports 1 to " << f->ChipsetRootPorts << ", GPIO pads with series id " << f->GpioSeriesId
        << ")";
    } else {
      o << " (root ports 1 to " << f->ChipsetRootPorts << ", pad series id " << f->GpioSeriesId << ")";
    }
    first = false;
  }
  o << "; any other value, and `\"absent\"`, is not recognised and served like series "
    << unsigned(kUnrecognisedChipsetFacts.Series) << ".\n";
  return o.str();
}

// What the modules take from PEI pool and HOB space, in the order a normal
// boot asks for it.
std::string TemporaryRam() {
  constexpr size_t kHobAlign = 8;
  constexpr size_t kPoolHobHeader = sizeof(EFI_HOB_GENERIC_HEADER);
  // Rounds up to the next multiple of 8: 25 becomes (25 + 7) / 8 * 8 = 32, and 24 stays 24.
  auto rounded = [](size_t n) { return (n + kHobAlign - 1) / kHobAlign * kHobAlign; };
  struct Row {
    const char* module;
    const char* when;
    const char* service;
    size_t bytes;
    const char* what;
  };
  // One row for each request, in boot order. The service name is more than a label: the loop below
  // compares it with "AllocatePool" to decide how the bytes are counted, so spell it exactly so.
  const Row rows[] = {
      {"RscRouterPei", "entry", "CreateHob", kRegistryHobLength,
       "the first `RscHandlerRegistry` HOB; one more for each further 64 callbacks registered"},
      {"DKelInitPei", "entry", "AllocatePool", sizeof(EFI_PEI_PPI_DESCRIPTOR), "`DKelConfigPpi`'s descriptor"},
      {"DKelInitPei", "entry", "AllocatePool", sizeof(DKelConfig), "the `DKelConfig` record"},
      {"DKelInitPei", "end of PEI", "CreateHob", kDKelConfigHobLength, "`DKelConfigHob` (not on S3 resume)"},
      {"DKelInitPei", "first stall", "CreateHob", sizeof(TscFrequencyHob),
       "`TscFrequencyHob`, unless an earlier module made one"},
  };
  std::ostringstream o;
  o << "| Module | When | Service | Bytes asked for | In the HOB list | What |\n|---|---|---|---|---|---|\n";
  size_t total = 0;
  for (const Row& r : rows) {
    // A pool allocation becomes a memory-pool HOB: its header, then the bytes.
    const size_t taken = std::string(r.service) == "AllocatePool" ? rounded(kPoolHobHeader + r.bytes) : rounded(r.bytes);
    total += taken;
    o << "| " << r.module << " | " << r.when << " | " << r.service << " | " << r.bytes << " | " << taken << " | "
      << r.what << " |\n";
  }
  // Each row is added once, TscFrequencyHob included, so the sum is for a boot in which no earlier
  // module made that HOB.
  o << "\nIn all " << total << " bytes of HOB list on a normal boot with up to " << kRegistrySlots
    << " callbacks, with each HOB rounded up to " << kHobAlign << " bytes and each pool allocation a memory-pool HOB"
    << " with its " << kPoolHobHeader << "-byte header, as PI PEI Foundations keep pool.\n";
  return o.str();
}

// Takes microseconds and picks the shortest exact form it has: 5000000 gives "5 s", 65535000 gives
// "65.535 s" and 10000 gives "10 ms". Below a second, anything under a whole millisecond is
// dropped, and 0 comes out as "0 s" through the first branch.
std::string Seconds(uint64_t us) {
  char text[32];
  if (us % 1000000 == 0) {
    std::snprintf(text, sizeof text, "%" PRIu64 " s", us / 1000000);
  } else if (us >= 1000000) {
    std::snprintf(text, sizeof text, "%.3f s", us / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 " ms", us / 1000);
  }
  return text;
}

// 10^k for a power of ten, else the number.
std::string PowerText(uint64_t v) {
  int k = 0;
  // The loop stops at k = 19 because 10^19 is the largest power of ten that 64 bits hold; one more
  // step would wrap p.
  uint64_t p = 1;
  while (p < v && k < 19) p *= 10, ++k;
  // Small powers are written out: 1000 stays "1000", and 10000 becomes "10^4". For 3579545 the
  // loop ends at p = 10000000, which is not equal, so the number itself is printed.
  return p == v && k > 3 ? "10^" + std::to_string(k) : std::to_string(v);
}

// The longest each wait can last, from the constants that bound it.
std::string Waits() {
  const uint64_t poll = kMailboxPollIntervalUs;
  // The greatest delay is taken from the field's own type, so it follows a change of width. A
  // 16-bit field allows 65535 ms, which is 65535000 us. The multiplication is done in 64 bits, so
  // a wider field does not overflow it.
  const uint64_t maxDelayUs = uint64_t{std::numeric_limits<decltype(DKelConfig::ForcePowerDelayMs)>::max()} * 1000;
  // The budget is counted in stalls and shared; one further stall is allowed for each controller
  // entry.
  const uint64_t presenceUs = uint64_t{kPresenceWaitBudget + kControllerEntryCount} * kPresenceWaitStallUs;
  char sideband[16];
  std::snprintf(sideband, sizeof sideband, "0x%08" PRIX32, kSidebandMaxPolls);
  std::ostringstream o;
  o << "| Where | Worst case | When |\n|---|---|---|\n";
  o << "| `DKelToggleGPIO` | " << Seconds(kTogglePulseUs) << " | each pulse |\n";
  o << "| `DKelForcePower` | `ForcePowerDelayMs`, up to " << Seconds(maxDelayUs)
    << " | each enabled controller, when `ForcePowerEnable` is set |\n";
  o << "| `Send_Boot_On_Mailbox` | " << Seconds(kBootOnPolls * poll) << " (mode 1, " << kBootOnPolls << " polls), "
    << Seconds(kBootOnMode2Polls * poll) << " (mode 2, " << kBootOnMode2Polls << " polls) | a mailbox that never reports done |\n";
  // Two waits follow each other here, first for done to clear and then for the command, so the
  // worst case is the sum of their polls; the cell gives the sum and both parts.
  o << "| `Send_USB_On_Mailbox` | " << Seconds((kDoneClearPolls + kUsbOnPolls) * poll) << ": "
    << Seconds(kDoneClearPolls * poll) << " for done to clear, " << Seconds(kUsbOnPolls * poll)
    << " for the command | a mailbox that never reports done |\n";
  // The factor 2 stands for the handshake and the equally long wait for an answer. The presence
  // waiting is named apart and not added in, since both controllers draw on it together.
  o << "| `Send_Sx_Exit_Mailbox` | " << Seconds(2 * kSxExitPolls * poll) << " (" << Seconds(2 * kSxExitS4Polls * poll)
    << " with Sx-Exit S4): the handshake, then as long again waiting for the controller to answer; plus at most "
    << Seconds(presenceUs) << " of presence waiting shared by both controllers | a slow controller |\n";
  // "Never shorter" rests on the assumed rate being at least the real one: waits are counted in
  // ticks, so assuming 10^10 per second on a TSC that runs at 2.5 * 10^9 makes each wait four
  // times as long. Keep this in mind before lowering the fallback.
  o << "| TSC measurement | about 1 ms once per boot; bounded at " << kPmTimerCalibrationMaxReads
    << " reads of the PM timer, after which " << PowerText(kTscFallbackTicksPerSecond)
    << " ticks per second is assumed (every wait then lasts longer than asked, never shorter) | a stuck or absent PM timer |\n";
  o << "| GPIO lock updates | each sideband message waits at most " << sideband
    << " status reads for idle and again for completion | a sideband bridge that stays busy |\n";
  return o.str();
}

// Whole boots of two controllers whose mailboxes never report done and
// that never answer the presence wait: the waits of the table above as
// they add up.
std::string WorstCaseBoots() {
  // Settings common to all rows. The forced-power delay is 0, so the times leave that configurable
  // wait out, and a flag byte of 3 sets bits 0 and 1, one for each controller.
  const std::vector<std::string> board = {
      "setup.controller-enabled=[1, 1]",       "setup.usb-on-enable=1",
      "setup.force-power-delay-ms=0",          "cmos.flag-byte=3",
      "controller.1.root-port-type=\"processor\"", "controller.1.root-port-number=1",
      "controller.0.device.done-after-polls=\"never\"", "controller.1.device.done-after-polls=\"never\"",
      "controller.0.device.presence-after-reads=\"never\"",
      "controller.1.device.presence-after-reads=\"never\"",
  };
  struct Row {
    const char* bootMode;
    const char* label;
    int bootOnMode;
  };
  const Row rows[] = {
      {"normal", "normal boot", 1}, {"normal", "normal boot", 2}, {"s3", "S3 resume", 1}, {"s4", "S4 resume", 2}};
  std::ostringstream o;
  o << "| Boot | `BootOnMode` | Virtual boot time |\n|---|---|---|\n";
  for (const Row& r : rows) {
    // A fresh copy for each row, so the boot mode and BootOnMode of one row do not pile up in the
    // next.
    std::vector<std::string> overrides = board;
    // The mode is a string and needs its own quotes inside the override; the number in the next
    // one goes without.
    overrides.push_back(std::string("boot-mode=\"") + r.bootMode + "\"");
    overrides.push_back("setup.boot-on-mode=" + std::to_string(r.bootOnMode));
    const peisim::ParseResult scenario = peisim::DefaultScenario(overrides);
    // Drops the rows made so far and returns the message alone, so a setting that is refused shows
    // up in the generated text instead of as a table with a row lacking.
    if (!scenario.ok()) return scenario.error().ToString() + "\n";
    peisim::BootRun run(scenario.value());
    run.Run();
    char time[32];
    // endPs() is divided by 1e12, picoseconds to seconds: 22500000000000 prints as "22.5 s".
    std::snprintf(time, sizeof time, "%.1f s", run.endPs() / 1e12);
    o << "| " << r.label << " | " << r.bootOnMode << " | " << time << " |\n";
  }
  return o.str();
}

// The published FFS file names of the two modules, as the ROM builder
// names their files.
std::string FfsFileNames() {
  // The ROM builder keeps a GUID as 16 bytes in file order. The first three fields are
  // little-endian there and are printed from their high byte down, while the last eight bytes go
  // in order: a name starting with bytes 78 56 34 12 reads {12345678-...}. The result is 38
  // characters, within the buffer.
  auto text = [](const rom_builder::Guid& g) {
    const auto& b = g.bytes;
    char out[48];
    std::snprintf(out, sizeof out, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2],
                  b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(out);
  };
  std::ostringstream o;
  o << "| Module | FFS file name | File type |\n|---|---|---|\n";
  o << "| DKelInitPei | `" << text(rom_builder::kDKelInitPeiFileName) << "` | PEIM (0x06) |\n";
  o << "| RscRouterPei | `" << text(rom_builder::kRscRouterPeiFileName) << "` | PEIM (0x06) |\n";
  return o.str();
}

// The decision table of the built-in board, as `pei-sim sweep` prints it.
std::string SweepOfDefaultBoard() {
  const peisim::ParseResult board = peisim::DefaultScenario();
  if (!board.ok()) return board.error().ToString() + "\n";
  // The fence keeps the columns of the plain-text table. The closing one is appended directly, so
  // SweepTable's text has to end with a newline for it to stand on its own line.
  return "```\n" + peisim::SweepTable(peisim::Sweep(board.value())) + "```\n";
}

}  // namespace

std::vector<DocBlock> DocBlocks(bool withSweep) {
  const std::string guide = "docs/integration-guide.md";
  // Every builder in this list runs on each call, the four simulated boots included, even when the
  // caller wants a single block.
  std::vector<DocBlock> blocks = {
      {guide, "guids", Guids()},
      {guide, "record-layout", RecordLayout()},
      {guide, "hob-layout", HobLayout()},
      {guide, "policy-layout", PolicyLayout()},
      {guide, "cmos-flag", CmosFlag()},
      {guide, "task-table", TaskTable()},
      {guide, "mailbox-commands", MailboxCommands()},
      {guide, "registry-layout", RegistryLayout()},
      {guide, "debug-records", DebugRecordLayouts()},
      {guide, "waits", Waits()},
      {guide, "worst-case-boots", WorstCaseBoots()},
      {guide, "platform-addresses", PlatformAddresses()},
      {guide, "chipset-series", ChipsetSeriesTable()},
      {guide, "temporary-ram", TemporaryRam()},
      {guide, "ffs-file-names", FfsFileNames()},
      {"scenarios/README.md", "lpc-series", ScenarioSeries()},
  };
  // The sweep is built only on request, and comes last, after the README block, though it belongs
  // to the guide.
  if (withSweep) blocks.push_back({guide, "sweep", SweepOfDefaultBoard()});
  return blocks;
}

std::string GuideTables() {
  std::string out;
  for (const DocBlock& b : DocBlocks()) {
    // The END marker gets a line of its own because each builder ends its text with a newline, its
    // error text included; a new builder must do so too. The document path is not written, so the
    // README's block appears here among those of the guide.
    out += "<!-- BEGIN GENERATED: " + b.name + " -->\n" + b.text + "<!-- END GENERATED: " + b.name + " -->\n\n";
  }
  return out;
}

}  // namespace pei_docs
