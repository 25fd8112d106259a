// uint64_t SimCallCdecl(uint32_t function, const uint32_t* args, uint32_t count)
//
// Calls a host function on behalf of module code on the emulated processor:
// copies the arguments onto the host stack as the IA-32 cdecl convention
// lays them out and returns EDX:EAX. Written in assembly so that no C++
// call through a function pointer of a made-up type is involved. The CFI
// lets an exception of the host function unwind to the engine's catch.
        .text
        .globl  SimCallCdecl
        .type   SimCallCdecl, @function
SimCallCdecl:
        .cfi_startproc
        push    %ebp
        .cfi_def_cfa_offset 8
        .cfi_offset %ebp, -8
        mov     %esp, %ebp
        .cfi_def_cfa_register %ebp
        push    %esi
        .cfi_offset %esi, -12
        push    %edi
        .cfi_offset %edi, -16
        mov     16(%ebp), %ecx
        mov     12(%ebp), %esi
        lea     (,%ecx,4), %eax
        sub     %eax, %esp
        and     $-16, %esp              // 16-byte aligned at the call, as the host ABI wants
        mov     %esp, %edi
        cld
        rep movsl
        call    *8(%ebp)
        lea     -8(%ebp), %esp
        pop     %edi
        pop     %esi
        pop     %ebp
        .cfi_def_cfa %esp, 4
        ret
        .cfi_endproc
        .size   SimCallCdecl, .-SimCallCdecl
        .section .note.GNU-stack,"",@progbits
