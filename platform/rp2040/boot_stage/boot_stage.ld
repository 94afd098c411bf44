/* The boot stage: the first 64 KiB of flash, the sealed boot block first (the boot ROM reads
   exactly 256 bytes at flash offset 0), then the boot stage's vector table, which the boot
   block enters through. It runs in place, its stack at the top of the scratch banks. */
MEMORY
{
  FLASH (rx)      : ORIGIN = 0x10000000, LENGTH = orvane_boot_stage_size
  RAM (rwx)       : ORIGIN = 0x20000000, LENGTH = 256K
  SCRATCH (rwx)   : ORIGIN = 0x20040000, LENGTH = 8K
}

ENTRY(orvane_boot_stage_start)

__stack_top = ORIGIN(SCRATCH) + LENGTH(SCRATCH);

SECTIONS
{
  .boot2 : {
    KEEP(*(.boot2))
  } > FLASH
  ASSERT(SIZEOF(.boot2) == 256, "the sealed boot block must be exactly 256 bytes")

  .vectors : {
    KEEP(*(.vectors))
  } > FLASH
  ASSERT(ADDR(.vectors) == 0x10000100, "the boot block enters the boot stage at flash offset 0x100")

  .text : {
    *(.text*)
    *(.rodata*)
    . = ALIGN(4);
  } > FLASH

  /* Nothing here copies data or clears memory before the image's own start-up does. */
  .data : { *(.data*) } > RAM AT > FLASH
  ASSERT(SIZEOF(.data) == 0, "the boot stage has no initialised data")
  .bss (NOLOAD) : { *(.bss*) *(COMMON) } > RAM
  ASSERT(SIZEOF(.bss) == 0, "the boot stage has no zeroed data")

  /DISCARD/ : {
    *(.ARM.exidx*)
    *(.ARM.extab*)
  }
}
