/* The resident boot stage: the first 64 KiB of flash, the sealed boot block first (the boot ROM
   reads exactly 256 bytes at flash offset 0), then the boot stage's vector table, which the boot
   block enters through. It runs from flash below slot A and from the SRAM the image later takes
   over, less the record it leaves there for a warm restart (the image's link keeps clear of it
   too). */
MEMORY
{
  FLASH (rx)      : ORIGIN = 0x10000000, LENGTH = 0x10000
  RAM (rwx)       : ORIGIN = 0x20000000, LENGTH = 256K - 32
  WARM_RECORD (rw): ORIGIN = 0x20000000 + 256K - 32, LENGTH = 32
  SCRATCH (rwx)   : ORIGIN = 0x20040000, LENGTH = 8K
}

ENTRY(orvane_boot_stage_reset)

__stack_top = ORIGIN(SCRATCH) + LENGTH(SCRATCH);
orvane_warm_record = ORIGIN(WARM_RECORD);

SECTIONS
{
  .boot2 : {
    KEEP(*(.boot2))
  } > FLASH
  ASSERT(SIZEOF(.boot2) == 256, "the sealed boot block must be exactly 256 bytes")

  .vectors : {
    KEEP(*(.vectors))
  } > FLASH
  ASSERT(ADDR(.vectors) == 0x10000100, "the boot stage's vector table must follow the boot block")

  .text : {
    *(.text*)
    *(.rodata*)
    . = ALIGN(4);
  } > FLASH

  .data : {
    . = ALIGN(4);
    __data_start = .;
    /* Code that runs while flash is not readable (writing the trial page). */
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

  /DISCARD/ : {
    *(.ARM.exidx*)
    *(.ARM.extab*)
    *(.init_array*)
    *(.preinit_array*)
  }
}
