// Reset vector and the switch to flat 32-bit protected mode.
//
// The processor starts in real mode at 0xFFFFFFF0 with CS base 0xFFFF0000,
// so everything the 16-bit code touches lies in the ROM's last 64 KiB and
// is addressed relative to that base. The 32-bit code then runs in place
// from the ROM, copies the harness's data into RAM, clears its zeroed data,
// takes a stack in RAM and calls HarnessMain.

#define CODE_SELECTOR 0x08
#define DATA_SELECTOR 0x10
#define SEGMENT_BASE 0xFFFF0000
#define CR0_PROTECTION_ENABLE 0x1

        .section .text16, "ax"
        .code16
real_mode_start:
        cli
        cld
        // LGDT with a 32-bit operand takes the 32-bit base from the ROM.
        lgdtl %cs:(gdt_register - SEGMENT_BASE)
        movl %cr0, %eax
        orl $CR0_PROTECTION_ENABLE, %eax
        movl %eax, %cr0
        // A far jump with a 32-bit offset reloads CS from the flat code
        // descriptor and leaves real mode for good.
        ljmpl $CODE_SELECTOR, $protected_mode_start

        .balign 8
// Null, flat 4 GiB code (execute/read), flat 4 GiB data (read/write); the
// accessed bits are preset so the processor never writes to the ROM.
gdt:
        .quad 0
        .quad 0x00CF9B000000FFFF
        .quad 0x00CF93000000FFFF
gdt_end:
gdt_register:
        .word gdt_end - gdt - 1
        .long gdt

        .section .text.entry32, "ax"
        .code32
protected_mode_start:
        movw $DATA_SELECTOR, %ax
        movw %ax, %ds
        movw %ax, %es
        movw %ax, %ss
        movw %ax, %fs
        movw %ax, %gs
        movl $__stack_top, %esp
        // .data: from its load address in the ROM to its address in RAM.
        movl $__data_load, %esi
        movl $__data_start, %edi
        movl $__data_end, %ecx
        subl %edi, %ecx
        rep movsb
        // .bss: zero.
        movl $__bss_start, %edi
        movl $__bss_end, %ecx
        subl %edi, %ecx
        xorl %eax, %eax
        rep stosb
        call HarnessMain
1:      cli
        hlt
        jmp 1b

// Interrupt and exception entry stubs, one per vector; the IDT points each
// gate at its stub. Exceptions end the boot with a report; interrupts from
// the interrupt controllers are acknowledged and counted.
        .section .text.vectors, "ax"
        .globl harness_vector_stubs
        .balign 16
harness_vector_stubs:
        .set vector, 0
        .rept 256
        .balign 16
        pushl $vector
        jmp vector_common
        .set vector, vector + 1
        .endr

vector_common:
        cmpl $32, (%esp)
        jb exception
        cmpl $48, (%esp)
        jae spurious
        pushl %eax
        movb $0x20, %al
        // Vectors 40-47 come through the second controller, which needs
        // its own end-of-interrupt before the first one's.
        cmpl $40, 4(%esp)
        jb 2f
        outb %al, $0xA0
2:      outb %al, $0x20
        incl harness_interrupt_count
        popl %eax
spurious:
        addl $4, %esp
        iretl
exception:
        // The vector is on the stack as the argument; the handler reports
        // and ends the run, it does not return.
        call HarnessException
        cli
        hlt

        .section .reset, "ax"
        .code16
        .globl reset_vector
reset_vector:
        jmp real_mode_start
        .balign 16, 0xF4

        // No executable stack is asked for.
        .section .note.GNU-stack, "", @progbits
