/* The harness occupies the ROM's last 64 KiB: code and constants run in
   place from there, the reset vector is its last 16 bytes. Writable data
   is copied to RAM at start-up. The flat binary made from this link spans
   exactly 0xFFFF0000-0xFFFFFFFF. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(reset_vector)

MEMORY
{
  ROM (rx) : ORIGIN = 0xFFFF0000, LENGTH = 0x10000
  RAM (rw) : ORIGIN = 0x00010000, LENGTH = 0x00030000
}

__stack_top = 0x00080000;

SECTIONS
{
  .text16 : { KEEP(*(.text16)) } > ROM
  .text : {
    KEEP(*(.text.entry32))
    KEEP(*(.text.vectors))
    *(.text .text.*)
  } > ROM
  .rodata : { *(.rodata .rodata.*) } > ROM
  .data : ALIGN(16) {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > ROM
  __data_load = LOADADDR(.data);
  .bss (NOLOAD) : ALIGN(16) {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM
  .reset 0xFFFFFFF0 : { KEEP(*(.reset)) } > ROM
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
