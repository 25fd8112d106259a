// The boot: platform set-up as early firmware does it, the harness's PEI
// Foundation dispatching both modules from the volume, the harness acting
// as the platform module, end of PEI, then the report and the checks. QEMU
// ends with the pass or fail code.
#include "board.h"
#include "checks.h"
#include "debug_report.h"
#include "format.h"
#include "foundation.h"
#include "guids.h"
#include "hob_checks.h"
#include "hob_report.h"
#include "image_check.h"
#include "platform.h"
#include "root_ports.h"
#include "serial.h"
#include "stack_meter.h"
#include "volume.h"
#include "x86.h"

namespace {

// Exit codes for isa-debug-exit: QEMU ends with (code << 1) | 1.
constexpr UINT8 kExitPass = 0x10;  // status 33
constexpr UINT8 kExitFail = 0x11;  // status 35

// The LPC bridge of q35 (ICH9): 8086:2918, a chipset the modules do not
// recognise as either of their series.
constexpr UINT32 kLpcId = 0x29188086;

// The TSC is measured against 50 ms of PM timer counts.
constexpr UINT32 kMeasureCounts = platform::kPmTimerHz / 20;
// Emulated time limits: end of PEI with mailbox handshakes that end at once,
// with the Sx-exit presence wait (1002 stalls of 1 ms at most), and a whole boot.
constexpr UINT32 kNormalEndOfPeiMaxMs = 100;
constexpr UINT32 kSxExitEndOfPeiMinMs = 1000;
constexpr UINT32 kSxExitEndOfPeiMaxMs = 1100;
constexpr UINT32 kBootMaxMs = 5000;

// The defaults describe a full boot from ROM with interrupts and tracing off; they hold for each
// setting whose configuration file is absent.
struct Options {
  UINT32 boot_mode = pi::kBootWithFullConfiguration;
  const char* boot_name = "normal";
  bool in_ram = false;
  bool interrupts = false;
  bool trace = false;
};

Options g_options;
UINT32 g_trigger_depth;
UINT32 g_end_of_pei_depth;
UINT32 g_config_address;

Options ReadOptions() {
  Options options;
  char text[16];
  if (platform::FwCfgReadFile("opt/dkel/boot", text, sizeof(text))) {
    // An unknown word leaves the full-configuration boot in place. The later switches work
    // differently: a file that is present with any other word sets them to false.
    if (fmt::TextEquals(text, "s3")) {
      options.boot_mode = pi::kBootOnS3Resume;
      options.boot_name = "S3 resume";
    } else if (fmt::TextEquals(text, "s4")) {
      options.boot_mode = pi::kBootOnS4Resume;
      options.boot_name = "S4 resume";
    }
  }
  if (platform::FwCfgReadFile("opt/dkel/load", text, sizeof(text))) options.in_ram = fmt::TextEquals(text, "ram");
  if (platform::FwCfgReadFile("opt/dkel/irq", text, sizeof(text))) options.interrupts = fmt::TextEquals(text, "on");
  if (platform::FwCfgReadFile("opt/dkel/trace", text, sizeof(text))) options.trace = fmt::TextEquals(text, "on");
  return options;
}

UINT32 EcamRead32(UINT32 device, UINT32 offset) { return x86::MemRead32(platform::EcamAddress(0, device, 0, offset)); }

void SetUpPlatform() {
  // Must come first, as EcamRead32 below goes through this window.
  platform::OpenPciExpressWindow();
  const UINT32 bar = platform::PciRead32(0, 0, 0, platform::kMchPciExBarLow);
  checks::Check(bar == platform::kPciExBarValue, "PCIEXBAR", "reads 0x%08X after writing 0x%08X", bar,
                platform::kPciExBarValue);
  // Read before EnablePmTimer so that the message can show the port's earlier value. The pause
  // loop then gives the counter time to move between two samples.
  const UINT32 before = x86::In32(platform::kPmTimerPort);
  platform::EnablePmTimer();
  const UINT32 t0 = platform::PmTimer();
  for (int i = 0; i < 10000; ++i) x86::Pause();
  const UINT32 t1 = platform::PmTimer();
  checks::Check(t1 != t0, "PM timer", "port 0x%04X read 0x%08X before ACPI was enabled, then counts 0x%06X -> 0x%06X",
                platform::kPmTimerPort, before, t0, t1);
  platform::MaskLegacyInterrupts();
  platform::CmosWrite(board::kCmosFlagIndex, board::kCmosFlags);
  // Reads the same ID by both configuration routes, so a wrong window address shows up as a
  // mismatch. HarnessMain repeats this after the boot.
  const UINT32 cf8 = platform::PciRead32(0, platform::kLpcDevice, 0, 0);
  const UINT32 ecam = EcamRead32(platform::kLpcDevice, 0);
  checks::Check(cf8 == kLpcId && ecam == kLpcId, "LPC bridge before the boot",
                "0x%08X through 0xCF8, 0x%08X through the window", cf8, ecam);
}

bool ListVolume(const volume::Volume& vol) {
  fmt::Print("volume: FFS2 at 0x%08X, %u bytes, erase polarity %u\n", vol.base, vol.length, vol.erased ? 1 : 0);
  volume::FileWalker walker(vol);
  volume::File file;
  UINT32 peims = 0;
  bool top_file = false;
  while (walker.Next(&file)) {
    char name[32];
    volume::FileName(file, name, sizeof(name));
    fmt::Print("  file 0x%08X {%g} type 0x%02X, %u bytes %a\n", file.address, file.name, file.type, file.size, name);
    if (file.type == volume::kFileTypePeim) ++peims;
    // The sum wraps to zero in 32 bits when the file ends exactly at 4 GiB: 0xFFFFF000 + 0x1000 =
    // 0.
    if (file.type == volume::kFileTypeSecurityCore && pi::SameGuid(file.name, &guids::kVolumeTopFile) &&
        file.address + file.size == 0) {
      top_file = true;
    }
  }
  return checks::Check(!walker.failed() && peims == 2 && top_file, "volume",
                       "%u PEIMs, volume top file ending at 4 GiB %a, every checksum and state right %a", peims,
                       top_file ? "found" : "missing", walker.failed() ? "no" : "yes");
}

// Plays the platform's part between modules, choosing its steps by module name. The dispatcher
// calls it after the entry has returned and the postponed notifications have run, and before the
// next PEIM starts.
void AfterPeim(const foundation::Module& module) {
  checks::Check(module.entry_status == pi::kSuccess, "module entry", "%a returned %r", module.name,
                module.entry_status);
  if (fmt::TextEquals(module.name, "RscRouterPei")) {
    checks::Check(!debug_report::EarlyProviderAnswers(), "status-code PPI replaced",
                  "the router's PPI answers instead of the harness's early one");
    UINT32 status = 0;
    UINT32 again = 0;
    // Registers twice on purpose: the first call has to succeed and the second has to be answered
    // with kAlreadyStarted.
    const bool located = debug_report::RegisterSerialCallback(&status, &again);
    checks::Check(located && status == pi::kSuccess && again == pi::kAlreadyStarted, "serial callback registered",
                  "Register %r, a second Register %r", status, again);
  } else if (fmt::TextEquals(module.name, "DKelInitPei")) {
    // Has to precede WriteBoardFields, so that the zeros found are those the module published.
    checks::Check(board::ConfigPublishedZero(&g_config_address), "DKelConfigPpi",
                  "the 100-byte record at 0x%08X was published all zero", g_config_address);
    board::WriteBoardFields();
    // The trigger's notifications run inside the install call, so painting around it measures
    // their depth, with the harness's own frames included.
    const UINT32 top = stack_meter::Paint();
    const UINT32 status = board::InstallTrigger();
    g_trigger_depth = stack_meter::DepthSince(top);
    checks::Check(status == pi::kSuccess && board::VariableReads() > 0, "TriggerPpi",
                  "installed: %r; Setup read %u time(s)", status, board::VariableReads());
  }
}

UINT64 MeasureTscHz() {
  UINT32 start = platform::PmTimer();
  // Waits for the counter to change, so the measurement starts near the beginning of a count and
  // not somewhere within one.
  while (platform::PmTimer() == start) {
  }
  start = platform::PmTimer();
  const UINT64 t0 = x86::Rdtsc();
  UINT32 elapsed = 0;
  do {
    elapsed = platform::PmTimerElapsed(start, platform::PmTimer());
  } while (elapsed < kMeasureCounts);
  const UINT64 t1 = x86::Rdtsc();
  // Uses the counts that really passed, since the loop may overshoot its target. 150,000,000 ticks
  // in a twentieth of a second come out as 3,000,000,000 Hz. Multiplying first keeps the
  // precision.
  return x86::DivU64((t1 - t0) * platform::kPmTimerHz, elapsed);
}

UINT32 TscToMs(UINT64 ticks, UINT64 hz) {
  // 6,000,000,000 ticks at 3,000,000,000 Hz give 2000 ms. The divisor is 32 bits wide, so hz must
  // be nonzero and below 2^32.
  return static_cast<UINT32>(x86::DivU64(ticks * 1000, static_cast<UINT32>(hz)));
}

void EndOfPei() {
  if (g_options.interrupts) x86::Sti();
  // Sampled after the optional Sti, so the comparison below is against the state in which the
  // notifications start.
  const UINT32 flags_before = x86::Flags();
  // Painting and scanning the stack lie outside the measured interval.
  const UINT32 top = stack_meter::Paint();
  const UINT32 pm0 = platform::PmTimer();
  const UINT32 status = board::InstallEndOfPei();
  const UINT32 pm1 = platform::PmTimer();
  g_end_of_pei_depth = stack_meter::DepthSince(top);
  const UINT32 flags_after = x86::Flags();
  // Comes after the second flag sample, which it would otherwise falsify. From here on the harness
  // runs with interrupts off again, whichever option was chosen.
  x86::Cli();
  const UINT32 ms = platform::PmCountsToMs(platform::PmTimerElapsed(pm0, pm1));
  checks::Check(status == pi::kSuccess, "end-of-PEI PPI", "installed: %r; end of PEI took %u ms", status, ms);
  checks::Check((flags_before & x86::kFlagInterrupt) == (flags_after & x86::kFlagInterrupt), "interrupt flag kept",
                "interrupts %a before end of PEI, %a after (the CMOS flag reads run in it)",
                flags_before & x86::kFlagInterrupt ? "enabled" : "disabled",
                flags_after & x86::kFlagInterrupt ? "enabled" : "disabled");
  // Both resume modes take the else branch. Its lower limit matters as much as the upper one:
  // finishing too early would mean the presence wait did not happen, and separate budgets per
  // controller would exceed 1100 ms.
  if (g_options.boot_mode == pi::kBootWithFullConfiguration) {
    checks::Check(ms <= kNormalEndOfPeiMaxMs, "mailbox handshakes end at once",
                  "end of PEI took %u ms (at most %u): the absent controllers answer all-ones", ms,
                  kNormalEndOfPeiMaxMs);
  } else {
    checks::Check(ms >= kSxExitEndOfPeiMinMs && ms <= kSxExitEndOfPeiMaxMs, "Sx-exit presence-wait budget",
                  "end of PEI took %u ms (%u-%u: one shared budget of about 1 s)", ms, kSxExitEndOfPeiMinMs,
                  kSxExitEndOfPeiMaxMs);
  }
}

void CheckUnusedServices() {
  const char* first = nullptr;
  const UINT32 calls = foundation::UnusedServiceCalls(&first);
  checks::Check(calls == 0, "only the allowed PEI services", "%u calls of others%a%a", calls, first ? ", first " : "",
                first ? first : "");
}

void ReportStacks() {
  UINT32 count = 0;
  const foundation::Module* modules = foundation::Modules(&count);
  // Stays zero when the module was not dispatched, so the maxima below then rest on the other
  // measurements.
  UINT32 router_entry = 0;
  UINT32 dkel_entry = 0;
  for (UINT32 i = 0; i < count; ++i) {
    if (fmt::TextEquals(modules[i].name, "RscRouterPei")) router_entry = modules[i].stack_depth;
    if (fmt::TextEquals(modules[i].name, "DKelInitPei")) dkel_entry = modules[i].stack_depth;
  }
  fmt::Print(
      "stack: RscRouterPei: entry %u bytes, ReportStatusCode %u bytes down to the callback (%u with the "
      "harness's serial callback)\n",
      router_entry, debug_report::RouterStackDepth(), debug_report::ReportStackDepth());
  fmt::Print(
      "stack: DKelInitPei: entry %u bytes, TriggerPpi notification %u bytes, end-of-PEI notifications %u bytes\n",
      dkel_entry, g_trigger_depth, g_end_of_pei_depth);
  // The phases run one after another, not nested, so the high-water mark is the largest single
  // depth and not the sum. With 300 bytes for the entry and 500 for the report path, the router's
  // figure is 500.
  const UINT32 router =
      router_entry > debug_report::RouterStackDepth() ? router_entry : debug_report::RouterStackDepth();
  UINT32 dkel = dkel_entry > g_trigger_depth ? dkel_entry : g_trigger_depth;
  if (g_end_of_pei_depth > dkel) dkel = g_end_of_pei_depth;
  fmt::Print(
      "stack high-water: RscRouterPei %u bytes, DKelInitPei %u bytes (painted; harness service frames "
      "included)\n",
      router, dkel);
}

}  // namespace

