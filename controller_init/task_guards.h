// Why a task leaves a controller without its work: each check a task makes
// on a controller entry before it does the work, one row each, with the
// words a report gives it. These are the module's own decisions, which no
// device sees (a refused controller shows as nothing, or as a bus window
// opened and closed with no command between); a description for pei-sim's
// report, read from the record, the boot mode, the CMOS flag byte and the
// policy byte as the module reads them. Every check is written with the
// module's constants and in the order the task makes it; the first that
// holds is the reason. Header-only; the module itself does not read it, so
// it adds nothing to the image.
//
// Before any task, the end-of-PEI callback runs the dispatcher only when an
// entry's Enabled is exactly 1, and the dispatcher calls only the rows whose
// mask holds the mode bit of the boot mode it read (DKelBootModeBit).
#pragma once

#include "controller_init/controller_entry.h"
#include "controller_init/mailbox.h"
#include "controller_init/policy_block.h"
#include "controller_init/tasks.h"

// What the checks look at, for one entry of the record.
struct TaskGuardInput {
  const DKelConfig* Record;
  UINT32 Controller;  // index of the entry
  EFI_BOOT_MODE BootMode;  // as the module read it
  UINT8 CmosFlags;  // the CMOS flag byte, one bit per controller
  UINT8 PolicyByte;  // the policy block's byte at kPolicyPulseOnS4ResumeOffset
};

struct TaskGuardFacts {
  DKelTaskHandler Handler;  // the task that makes the check
  const char* Reason;  // what holds, as a report says it
  bool (*Holds)(const TaskGuardInput& In);  // true: the entry is left without the task's work
};

namespace task_guards {
constexpr const DKelControllerConfig& Entry(const TaskGuardInput& In) { return In.Record->Controller[In.Controller]; }
constexpr bool NotEnabled(const TaskGuardInput& In) { return Entry(In).Enabled != kControllerEnabled; }
constexpr bool CmosFlag(const TaskGuardInput& In) { return ((In.CmosFlags >> (In.Controller % 32)) & 1) != 0; }
// With this SxExitOption and Boot-On off, leaving S4 sends no Sx exit
// (sx_exit_task.cpp).
constexpr UINT8 kSxExitOptionNoneOnS4 = 1;
}  // namespace task_guards

inline constexpr TaskGuardFacts kTaskGuards[] = {
    {DKelToggleGPIO, "not enabled", task_guards::NotEnabled},
    {DKelToggleGPIO, "no toggle pad (TogglePad 0)",
     [](const TaskGuardInput& In) { return task_guards::Entry(In).TogglePad == 0; }},
    {DKelToggleGPIO, "no pulse on S3 resume or a boot without configuration changes",
     [](const TaskGuardInput& In) {
       return In.BootMode == BOOT_ASSUMING_NO_CONFIGURATION_CHANGES || In.BootMode == BOOT_ON_S3_RESUME;
     }},
    {DKelToggleGPIO, "no pulse on S4 resume: the policy's pulse-on-S4-resume bits are clear",
     [](const TaskGuardInput& In) {
       return In.BootMode == BOOT_ON_S4_RESUME && (In.PolicyByte & kPolicyPulseOnS4ResumeMask) == 0;
     }},
    {DKelForcePower, "not enabled", task_guards::NotEnabled},
    {DKelForcePower, "forced power is off in Setup (force-power-enable 0)",
     [](const TaskGuardInput& In) { return In.Record->ForcePowerEnable == 0; }},
    {DKelClearVgaRegisters, "not enabled", task_guards::NotEnabled},
    {Send_Boot_On_Mailbox, "not enabled", task_guards::NotEnabled},
    {Send_Boot_On_Mailbox, "Boot-On is off in Setup (boot-on-mode neither 1 nor 2)",
     [](const TaskGuardInput& In) {
       return In.Record->BootOnMode != kBootOnMode1 && In.Record->BootOnMode != kBootOnMode2;
     }},
    {Send_USB_On_Mailbox, "not enabled", task_guards::NotEnabled},
    {Send_USB_On_Mailbox, "USB-On is off in Setup (usb-on-enable 0)",
     [](const TaskGuardInput& In) { return In.Record->UsbOnEnable == 0; }},
    {Send_USB_On_Mailbox, "its CMOS flag is set on S4 resume",
     [](const TaskGuardInput& In) { return In.BootMode == BOOT_ON_S4_RESUME && task_guards::CmosFlag(In); }},
    {Send_Sx_Exit_Mailbox, "not enabled (Enabled 0)",
     [](const TaskGuardInput& In) { return task_guards::Entry(In).Enabled == 0; }},
    {Send_Sx_Exit_Mailbox, "neither its CMOS flag nor Boot-On mode 2 asks for it",
     [](const TaskGuardInput& In) { return !task_guards::CmosFlag(In) && In.Record->BootOnMode != kBootOnMode2; }},
    {Send_Sx_Exit_Mailbox, "no Sx exit on S4 resume with sx-exit-option 1 and Boot-On off",
     [](const TaskGuardInput& In) {
       return In.BootMode == BOOT_ON_S4_RESUME && In.Record->SxExitOption == task_guards::kSxExitOptionNoneOnS4 &&
              In.Record->BootOnMode == kBootOnModeOff;
     }},
};

// The first check of `Handler` that holds for the entry; null when none
// does (the task does its work for it) or the task checks nothing.
inline const TaskGuardFacts* TaskGuardThatHolds(DKelTaskHandler Handler, const TaskGuardInput& In) {
  for (const TaskGuardFacts& Guard : kTaskGuards) {
    if (Guard.Handler == Handler && Guard.Holds(In)) return &Guard;
  }
  return nullptr;
}

// The first check the task makes of an entry (whether it is enabled);
// null for a task that checks none (the timing task).
inline const TaskGuardFacts* FirstTaskGuard(DKelTaskHandler Handler) {
  for (const TaskGuardFacts& Guard : kTaskGuards) {
    if (Guard.Handler == Handler) return &Guard;
  }
  return nullptr;
}
