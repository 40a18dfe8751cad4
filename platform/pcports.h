// Machine services of the emulated PC: I/O ports (the UARTs at 3F8h, 2F8h,
// 3E8h, 2E8h and the 8259 at 20h/21h), the interrupt flag, the interrupt
// vector table (DOS services 25h and 35h).
#pragma once
#include <cstdint>

// An interrupt handler: called by the PC with interrupts disabled.
using InterruptHandler = void (*)();

// Read and write an I/O port. Each access is a point where a pending
// interrupt may be taken (after the access).
uint8_t pc_port_in(uint16_t port);
void pc_port_out(uint16_t port, uint8_t value);

// CLI and STI. Enabling interrupts is a point where a pending one is taken.
void pc_disable_interrupts();
void pc_enable_interrupts();
bool pc_interrupts_enabled();

// DOS services 35h and 25h.
InterruptHandler dos_get_int_vec(uint8_t vector);
void dos_set_int_vec(uint8_t vector, InterruptHandler handler);

// The value a vector held when the program started, before the run time or the
// door installed anything of its own.
InterruptHandler dos_startup_int_vec(uint8_t vector);
