// A 16550-compatible UART behind each COM port, wired to a host line.
#pragma once
#include <cstdint>
#include "platform/backend.h"

struct Uart;

// The UART at an I/O base address (3F8h, 2F8h, 3E8h, 2E8h), or nullptr.
Uart* uart_at(uint16_t base);
uint8_t uart_read(Uart& u, uint16_t offset);
void uart_write(Uart& u, uint16_t offset, uint8_t value);
// Move host bytes into the receive FIFO while it has room, update line and modem
// status and the character time-out, at emulated time now_us.
void uart_pump(Uart& u, uint64_t now_us);
// The interrupt output: a pending enabled cause AND OUT2.
bool uart_irq(const Uart& u);
