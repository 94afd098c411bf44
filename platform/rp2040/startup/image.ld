/* Memory layout of a firmware image: its part of the board's execute-in-place flash (a slot's
   image area, where the build links it: orvane_image_origin and orvane_image_length handed to
   the link), 256 KiB of striped SRAM less the boot stage's record at its top, and the two 4 KiB
   scratch banks, which hold the stack. */
MEMORY
{
  FLASH (rx)      : ORIGIN = orvane_image_origin, LENGTH = orvane_image_length
  RAM (rwx)       : ORIGIN = 0x20000000, LENGTH = 256K - 32
  WARM_RECORD (rw): ORIGIN = 0x20000000 + 256K - 32, LENGTH = 32
  SCRATCH (rwx)   : ORIGIN = 0x20040000, LENGTH = 8K
}

ENTRY(orvane_reset)

__stack_top = ORIGIN(SCRATCH) + LENGTH(SCRATCH);
/* What the boot stage leaves for a warm restart (platform/update/warm_start.h): nothing of the
   image is placed there, and its start-up clears only .bss; the image clears it only before it
   hands the chip to the boot ROM's USB boot. */
orvane_warm_record = ORIGIN(WARM_RECORD);

SECTIONS
{
  /* The boot stage finds the image's stack pointer and reset vector at the start of its area. */
  .vectors : {
    KEEP(*(.vectors))
  } > FLASH
  ASSERT(ADDR(.vectors) == ORIGIN(FLASH), "the vector table must open the image")
  /* VTOR holds bits 31..8 only. */
  ASSERT(ADDR(.vectors) % 256 == 0, "the vector table must be 256-byte aligned")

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
