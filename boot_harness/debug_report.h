// Status codes through the router: the callback that writes each standard
// debug record to the serial port, and the harness's own reports as
// variable-argument debug records.
#pragma once

#include "types.h"

namespace debug_report {

// Installs an early status-code PPI of the harness's own, which the router
// must replace when it starts.
void InstallEarlyProvider();
UINT32 EarlyProviderCalls();
// Whether the status-code PPI now answering is the early one.
bool EarlyProviderAnswers();

// Registers the serial callback through the router's handler PPI; returns
// the status of Register and of a second Register of the same callback.
bool RegisterSerialCallback(UINT32* status, UINT32* again);
UINT32 SerialCallbackAddress();

// Reports every message of the harness's table and checks what arrives.
void ReportAndCheckMessages();

// Stack used by the router below its ReportStatusCode call site, down to
// the entry of the harness's callback, and in all (callback included).
UINT32 RouterStackDepth();
UINT32 ReportStackDepth();

}  // namespace debug_report
