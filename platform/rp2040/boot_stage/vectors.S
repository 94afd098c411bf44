/* The boot stage's vector table: the boot block loads the stack pointer from the first word and
   enters through the second. No interrupt is taken before the image's own table is in VTOR. */

    .syntax unified
    .cpu cortex-m0plus
    .thumb

    .section .vectors, "a"
    .align 2
    .word __stack_top
    .word orvane_boot_stage_start
