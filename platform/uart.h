// A 16550-compatible UART behind each COM port, wired to a host line.
#pragma once
#include <cstdint>
#include "platform/backend.h"

struct Uart;

// Register offsets from the base address.
constexpr uint16_t UART_RBR = 0;  // read: receive buffer; DLAB: divisor low byte
constexpr uint16_t UART_THR = 0;  // write: transmit holding register
constexpr uint16_t UART_IER = 1;  // interrupt enable; DLAB: divisor high byte
constexpr uint16_t UART_IIR = 2;  // read: interrupt identification
constexpr uint16_t UART_FCR = 2;  // write: FIFO control
constexpr uint16_t UART_LCR = 3;  // line control
constexpr uint16_t UART_MCR = 4;  // modem control
constexpr uint16_t UART_LSR = 5;  // line status
constexpr uint16_t UART_MSR = 6;  // modem status
constexpr uint16_t UART_SCR = 7;  // scratch

// Register bits.
constexpr uint8_t IER_RDI = 0x01;   // received data (and FIFO time-out)
constexpr uint8_t IER_THRI = 0x02;  // transmit holding register empty
constexpr uint8_t IER_RLSI = 0x04;  // receiver line status
constexpr uint8_t IER_MSI = 0x08;   // modem status
constexpr uint8_t IIR_NO_INT = 0x01;  // no interrupt pending
constexpr uint8_t IIR_MSI = 0x00;     // modem status changed
constexpr uint8_t IIR_THRI = 0x02;    // transmitter empty
constexpr uint8_t IIR_RDI = 0x04;     // received data at or above the trigger
constexpr uint8_t IIR_RLSI = 0x06;    // line status (overrun)
constexpr uint8_t IIR_TIMEOUT = 0x0C; // character time-out
constexpr uint8_t IIR_FIFO = 0xC0;    // the FIFO is on
constexpr uint8_t FCR_ENABLE = 0x01;     // FIFO on
constexpr uint8_t FCR_CLEAR_RX = 0x02;   // empty the receive FIFO
constexpr uint8_t FCR_CLEAR_TX = 0x04;   // empty the transmitter
constexpr uint8_t FCR_TRIGGER = 0xC0;    // trigger level: 00 1, 40 4, 80 8, C0 14 bytes
constexpr uint8_t LCR_DLAB = 0x80;  // divisor latch access
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT1 = 0x04;
constexpr uint8_t MCR_OUT2 = 0x08;  // gates the interrupt output onto the bus
constexpr uint8_t MCR_LOOP = 0x10;  // kept, no loop-back is made
constexpr uint8_t LSR_DR = 0x01;    // data ready
constexpr uint8_t LSR_OE = 0x02;    // overrun
constexpr uint8_t LSR_THRE = 0x20;  // transmit holding register empty
constexpr uint8_t LSR_TEMT = 0x40;  // transmitter empty
constexpr uint8_t MSR_DCTS = 0x01;  // deltas: changed since the last read
constexpr uint8_t MSR_DDSR = 0x02;
constexpr uint8_t MSR_TERI = 0x04;
constexpr uint8_t MSR_DDCD = 0x08;
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint8_t MSR_RI = 0x40;
constexpr uint8_t MSR_DCD = 0x80;

constexpr int UART_FIFO_SIZE = 16;

// The UART at an I/O base address (3F8h, 2F8h, 3E8h, 2E8h), or nullptr.
Uart* uart_at(uint16_t base);
// The UART of COM1..COM4 by index 0..3 (bases 3F8h, 2F8h, 3E8h, 2E8h), or nullptr.
Uart* uart_of_com(int index);
uint8_t uart_read(Uart& u, uint16_t offset);
void uart_write(Uart& u, uint16_t offset, uint8_t value);
// Move host bytes into the receive FIFO while it has room, update line and modem
// status and the character time-out, at emulated time now_us.
void uart_pump(Uart& u, uint64_t now_us);
// Whether the program has touched a register since power-on.
bool uart_in_use(const Uart& u);
// The interrupt output: a pending enabled cause AND OUT2.
bool uart_irq(const Uart& u);
// Emulated time of the next event that comes by time alone (character time-out,
// transmitter empty again); UINT64_MAX when none is due.
uint64_t uart_next_event_us(const Uart& u);

// Power-on state of every register; the bound line stays bound.
void uart_reset(Uart& u);
// What stands behind the UART's wires (nullptr: nothing, DCD and CTS read off).
void uart_bind(Uart& u, HostLine* line);
HostLine* uart_line(const Uart& u);
