/* Memory layout of a firmware image: the board's execute-in-place flash (its size handed to
   the link as orvane_flash_kib), 256 KiB of striped SRAM, and the two 4 KiB scratch banks,
   which hold the stack. */
MEMORY
{
  FLASH (rx)      : ORIGIN = 0x10000000, LENGTH = orvane_flash_kib * 1K
  RAM (rwx)       : ORIGIN = 0x20000000, LENGTH = 256K
  SCRATCH (rwx)   : ORIGIN = 0x20040000, LENGTH = 8K
}

ENTRY(orvane_reset)

__stack_top = ORIGIN(SCRATCH) + LENGTH(SCRATCH);

SECTIONS
{
  /* The boot ROM reads exactly 256 bytes at flash offset 0. */
  .boot2 : {
    KEEP(*(.boot2))
  } > FLASH
  ASSERT(SIZEOF(.boot2) == 256, "the sealed boot block must be exactly 256 bytes")

  .vectors : {
    KEEP(*(.vectors))
  } > FLASH
  ASSERT(ADDR(.vectors) == 0x10000100, "the vector table must follow the boot block")

  .text : {
    KEEP(*(.rodata.orvane_version))
    *(.text*)
    *(.rodata*)
    . = ALIGN(4);
  } > FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx : {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  .preinit_array : {
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
  } > FLASH

  .init_array : {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > FLASH

  .data : {
    . = ALIGN(4);
    __data_start = .;
    /* Code that must run while flash is not readable (leaving XIP): copied to SRAM with the
       data. */
    *(.ram_code*)
    *(.data*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  /* Room for the heap is deliberately none: nothing in the firmware allocates. */
  end = __bss_end;
}
