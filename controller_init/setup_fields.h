// The settings the module reads from the "Setup" variable, one row each:
// the name scenario files and tools give it, its byte offset, the bytes of
// one value and how many values lie one after the other (one per
// record entry for the per-controller settings). A description for the
// simulator's Setup builder and pei-sim's scenario reader and writer: every
// offset is the module's own constant from setup_layout.h, so a setting
// that moves there moves here; the names are the only facts this header
// adds. Header-only; the module itself does not read it, so it adds nothing
// to the image.
#pragma once

#include "controller_init/controller_entry.h"
#include "controller_init/setup_layout.h"

struct SetupFieldFacts {
  const char* Name;
  UINTN Offset;
  UINT32 ValueBytes;  // little-endian
  UINT32 Count;  // values, ValueBytes apart
  constexpr UINTN Bytes() const { return ValueBytes * Count; }
  constexpr UINTN End() const { return Offset + Bytes(); }
};

inline constexpr SetupFieldFacts kSetupFields[] = {
    {"root-port-override", kSetupRootPortOverride, 1, 1},
    {"usb-on-enable", kSetupUsbOnEnable, 1, 1},
    {"boot-on-mode", kSetupBootOnMode, 1, 1},
    {"force-power-enable", kSetupForcePowerEnable, 1, 1},
    {"force-power-delay-ms", kSetupForcePowerDelayMs, 2, 1},
    {"sx-exit-option", kSetupSxExitOption, 1, 1},
    {"controller-enabled", kSetupControllerEnabled, 1, kControllerEntryCount},
    {"root-port-selector", kSetupRootPortSelector, 1, kControllerEntryCount},
};

// The first byte after the last setting: a variable shorter than this
// cannot hold them all.
constexpr UINTN SetupFieldsEnd() {
  UINTN End = 0;
  for (const SetupFieldFacts& Field : kSetupFields) End = Field.End() > End ? Field.End() : End;
  return End;
}

constexpr bool SetupFieldsApart() {
  for (const SetupFieldFacts& A : kSetupFields) {
    for (const SetupFieldFacts& B : kSetupFields) {
      if (&A != &B && A.Offset < B.End() && B.Offset < A.End()) return false;
    }
  }
  return true;
}
static_assert(SetupFieldsApart(), "no two settings share a byte");
static_assert(SetupFieldsEnd() <= kSetupReadSize, "every setting lies in the bytes the module reads");
