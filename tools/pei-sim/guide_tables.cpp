#include "tools/pei-sim/guide_tables.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <sstream>

#include "controller_init/config.h"
#include "controller_init/entry.h"
#include "controller_init/mailbox.h"
#include "controller_init/policy_block.h"
#include "platform/cmos.h"
#include "controller_init/tasks.h"
#include "pi/pei_services.h"
#include "pi/read_only_variable.h"
#include "pi/status_code.h"
#include "platform/time_base.h"
#include "sim/boot/boot.h"
#include "sim/pei_core.h"
#include "status_router/debug_record.h"
#include "status_router/registry.h"
#include "tools/pei-sim/sweep.h"

namespace peisim {

namespace {

// Backticks and braces make the GUID a code span in registry form, so Markdown leaves the text
// alone inside a table cell.
std::string Guid(const EFI_GUID& g) { return "`{" + sim::GuidToString(g) + "}`"; }

std::string Guids() {
  struct Row {
    const char* role;
    const char* producer;
    EFI_GUID guid;
  };
  const Row rows[] = {
      {"`DKelConfigPpi` (interface: the `DKelConfig` record)", "DKelInitPei", kDKelConfigPpiGuid},
      {"`DKelConfigHob` (GUID HOB)", "DKelInitPei", kDKelConfigHobGuid},
      {"`TscFrequencyHob` (GUID HOB)", "DKelInitPei (or an earlier module)", kTscFrequencyHobGuid},
      {"`TriggerPpi` (awaited)", "a platform module", kTriggerPpiGuid},
      {"end-of-PEI PPI (awaited)", "the PEI Foundation's platform", kEndOfPeiPhasePpiGuid},
      {"read-only variable PPI (consumed)", "the variable services", kReadOnlyVariable2PpiGuid},
      {"\"Setup\" variable vendor GUID (consumed)", "the setup variable's owner", sim::kSetupVariableGuid},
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

// One printed row of a structure layout. Offset and width are in bytes, and the offset counts from
// the start of whichever structure the row belongs to.
struct Field {
  const char* name;
  size_t offset;
  size_t width;
  const char* meaning;
};

// Prints two tables, the whole record and then one controller entry, so the entry's fields are
// described once instead of once per controller. Offsets come from offsetof, but many widths are
// literal numbers: if such a field changes size, its width here must be changed too, since the
// compiler will not notice.
std::string RecordLayout() {
  // Offsets from the start of the record. The second controller entry is placed at the array's
  // offset plus one entry size, the same rule that the text above the entry table gives for i = 1.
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
  // Offsets from the start of an entry, not of the record. To find a field of controller 1 in the
  // record, add the array's offset and one entry size to the number shown.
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

// Shows which bytes of the record reach the HOB. The record is laid over the HOB's data area, so
// one constant shift, the size of the GUID HOB header, turns a record offset into a HOB offset:
// with the 24-byte header, record byte 0 is HOB byte 24.
std::string HobLayout() {
  constexpr size_t kData = sizeof(EFI_HOB_GUID_TYPE);
  constexpr size_t e0 = offsetof(DKelConfig, Controller);
  constexpr size_t e1 = e0 + sizeof(DKelControllerConfig);
  std::ostringstream o;
  o << "`DKelConfigHob`, a GUID HOB of " << kDKelConfigHobLength << " bytes; record offset n lies at HOB offset "
    << kData << " + n, but only these bytes are written:\n\n";
  o << "| Record bytes | Fields | HOB bytes |\n|---|---|---|\n";
  // Both bounds are inclusive. Callers pass the offset of the last field as `last`, which is right
  // only because the closing fields (SxExitOption, ForcePowerLevel, OpaqueByte19, OpaqueByte27)
  // are one byte wide; a wider closing field would need its size less one added.
  auto row = [&](size_t first, size_t last, const char* fields) {
    o << "| " << first << "-" << last << " | " << fields << " | " << kData + first << "-" << kData + last << " |\n";
  };
  row(0, offsetof(DKelConfig, SxExitOption), "`BootOnMode` to `SxExitOption`");
  // Three ranges per controller entry, with the reserved gaps between them left out. Nothing after
  // OpaqueByte27 is listed, which is why the record table marks TogglePad as not in the HOB.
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

// Walks the task table the modules run from, so a task added there appears here without an edit.
// The Yes columns are read from the mask bits, and one task may have several.
std::string TaskTable() {
  std::ostringstream o;
  o << "| Row | Task | Mask | Normal boot | S3 resume | S4 resume |\n|---|---|---|---|---|---|\n";
  // A null name ends the walk, as a second stop beside the END_OF_TASK row below.
  for (int i = 0; DKelTaskTable[i].Name != nullptr; ++i) {
    const DKelTask& t = DKelTaskTable[i];
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%08" PRIX32, t.Mask);
    auto on = [&](uint32_t bit) { return (t.Mask & bit) != 0 ? "yes" : "-"; };
    // Rows are numbered from 1 while the table is indexed from 0, so row 1 is DKelTaskTable[0].
    o << "| " << i + 1 << " | `" << t.Name << "` | " << mask << " | " << on(TaskOnNormalBoot) << " | "
      << on(TaskOnS3Resume) << " | " << on(TaskOnS4Resume) << " |\n";
    // Tested after the row is printed, so the END_OF_TASK row itself is part of the documentation.
    // The conversion to std::string makes this a comparison of characters and not of pointers.
    if (std::string(t.Name) == "END_OF_TASK") break;
  }
  return o.str();
}

std::string MailboxCommands() {
  struct Row {
    const char* name;
    uint32_t code;
    uint32_t polls;
    const char* when;
  };
  const Row rows[] = {
      {"Boot-On", MailboxCmdBootOn, kBootOnPolls, "normal boot, `BootOnMode` 1"},
      {"Boot-On mode 2", MailboxCmdBootOnMode2, kBootOnMode2Polls, "normal boot, `BootOnMode` 2"},
      {"USB-On", MailboxCmdUsbOn, kUsbOnPolls, "normal boot and S4 resume, `UsbOnEnable` set"},
      {"Sx-Exit", MailboxCmdSxExit, kSxExitPolls, "S3 and S4 resume"},
      {"Sx-Exit S4", MailboxCmdSxExitS4, kSxExitS4Polls, "S4 resume with `BootOnMode` 2"},
  };
  std::ostringstream o;
  o << "| Command | Code | Word written | Polls of " << kMailboxPollIntervalUs / 1000 << " ms | Sent on |\n";
  o << "|---|---|---|---|---|\n";
  for (const Row& r : rows) {
    char code[16], word[16];
    std::snprintf(code, sizeof code, "0x%02" PRIX32, r.code);
    std::snprintf(word, sizeof word, "0x%08" PRIX32, r.code | kMailboxCommandValid);
    o << "| " << r.name << " | " << code << " | " << word << " | " << r.polls << " | " << r.when << " |\n";
  }
  return o.str();
}

// Offsets are those inside the whole HOB, header included. The header's 24 bytes are a literal: 8
// for the generic HOB header and 16 for the GUID.
std::string RegistryLayout() {
  std::ostringstream o;
  o << "`RscHandlerRegistry`, a GUID HOB requested with " << kRegistryHobLength << " bytes:\n\n";
  o << "| Offset | Width | Field |\n|---|---|---|\n";
  o << "| 0 | 24 | GUID HOB header, name {" << sim::GuidToString(kRscHandlerRegistryGuid) << "} |\n";
  o << "| " << offsetof(RscHandlerRegistry, Data.Count) << " | 4 | `Count`: slots in use from slot 0 on (high-water mark, at most "
    << kRegistrySlots << ") |\n";
  // A callback slot is a 32-bit address, hence four bytes per slot; 64 slots, for instance, would
  // take 256 bytes.
  o << "| " << offsetof(RscHandlerRegistry, Data.Callbacks) << " | " << kRegistrySlots * 4
    << " | `Callbacks`: " << kRegistrySlots << " callback addresses; 0 is a free slot |\n";
  return o.str();
}

// Puts the record a reporting module passes next to the one callbacks are handed. Both start with
// the 20-byte EFI_STATUS_CODE_DATA header (two 16-bit sizes and a 16-byte GUID), and the type GUID
// in that header tells them apart.
std::string DebugRecordLayouts() {
  std::ostringstream o;
  o << "Variable-argument debug record (what a reporting module passes):\n\n";
  o << "| Offset | Width | Field |\n|---|---|---|\n";
  o << "| 0 | 20 | `EFI_STATUS_CODE_DATA` header; `Type` {" << sim::GuidToString(kVarArgDebugRecordGuid) << "} |\n";
  o << "| " << offsetof(VarArgDebugRecord, ErrorLevel) << " | 4 | `ErrorLevel` |\n";
  o << "| " << offsetof(VarArgDebugRecord, Format) << " | 4 | `Format`: address of the ASCII format string |\n";
  o << "| " << offsetof(VarArgDebugRecord, ArgList) << " | 4 | `ArgList`: address of the argument values |\n";
  // The field is optional, so its row carries the condition: the record's own Size must reach
  // kOverridePresentSize before the field counts as present.
  o << "| " << offsetof(VarArgDebugRecord, ArgListOverride)
    << " | 4 | `ArgListOverride`: read only when `Size` is at least " << kOverridePresentSize << " |\n";
  o << "\nStandard debug record (what every callback receives instead), " << sizeof(DebugInfoRecord)
    << " bytes in the reporting call's frame:\n\n";
  o << "| Offset | Width | Field |\n|---|---|---|\n";
  // Size follows the length of the format string up to a cap, so it differs from the fixed sizeof
  // printed above the table.
  o << "| 0 | 20 | `EFI_STATUS_CODE_DATA` header; `Type` {" << sim::GuidToString(kStatusCodeDataTypeDebugGuid)
    << "}; `Size` = format length + " << kDebugInfoSizeBase << ", at most " << kDebugInfoSizeMax << " |\n";
  o << "| " << offsetof(DebugInfoRecord, ErrorLevel) << " | 4 | `ErrorLevel` |\n";
  o << "| " << offsetof(DebugInfoRecord, Arguments) << " | " << kDebugArgumentsSize
    << " | argument values in the order the format takes them, 4 bytes each, 8 for `%ld`-style values |\n";
  o << "| " << offsetof(DebugInfoRecord, FormatString) << " | " << kFormatStringAreaSize
    << " | copy of the format string, NUL-terminated |\n";
  return o.str();
}

// Three levels in one table: the policy table's header, the header common to its blocks, and the
// one block the module reads. The first column says what each offset counts from.
std::string PolicyLayout() {
  std::ostringstream o;
  o << "| Where | Offset | Width | Field |\n|---|---|---|---|\n";
  o << "| policy table | " << kPolicyTableLengthOffset << " | 2 | total length of the table in bytes |\n";
  o << "| policy table | " << kPolicyTableCountOffset << " | 2 | number of blocks |\n";
  // The width is left empty because blocks vary in length; a reader steps from one block to the
  // next by the length field given in the following row.
  o << "| policy table | " << kPolicyTableFirstBlock << " | | first block; each block follows the previous one |\n";
  o << "| each block | " << kPolicyBlockLengthOffset << " | 2 | length of the block, its " << kPolicyBlockHeaderLength
    << "-byte header included |\n";
  o << "| each block | " << kPolicyBlockGuidOffset << " | 16 | the block's GUID |\n";
  char mask[8];
  std::snprintf(mask, sizeof mask, "0x%02X", kPolicyPulseOnS4ResumeMask);
  // The offset is that of kPolicyPulseOnS4ResumeOffset as it stands; only the bits of the mask
  // count, so other bits set in the same byte do not ask for the pulse.
  o << "| `DKelPolicyBlock` | " << kPolicyPulseOnS4ResumeOffset << " | 1 | `PulseOnS4Resume` in the bits of " << mask
    << ": non-zero pulses the toggle pads on S4 resume too |\n";
  return o.str();
}

// The heading and the single row come from one format string, so the three values must stay in the
// order of the first three columns. The buffer leaves ample room, but snprintf would cut a much
// longer text without a word.
std::string CmosFlag() {
  char text[300];
  std::snprintf(text, sizeof text,
                "| Index port | Data port | Flag byte index | Bit 0 | Bit 1 |\n|---|---|---|---|---|\n"
                "| 0x%02X | 0x%02X | 0x%02X | controller 0 | controller 1 |\n",
                kCmosIndexPort, kCmosDataPort, kCmosFlagIndex);
  // The return value is a std::string built from the buffer, so the text is copied before the
  // buffer goes out of scope.
  return text;
}

// The decision table of the built-in board, as `pei-sim sweep` prints it.
std::string SweepOfDefaultBoard() {
  // The table goes inside a code fence so that its columns stay aligned. The closing fence is
  // appended directly, so SweepTable's text has to end with a line break. An error is returned
  // without a fence.
  const ParseResult board = DefaultScenario();
  if (!board.ok()) return board.error().ToString() + "\n";
  return "```\n" + SweepTable(Sweep(board.value())) + "```\n";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> GuideTableBlocks(bool withSweep) {
  std::vector<std::pair<std::string, std::string>> blocks = {
      {"guids", Guids()},
      {"record-layout", RecordLayout()},
      {"hob-layout", HobLayout()},
      {"task-table", TaskTable()},
      {"mailbox-commands", MailboxCommands()},
      {"policy-layout", PolicyLayout()},
      {"cmos-flag", CmosFlag()},
      {"registry-layout", RegistryLayout()},
      {"debug-records", DebugRecordLayouts()},
  };
  if (withSweep) blocks.emplace_back("sweep", SweepOfDefaultBoard());
  return blocks;
}

std::string GuideTables() {
  std::string out;
  for (const auto& [name, text] : GuideTableBlocks()) {
    out += "<!-- BEGIN GENERATED: " + name + " -->\n" + text + "<!-- END GENERATED: " + name + " -->\n\n";
  }
  return out;
}

}  // namespace peisim
