// The CPU's side of interrupts in the emulated PC: the interrupt flag, the
// interrupt vector table, and taking the interrupts the 8259 hands over (part
// of the service loop).
#pragma once
#include <cstdint>
#include "platform/words/interrupt.h"

// Inside the emulated PC (the door uses pcports.h and dos.h):

// The interrupt flag, as CLI and STI leave it.
bool cpu_interrupts_on();
void cpu_set_interrupts(bool on);
// The vector table, and what a vector held at power-on.
InterruptHandler cpu_vector(uint8_t vector);
void cpu_set_vector(uint8_t vector, InterruptHandler handler);
InterruptHandler cpu_startup_vector(uint8_t vector);
// Whether the CPU would take a pending unmasked request now (the flag on, no
// handler running, a request the 8259 lets through).
bool cpu_interrupt_due();
// Take the interrupts that are due, as many as come up (within a bound); the
// 8259 is given the UARTs' outputs again after each.
void cpu_take_interrupts();
// Power-on: interrupts on, no handler running, the start-up vectors.
void cpu_reset();
