// The hardware primitives of the simulator build: each one is a call into
// the current machine model.
#include "platform/hw_access.h"
#include "sim/hot_path.h"
#include "sim/machine.h"

using sim::Machine;

extern "C" {
UINT16 HwMemRead16(UINT32 Address) { return static_cast<UINT16>(Machine::Current().MemRead(Address, 16)); }
void HwMemWrite16(UINT32 Address, UINT16 Value) { Machine::Current().MemWrite(Address, 16, Value); }
UINT32 HwMemRead32(UINT32 Address) { return Machine::Current().MemRead(Address, 32); }
void HwMemWrite32(UINT32 Address, UINT32 Value) { Machine::Current().MemWrite(Address, 32, Value); }
UINT8 HwPortIn8(UINT16 Port) { return static_cast<UINT8>(Machine::Current().PortIn(Port, 8)); }
void HwPortOut8(UINT16 Port, UINT8 Value) { Machine::Current().PortOut(Port, 8, Value); }
UINT32 HwPortIn32(UINT16 Port) { return Machine::Current().PortIn(Port, 32); }
// The two primitives of every busy wait (sim/hot_path.h).
SIM_UNCHECKED UINT64 HwTscRead(void) { return Machine::Current().TscRead(); }
SIM_UNCHECKED void HwPause(void) { Machine::Current().Pause(); }
void HwIrqOff(void) { Machine::Current().IrqOff(); }
void HwIrqOn(void) { Machine::Current().IrqOn(); }
UINT16 HwReadFlags(void) { return Machine::Current().ReadFlags(); }
UINT32 HwIdtBase(void) { return Machine::Current().IdtBase(); }
}