extern "C" UINT32 harness_interrupt_count;
UINT32 harness_interrupt_count;

// Ends the run instead of returning to the faulting code. It prints the same RESULT line as a
// normal end, so a crash still gives a definite failure.
extern "C" NORETURN void HarnessException(UINT32 vector) {
  fmt::Print("FAIL processor exception: vector %u\n", vector);
  fmt::Print("RESULT: FAIL\n");
  platform::Exit(kExitFail);
}

extern "C" NORETURN void HarnessMain() {
  // Read before anything else, so that the boot time checked at the end includes serial and
  // platform set-up.
  const UINT64 tsc_start = x86::Rdtsc();
  serial::Init();
  fmt::Print("harness: started in 32-bit protected mode, TSC %lu at entry\n", tsc_start);
  g_options = ReadOptions();
  fmt::Print("harness: boot mode %a (0x%02X), modules run from %a, interrupts %a during end of PEI\n",
             g_options.boot_name, g_options.boot_mode, g_options.in_ram ? "RAM" : "ROM",
             g_options.interrupts ? "enabled" : "disabled");

  // The order matters: the platform set-up opens the configuration window, and foundation::Init
  // needs the boot mode for the handoff HOB and must have loaded the IDT before it is read back
  // below.
  SetUpPlatform();
  root_ports::Prepare();
  foundation::Init(g_options.boot_mode);
  foundation::SetTrace(g_options.trace);
  const x86::DescriptorRegister idtr = x86::StoreIdt();
  // Takes the base from the processor's own register rather than from the foundation's variables,
  // so it tests what a module would find there.
  const UINT32 below = *reinterpret_cast<const UINT32*>(idtr.Base - 4);
  checks::Check(below == reinterpret_cast<UINT32>(foundation::Services()), "PEI Services pointer",
                "IDT at 0x%08X, the four bytes below it hold 0x%08X", idtr.Base, below);

  volume::Volume vol;
  if (!volume::FindVolume(&vol) || !ListVolume(vol)) {
    fmt::Print("RESULT: FAIL\n");
    platform::Exit(kExitFail);
  }
  // Installed ahead of the dispatch, so the PPIs are in the database when dependency expressions
  // are evaluated and entries run.
  board::InstallPlatformPpis();
  debug_report::InstallEarlyProvider();
  const bool dispatched = foundation::DispatchAll(vol, g_options.in_ram, AfterPeim);
  checks::Check(dispatched, "dispatch", "every PEIM of the volume ran");

  debug_report::ReportAndCheckMessages();
  EndOfPei();

  // Measured after EndOfPei has switched interrupts off, so none can stretch the interval. The
  // result serves both the TSC HOB check and the conversion of the boot time.
  const UINT64 measured = MeasureTscHz();
  fmt::Print("HOB list (%u bytes in use):\n", foundation::HobBytesUsed());
  hob_report::PrintAll();
  hob_checks::CheckTscFrequency(measured, kMeasureCounts);
  hob_checks::CheckConfig(g_options.boot_mode == pi::kBootOnS3Resume);
  hob_checks::CheckRegistry(debug_report::SerialCallbackAddress());
  root_ports::Check();
  image_check::CheckUnchanged(g_options.in_ram);
  const UINT8 cmos = platform::CmosRead(board::kCmosFlagIndex);
  // Compares with the byte SetUpPlatform wrote, which shows whether it survived the boot.
  checks::Check(cmos == board::kCmosFlags, "CMOS flag byte", "index 0x%02X holds 0x%02X", board::kCmosFlagIndex, cmos);
  const UINT32 cf8 = platform::PciRead32(0, platform::kLpcDevice, 0, 0);
  const UINT32 ecam = EcamRead32(platform::kLpcDevice, 0);
  checks::Check(cf8 == kLpcId && ecam == kLpcId, "LPC bridge after the boot",
                "0x%08X through 0xCF8, 0x%08X through the window", cf8, ecam);
  CheckUnusedServices();
  checks::Check(debug_report::EarlyProviderCalls() == 0, "early status-code PPI unused",
                "%u calls after the router replaced it", debug_report::EarlyProviderCalls());
  checks::Check(harness_interrupt_count == 0, "no interrupts", "%u taken", harness_interrupt_count);
  ReportStacks();

  const UINT64 tsc_end = x86::Rdtsc();
  const UINT32 boot_ms = TscToMs(tsc_end - tsc_start, measured);
  // The raw counter value is taken as time since reset, which presumes that the TSC started from
  // zero there. Only the time from harness entry is checked.
  const UINT32 reset_ms = TscToMs(tsc_end, measured);
  checks::Check(boot_ms <= kBootMaxMs, "boot time", "%u ms of emulated time from harness entry (%u ms from reset)",
                boot_ms, reset_ms);
  // Failed checks are collected and do not stop the run, so this one test decides the result for
  // all of them.
  const bool pass = checks::Failures() == 0;
  fmt::Print("RESULT: %a (%u checks passed, %u failed)\n", pass ? "PASS" : "FAIL", checks::Passes(),
             checks::Failures());
  platform::Exit(pass ? kExitPass : kExitFail);
}
