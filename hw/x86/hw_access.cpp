// HwAccess on the real processor: each primitive is one instruction that
// makes the access, written as inline assembly so that the compiler can
// neither merge, split, repeat nor drop it. Every statement also clobbers
// memory, so no ordinary memory access is moved across a device access
// (a buffer the device reads is written before the doorbell, for instance).
//
// Memory-mapped registers are reached at their physical address: PEI runs
// with paging off, and the platform maps these windows uncached.
#include "platform/hw_access.h"

namespace {

// The 6-byte image that SIDT stores on IA-32: the 16-bit limit, then the
// 32-bit linear base address of the interrupt descriptor table.
struct __attribute__((packed)) IdtRegisterImage {
  UINT16 Limit;
  UINT32 Base;
};
static_assert(sizeof(IdtRegisterImage) == 6, "SIDT stores six bytes in 32-bit mode");
static_assert(__builtin_offsetof(IdtRegisterImage, Base) == 2, "the base follows the limit");

}  // namespace

extern "C" {

UINT16 HwMemRead16(UINT32 Address) {
  UINT16 Value;
  __asm__ __volatile__("movw (%1), %0" : "=r"(Value) : "r"(Address) : "memory");
  return Value;
}

void HwMemWrite16(UINT32 Address, UINT16 Value) {
  __asm__ __volatile__("movw %0, (%1)" : : "r"(Value), "r"(Address) : "memory");
}

UINT32 HwMemRead32(UINT32 Address) {
  UINT32 Value;
  __asm__ __volatile__("movl (%1), %0" : "=r"(Value) : "r"(Address) : "memory");
  return Value;
}

void HwMemWrite32(UINT32 Address, UINT32 Value) {
  __asm__ __volatile__("movl %0, (%1)" : : "r"(Value), "r"(Address) : "memory");
}

UINT8 HwPortIn8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

void HwPortOut8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}

UINT32 HwPortIn32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

// RDTSC leaves the counter's high half in EDX and its low half in EAX.
UINT64 HwTscRead(void) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High) : : "memory");
  return (static_cast<UINT64>(High) << 32) | Low;
}

void HwPause(void) {
  __asm__ __volatile__("pause" : : : "memory");
}

void HwIrqOff(void) {
  __asm__ __volatile__("cli" : : : "memory");
}

void HwIrqOn(void) {
  __asm__ __volatile__("sti" : : : "memory");
}

// PUSHF with a 16-bit operand pushes only FLAGS (not EFLAGS); the POP takes
// the same two bytes back, so the stack is balanced within the statement.
UINT16 HwReadFlags(void) {
  UINT16 Flags;
  __asm__ __volatile__("pushfw\n\tpopw %0" : "=r"(Flags) : : "memory");
  return Flags;
}

UINT32 HwIdtBase(void) {
  IdtRegisterImage Image;
  __asm__ __volatile__("sidtl %0" : "=m"(Image) : : "memory");
  return Image.Base;
}

}  // extern "C"
