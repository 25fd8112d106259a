// What every whole boot must leave behind, whatever its scenario and
// whatever service failed in it. Shared by the whole-boot fuzz target and
// the scenario fault sweep.
//
// A CheckedBoot builds the boot (or attaches to one another harness built,
// such as pei-sim's), notes the hardware as the boot finds it (root ports,
// timing register, GPIO locks, the interrupt flag), notes the record when
// TriggerPpi is installed and when end of PEI begins (through notifications
// of its own, registered ahead of the module's), and after the boot lists
// every broken invariant:
// - no device access that no device claims, and on the image engine no
//   store into an image outside its module data;
// - every bus window opened on a root port is closed before the next one
//   opens and before the boot ends, restoring the saved bus numbers; the
//   controller's bus 0xF0 is reached only while a window is open (and by
//   the one follow-up write after a close);
// - root ports end with their bus numbers as found and their bridge
//   control as found or with only the VGA bits cleared; the timing
//   register as found or with bits 1:0 set;
// - interrupts end as they began, are never enabled when they began
//   disabled, and while held off only the CMOS ports are touched;
// - the HOB list is whole, and the configuration HOB's copied bytes equal
//   the record's;
// - the module writes no byte of the record except those the Setup
//   mapping owns (and a failing GetVariable leaves even those alone), and
//   the tasks write none at all;
// - no GPIO lock bit that was clear is set, and when every sideband
//   message completed well the locks end as they began;
// - every command word a controller receives is one of the mailbox's;
// - the boot's virtual time stays within the worst case its own settings
//   allow: the mailbox polls and presence waits, the pulses, the forced-
//   power delays, one calibration per stall that had to measure, and the
//   cost of the accesses made.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/boot/boot.h"

namespace reliability {

class CheckedBoot {
 public:
  // Builds the boot. Throws what the platform's constructor throws for a
  // board it cannot build (a controller where no root port answers, an
  // unknown pad).
  explicit CheckedBoot(sim::BootScenario scenario);
  // Attaches to a boot that is built and has not run yet; the boot must
  // outlive this object.
  explicit CheckedBoot(sim::Boot& boot);
  ~CheckedBoot();
  CheckedBoot(const CheckedBoot&) = delete;
  CheckedBoot& operator=(const CheckedBoot&) = delete;

  // Runs a boot this object built.
  void Run();
  // Every broken invariant, each as one sentence with its numbers.
  std::vector<std::string> Problems();

  sim::Boot& boot() { return *boot_; }
  using Record = std::array<uint8_t, 100>;
  // The record when TriggerPpi was installed (before the Setup mapping) and
  // when end of PEI began (before the HOB and the tasks); none when the
  // event did not come or the record was not published by then.
  const std::optional<Record>& AtTrigger() const { return atTrigger_; }
  const std::optional<Record>& AtEndOfPei() const { return atEndOfPei_; }
  // The worst-case virtual time of this boot by its own settings.
  uint64_t WorstCasePs();

 private:
  struct Watch;
  struct PadLocks {
    uint32_t pad;
    bool config;
    bool output;
  };
  void NoteStart();
  std::optional<Record> NoteRecord();
  void CheckTrace(std::vector<std::string>& problems);
  void CheckHardware(std::vector<std::string>& problems);
  void CheckHobs(std::vector<std::string>& problems);
  void CheckRecord(std::vector<std::string>& problems);
  void CheckTime(std::vector<std::string>& problems);

  std::unique_ptr<sim::Boot> owned_;
  sim::Boot* boot_ = nullptr;
  Watch* watch_ = nullptr;  // in the machine's RAM
  std::optional<Record> atTrigger_;
  std::optional<Record> atEndOfPei_;
  std::map<sim::DevFn, std::pair<uint32_t, uint16_t>> rootPorts_;  // bus numbers, bridge control
  uint32_t timingRegister_ = 0;
  bool interruptsEnabled_ = true;
  std::vector<PadLocks> locks_;
};

}  // namespace reliability
