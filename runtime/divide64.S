// 64-bit division helpers called by compiler-generated code on IA-32:
// __aulldiv, __aullrem, __alldiv and __allrem (unsigned and signed
// quotient and remainder).
//
// Each takes the dividend and then the divisor on the stack, 64 bits each,
// returns its result in EDX:EAX, removes its 16 bytes of arguments itself
// (callee cleans, as __stdcall does) and keeps EBX, ESI, EDI and EBP.
//
// They are written in assembly, so that no compiler can turn their loop
// back into a call of one of them, and so that the simulator build, whose
// tests run them, executes the same instructions as the images. Only the
// section directives differ between the two object formats.
//
// One 64-step shift-and-subtract loop does every division: it is short,
// and exact for every input. Speed does not matter here (the modules make
// one division per stall).
//
// Division by zero raises no fault: the unsigned helpers give an all-ones
// quotient and the dividend as remainder (what the loop yields), the
// signed ones these magnitudes with the signs any division gives them (a
// quotient of -1 for a dividend of zero or above, 1 below zero). The
// signed quotient of INT64_MIN by -1 wraps to INT64_MIN.

// Each helper in a section of its own, so that the linker keeps only those
// an image calls: a COMDAT section in COFF (lld-link drops unreferenced
// COMDAT sections only), a section the linker may collect in ELF.
#if defined(__ELF__)
#define HELPER(name) \
  .section .text.name, "ax", @progbits; \
  .globl name; \
  .type name, @function; \
  name:
#define END_HELPER(name) .size name, . - name
#elif defined(_WIN32)
#define HELPER(name) \
  .section .text, "xr", one_only, name; \
  .globl name; \
  .def name; .scl 2; .type 32; .endef; \
  name:
#define END_HELPER(name)
// The object registers no exception handlers, so an image that lists its
// safe ones (lld-link's default for IA-32) may take it.
  .def @feat.00; .scl 3; .type 0; .endef
  .globl @feat.00
  .set @feat.00, 1
#else
#error "the helpers are built for COFF (the images) and ELF (the simulator build) only"
#endif

// Divides the unsigned 64-bit dividend at \args(%esp) by the divisor at
// \args+8(%esp): the quotient in EDX:EAX, the remainder in EDI:ESI. ECX is
// used up.
//
// The dividend is shifted out of EDX:EAX, top bit first, into the partial
// remainder EDI:ESI, while the quotient bits are shifted in behind it;
// where the partial remainder is not below the divisor, the divisor is
// taken off and the quotient bit set. After k steps the partial remainder
// is at most the dividend's top k bits, so the shift into EDI never
// carries a bit out, even for a divisor above 2^63.
.macro DIVIDE_UNSIGNED args
  movl \args(%esp), %eax
  movl \args+4(%esp), %edx
  xorl %esi, %esi
  xorl %edi, %edi
  pushl $64
  popl %ecx
1:
  shll %eax
  rcll %edx
  rcll %esi
  rcll %edi
  cmpl \args+12(%esp), %edi
  jb 3f
  ja 2f
  cmpl \args+8(%esp), %esi
  jb 3f
2:
  subl \args+8(%esp), %esi
  sbbl \args+12(%esp), %edi
  incl %eax
3:
  loop 1b
.endm

// Replaces the signed 64-bit value at \at(%esp) by its magnitude, as an
// unsigned value (INT64_MIN gives 2^63).
.macro MAGNITUDE at
  cmpl $0, \at+4(%esp)
  jns 1f
  negl \at(%esp)
  adcl $0, \at+4(%esp)
  negl \at+4(%esp)
1:
.endm

// Negates EDX:EAX when the top bit of EBX is set.
.macro NEGATE_IF_EBX_NEGATIVE
  testl %ebx, %ebx
  jns 1f
  negl %eax
  adcl $0, %edx
  negl %edx
1:
.endm

  .text

// uint64_t __aulldiv(uint64_t Dividend, uint64_t Divisor): the quotient.
HELPER(__aulldiv)
  pushl %esi
  pushl %edi
  DIVIDE_UNSIGNED 12
  popl %edi
  popl %esi
  ret $16
END_HELPER(__aulldiv)

// uint64_t __aullrem(uint64_t Dividend, uint64_t Divisor): the remainder.
HELPER(__aullrem)
  pushl %esi
  pushl %edi
  DIVIDE_UNSIGNED 12
  movl %esi, %eax
  movl %edi, %edx
  popl %edi
  popl %esi
  ret $16
END_HELPER(__aullrem)

// int64_t __alldiv(int64_t Dividend, int64_t Divisor): the quotient,
// truncated toward zero (negative when exactly one operand is). The
// magnitudes are divided in the argument slots, which the callee owns.
HELPER(__alldiv)
  pushl %esi
  pushl %edi
  pushl %ebx
  movl 20(%esp), %ebx
  xorl 28(%esp), %ebx
  MAGNITUDE 16
  MAGNITUDE 24
  DIVIDE_UNSIGNED 16
  NEGATE_IF_EBX_NEGATIVE
  popl %ebx
  popl %edi
  popl %esi
  ret $16
END_HELPER(__alldiv)

// int64_t __allrem(int64_t Dividend, int64_t Divisor): the remainder, with
// the dividend's sign.
HELPER(__allrem)
  pushl %esi
  pushl %edi
  pushl %ebx
  movl 20(%esp), %ebx
  MAGNITUDE 16
  MAGNITUDE 24
  DIVIDE_UNSIGNED 16
  movl %esi, %eax
  movl %edi, %edx
  NEGATE_IF_EBX_NEGATIVE
  popl %ebx
  popl %edi
  popl %esi
  ret $16
END_HELPER(__allrem)

#if defined(__ELF__)
// The helpers need no executable stack.
  .section .note.GNU-stack, "", @progbits
#endif
