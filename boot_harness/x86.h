// Processor instructions the harness uses directly (it is the platform,
// not a module: it has no hardware-access layer of its own).
#pragma once

#include "types.h"

namespace x86 {

// The "Nd" constraint lets a constant port below 256 be encoded in the instruction; other ports go
// through DX. The memory clobber keeps the compiler from moving memory accesses across the port
// access, and the other port functions follow the same pattern.
inline UINT8 In8(UINT16 port) {
  UINT8 value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}
inline UINT16 In16(UINT16 port) {
  UINT16 value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}
inline UINT32 In32(UINT16 port) {
  UINT32 value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}
inline void Out8(UINT16 port, UINT8 value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}
inline void Out16(UINT16 port, UINT16 value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(value), "Nd"(port) : "memory");
}
inline void Out32(UINT16 port, UINT32 value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

// Volatile makes each call one real access of the stated width, which device registers need: the
// compiler may not drop, merge or cache it.
inline UINT32 MemRead32(UINT32 address) { return *reinterpret_cast<volatile UINT32*>(address); }
inline UINT16 MemRead16(UINT32 address) { return *reinterpret_cast<volatile UINT16*>(address); }
inline void MemWrite32(UINT32 address, UINT32 value) { *reinterpret_cast<volatile UINT32*>(address) = value; }
inline void MemWrite16(UINT32 address, UINT16 value) { *reinterpret_cast<volatile UINT16*>(address) = value; }

inline UINT64 Rdtsc() {
  UINT32 low, high;
  __asm__ __volatile__("rdtsc" : "=a"(low), "=d"(high) : : "memory");
  return (static_cast<UINT64>(high) << 32) | low;
}

inline void Pause() { __asm__ __volatile__("pause" : : : "memory"); }
inline void Cli() { __asm__ __volatile__("cli" : : : "memory"); }
inline void Sti() { __asm__ __volatile__("sti" : : : "memory"); }

inline UINT32 Flags() {
  UINT32 flags;
  // The result must be a register: the push moves ESP, which could upset a stack-relative operand.
  __asm__ __volatile__("pushfl; popl %0" : "=r"(flags) : : "memory");
  return flags;
}
constexpr UINT32 kFlagInterrupt = 0x200;

inline UINT32 StackPointer() {
  UINT32 esp;
  __asm__ __volatile__("movl %%esp, %0" : "=r"(esp));
  return esp;
}

// LIDT and SIDT use a 6-byte operand with the base at offset 2; without packing, the base would be
// aligned to offset 4.
struct __attribute__((packed)) DescriptorRegister {
  UINT16 Limit;
  UINT32 Base;
};

inline void LoadIdt(const DescriptorRegister& idtr) { __asm__ __volatile__("lidt %0" : : "m"(idtr) : "memory"); }
inline DescriptorRegister StoreIdt() {
  DescriptorRegister idtr;
  __asm__ __volatile__("sidt %0" : "=m"(idtr) : : "memory");
  return idtr;
}

NORETURN inline void Halt() {
  // A non-maskable interrupt can still wake the processor from HLT, so the loop halts it again.
  for (;;) __asm__ __volatile__("cli; hlt");
}

// 64-bit by 32-bit unsigned division with two DIV instructions (the
// harness links no compiler runtime, which would supply __udivdi3).
inline UINT64 DivU64(UINT64 dividend, UINT32 divisor, UINT32* remainder = nullptr) {
  const UINT32 high = static_cast<UINT32>(dividend >> 32);
  const UINT32 low = static_cast<UINT32>(dividend);
  // DIV faults when its quotient exceeds 32 bits. Dividing the high half first leaves a rest below
  // the divisor, so the second quotient fits: 0x500000000 / 2 gives high quotient 2 and rest 1,
  // then 0x100000000 / 2 = 0x80000000, together 0x280000000. The divisor must not be 0.
  const UINT32 quotient_high = high / divisor;
  UINT32 rest = high % divisor;
  UINT32 quotient_low;
  __asm__("divl %4" : "=a"(quotient_low), "=d"(rest) : "a"(low), "d"(rest), "rm"(divisor));
  if (remainder) *remainder = rest;
  return (static_cast<UINT64>(quotient_high) << 32) | quotient_low;
}

}  // namespace x86
