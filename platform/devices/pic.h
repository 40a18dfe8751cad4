// The 8259 interrupt controller of the emulated PC: mask, request and
// in-service registers, and the edges of the IRQ inputs that the UARTs'
// interrupt outputs drive (COM1 and COM3 on IRQ 4, COM2 and COM4 on IRQ 3).
#pragma once
#include <cstdint>

// Sample the UARTs' interrupt outputs (bit i: COM i+1's output high) and latch
// the rising edges of the IRQ inputs they drive into the request register.
void pic_latch_outputs(uint8_t outputs);
// Whether the outputs are those last latched (no new edge can come of them).
bool pic_outputs_latched(uint8_t outputs);
// A request the mask lets through is pending.
bool pic_request_unmasked();
// The IRQ the 8259 would hand to the CPU now, or -1: the highest-priority
// unmasked request with nothing of equal or higher priority in service.
int pic_next_irq();
// The CPU takes IRQ irq: its request becomes in service.
void pic_take(int irq);
// End of interrupt for the highest-priority level in service.
void pic_eoi();
// Port 20h and 21h, read and written.
uint8_t pic_read(uint16_t port);
void pic_write(uint16_t port, uint8_t value);
// Power-on: the mask as a BIOS leaves it, nothing requested or in service.
void pic_reset();
