// For the machine-model functions that busy waits run hundreds of
// thousands of times per boot: the TSC read and the pause, the device
// access (a calibration polls the PM timer some 8,000 times), and what they
// call (the counter arithmetic, the trace's last entry, the PM timer).
//
// In the sanitizer build they are left without AddressSanitizer's checks
// and UBSan's check of dynamic types at member calls (its arithmetic
// checks stay): they touch only the machine's own counters,
// tables and trace, never memory that module code hands over, and their
// checks would double or triple the host time of every simulated wait that
// the fuzz targets and the sanitizer tests spend. Whatever the module code
// does through a pointer stays checked, in its own instrumented code, and
// the devices behind the map (but the PM timer) keep their checks.
//
// SIM_HOT_PATH also inlines the function (a function with the checks
// cannot be inlined into one without them, nor the other way round).
#pragma once

#define SIM_UNCHECKED __attribute__((no_sanitize("address", "vptr")))
#define SIM_HOT_PATH __attribute__((always_inline, no_sanitize("address", "vptr")))
