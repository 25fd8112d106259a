// The first serial port (16550 at 0x3F8): the harness's only output.
#pragma once

#include "types.h"

namespace serial {

void Init();
void Write(char c);
void Write(const char* text);

}  // namespace serial
