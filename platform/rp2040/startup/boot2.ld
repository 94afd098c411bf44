/* The boot block on its own, linked where the boot ROM runs it. Its 252 code bytes are sealed
   with the ROM's CRC by a host tool before they join the image. */
MEMORY
{
  BOOT2 (rwx) : ORIGIN = 0x20041F00, LENGTH = 252
}

ENTRY(orvane_boot2)

SECTIONS
{
  .text : {
    KEEP(*(.boot2.entry))
    *(.text*)
    *(.rodata*)
  } > BOOT2

  /DISCARD/ : {
    *(.ARM.exidx*)
    *(.ARM.extab*)
    *(.data*)
    *(.bss*)
  }
}
