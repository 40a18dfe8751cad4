// The 16550 UARTs behind the COM ports (placeholder so the PC links).
#include "platform/uart.h"

// No UART yet.
Uart* uart_at(uint16_t) { return nullptr; }

// Reads as an idle bus.
uint8_t uart_read(Uart&, uint16_t) { return 0xFF; }

// Ignored.
void uart_write(Uart&, uint16_t, uint8_t) {}

// Nothing to move.
void uart_pump(Uart&, uint64_t) {}

// Never raised.
bool uart_irq(const Uart&) { return false; }
