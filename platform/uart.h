// A 16550-compatible UART behind each COM port, wired to a host line.
#pragma once
#include <atomic>
#include <cstdint>
#include "platform/backend.h"
#include "platform/pcio.h"

struct Uart;

// The registers and their bits are those of platform/pcio.h.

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
// transmitter empty again with its interrupt on); UINT64_MAX when none is due.
uint64_t uart_next_event_us(const Uart& u);

// The same three over COM1..COM4 at once, skipping the UARTs the program never
// touched (one call per service point instead of one per UART and question).
// Pump each UART in use at emulated time now_us.
void uart_pump_in_use(uint64_t now_us);
// The same with a short way out when no UART in use can have anything to do
// (each pumped and unchanged since, no news from its line, no timed event
// due); returns uart_irq_outputs. The service points call this.
uint8_t uart_service(uint64_t now_us);
// What a service point looks at to see that the UARTs have nothing to do,
// kept by platform/uart.cpp: every UART in use pumped, and nothing a pump acts
// on changed since (settled); the earliest time one has work by time alone;
// the news counts of their lines as they were then.
struct UartCalm {
    bool settled = false;
    uint64_t due_us = 0;
    uint64_t now_us = 0;  // emulated time of the last service point
    int lines = 0;
    const std::atomic<uint32_t>* news[4] = {};
    uint32_t seen[4] = {};
};
extern UartCalm uart_calm;

// Whether the news counts of the lines behind the UARTs in use stand where
// they stood at the last pump.
inline bool uart_lines_quiet() {
    for (int i = 0; i < uart_calm.lines; i++)
        if (uart_calm.news[i]->load(std::memory_order_acquire) != uart_calm.seen[i]) return false;
    return true;
}

// Whether a service point at emulated time now_us has nothing to do on the
// UARTs (the short way of uart_service); true also notes that time.
inline bool uart_quiet(uint64_t now_us) {
    if (!uart_calm.settled || now_us >= uart_calm.due_us || !uart_lines_quiet()) return false;
    uart_calm.now_us = now_us;
    return true;
}
// The next uart_pump_in_use pumps u even at the same time (its line's host
// side may have changed without news, as when the PC itself flushed it).
void uart_look_again(Uart& u);
// Bit i set when COM i+1's UART is in use and its interrupt output is high.
uint8_t uart_irq_outputs();
// The earliest uart_next_event_us of the UARTs in use; UINT64_MAX when none.
uint64_t uart_next_event_in_use_us();

// Power-on state of every register; the bound line stays bound.
void uart_reset(Uart& u);
// What stands behind the UART's wires (nullptr: nothing, DCD and CTS read off).
void uart_bind(Uart& u, HostLine* line);
HostLine* uart_line(const Uart& u);
