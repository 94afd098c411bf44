/* Vector table and reset entry, at the start of the image wherever its slot is. The boot stage
   points VTOR here and enters through the reset vector with the stack pointer loaded from the
   first word. */

    .syntax unified
    .cpu cortex-m0plus
    .thumb

    .section .vectors, "a"
    .align 2
    .global orvane_vector_table
orvane_vector_table:
    .word __stack_top
    .word orvane_reset
    .word isr_nmi
    .word isr_hardfault
    .word isr_unexpected        /* 4..10 reserved on the M0+ */
    .word isr_unexpected
    .word isr_unexpected
    .word isr_unexpected
    .word isr_unexpected
    .word isr_unexpected
    .word isr_unexpected
    .word isr_svcall
    .word isr_unexpected        /* 12, 13 reserved */
    .word isr_unexpected
    .word isr_pendsv
    .word isr_systick
    /* External interrupts 0..31, named after the chip's lines. */
    .word isr_timer_0
    .word isr_timer_1
    .word isr_timer_2
    .word isr_timer_3
    .word isr_pwm_wrap
    .word isr_usbctrl
    .word isr_xip
    .word isr_pio0_0
    .word isr_pio0_1
    .word isr_pio1_0
    .word isr_pio1_1
    .word isr_dma_0
    .word isr_dma_1
    .word isr_io_bank0
    .word isr_io_qspi
    .word isr_sio_proc0
    .word isr_sio_proc1
    .word isr_clocks
    .word isr_spi0
    .word isr_spi1
    .word isr_uart0
    .word isr_uart1
    .word isr_adc_fifo
    .word isr_i2c0
    .word isr_i2c1
    .word isr_rtc
    .word isr_unexpected        /* 26..31 not connected */
    .word isr_unexpected
    .word isr_unexpected
    .word isr_unexpected
    .word isr_unexpected
    .word isr_unexpected

/* Every handler nobody supplies ends in the unexpected-interrupt halt. */
    .macro default_handler name
    .weak \name
    .thumb_set \name, isr_unexpected
    .endm

    default_handler isr_nmi
    default_handler isr_hardfault
    default_handler isr_svcall
    default_handler isr_pendsv
    default_handler isr_systick
    default_handler isr_timer_0
    default_handler isr_timer_1
    default_handler isr_timer_2
    default_handler isr_timer_3
    default_handler isr_pwm_wrap
    default_handler isr_usbctrl
    default_handler isr_xip
    default_handler isr_pio0_0
    default_handler isr_pio0_1
    default_handler isr_pio1_0
    default_handler isr_pio1_1
    default_handler isr_dma_0
    default_handler isr_dma_1
    default_handler isr_io_bank0
    default_handler isr_io_qspi
    default_handler isr_sio_proc0
    default_handler isr_sio_proc1
    default_handler isr_clocks
    default_handler isr_spi0
    default_handler isr_spi1
    default_handler isr_uart0
    default_handler isr_uart1
    default_handler isr_adc_fifo
    default_handler isr_i2c0
    default_handler isr_i2c1
    default_handler isr_rtc

    .section .text.orvane_reset, "ax"
    .align 2
    .global orvane_reset
    .type orvane_reset, %function
    .thumb_func
orvane_reset:
    bl orvane_runtime_init
    bl main
    /* main never returns; if it did, stop rather than run off into flash. */
    ldr r0, =main_returned
    bl orvane_panic
    .size orvane_reset, . - orvane_reset

    .section .text.isr_unexpected, "ax"
    .align 2
    .global isr_unexpected
    .type isr_unexpected, %function
    .thumb_func
isr_unexpected:
    ldr r0, =unexpected_exception
    bl orvane_panic
    .size isr_unexpected, . - isr_unexpected

    .section .rodata.startup_messages, "a"
main_returned:
    .asciz "main returned"
unexpected_exception:
    .asciz "unexpected interrupt or fault"
