// The port instructions of the emulated PC: IN and OUT on the I/O ports (the
// UARTs at 3F8h, 2F8h, 3E8h, 2E8h and the 8259 at 20h/21h), CLI and STI.
#pragma once
#include <cstdint>

// Read and write an I/O port. Each access is a point where a pending
// interrupt may be taken (after the access).
uint8_t pc_port_in(uint16_t port);
void pc_port_out(uint16_t port, uint8_t value);

// The speed in bit/s COM port com's (1..4) wire runs at as the chip is set
// now: what a program is told when it asks the host what its rate became.
uint32_t pc_com_wire_baud(int com);

// CLI and STI. Enabling interrupts is a point where a pending one is taken.
void pc_disable_interrupts();
void pc_enable_interrupts();
bool pc_interrupts_enabled();
