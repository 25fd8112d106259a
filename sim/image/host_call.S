// uint64_t SimCallCdecl(uint32_t function, const uint32_t* args, uint32_t count)
//
// Calls a host function on behalf of module code on the emulated processor:
// copies the arguments onto the host stack as the IA-32 cdecl convention
// lays them out and returns EDX:EAX. Written in assembly so that no C++
// call through a function pointer of a made-up type is involved.
        .text
        .globl  SimCallCdecl
        .type   SimCallCdecl, @function
SimCallCdecl:
        push    %ebp
        mov     %esp, %ebp
        push    %esi
        push    %edi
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
        ret
        .size   SimCallCdecl, .-SimCallCdecl
        .section .note.GNU-stack,"",@progbits
