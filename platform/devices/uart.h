// A 16550-compatible UART behind each COM port, wired to a host line.
#pragma once
#include <atomic>
#include <cstdint>
#include "platform/base/base.h"
#include "platform/words/backend.h"
#include "platform/words/pcio.h"

// One 16550's registers and its wires' state; only platform/devices/uart.cpp and
// the plain register looks below touch the fields.
struct Uart {
    uint16_t base;                            // I/O address of register 0
    bool in_use;                              // a register was touched since power-on: the wires are served
    HostLine* line;                           // what stands behind the wires; nullptr: nothing
    uint8_t rx[UART_FIFO_SIZE];               // receive FIFO, a ring of rx_count bytes from rx_head
    uint8_t rx_head;                          // oldest byte in rx
    uint8_t rx_count;                         // bytes waiting in rx
    uint8_t rx_last;                          // the last byte taken, read again from an empty buffer
    uint64_t rx_activity_us;                  // last byte in or out of the FIFO, for the time-out
    uint8_t rx_shift;                         // the byte on its way in (the receiver's shift register)
    bool rx_shift_full;                       // rx_shift holds a byte taken from the line
    uint64_t rx_shift_due_us;                 // when that byte is in, one character time after the one before
    uint64_t rx_wire_us;                      // when the last byte came in off the wire
    bool rx_wire_quiet;                       // the line had nothing more the last time it was asked
    bool timeout_pending;                     // character time-out cause
    uint8_t thr;                              // the byte in the transmit holding register
    bool thr_full;                            // thr not yet taken by the line
    bool thre_hold;                           // THRE still reads 0 after a write (until seen or a char time)
    uint64_t thr_write_us;                    // when thr was written
    bool thre;                                // line status: transmit holding register empty
    bool thri_pending;                        // transmitter-empty cause
    uint8_t ier;                              // interrupt enable, low four bits
    uint8_t fcr;                              // FIFO enable and trigger bits as last written
    uint8_t lcr;                              // line control
    uint8_t mcr;                              // modem control, low five bits
    uint8_t scr;                              // scratch
    uint8_t lsr_errors;                       // overrun, cleared by reading line status
    uint8_t msr;                              // modem status: inputs (top four) and deltas (low four)
    uint16_t divisor;                         // divisor latch; 0: never programmed
    bool pumped;                              // pumped, and nothing the pump looks at changed since
    uint64_t pump_due_us;                     // while pumped: when the pump has work by time alone
    mutable uint64_t char_us;                 // character time as last worked out; 0: work it out again
    const std::atomic<uint32_t>* wake_count;  // the line's wake count; nullptr: it cannot tell
    uint32_t pump_wakes;                      // that count at the last pump
    uint32_t modem_wakes;                     // that count when the modem inputs were last sampled
    bool format_sent;                         // set_format was called at least once
    uint32_t sent_baud;                       // the speed last handed to the line
    int sent_bits;                            // the data bits last handed to the line
    char sent_parity;                         // the parity last handed to the line
    int sent_stop;                            // the stop bits last handed to the line
    bool control_sent;                        // set_control was called at least once
    bool sent_dtr;                            // DTR as last handed to the line
    bool sent_rts;                            // RTS as last handed to the line
};

// The registers and their bits are those of platform/words/pcio.h.

// What a service point looks at to see that the UARTs have nothing to do,
// kept by platform/devices/uart.cpp: every UART in use pumped, and nothing a pump acts
// on changed since (settled); the earliest time one has work by time alone.
// The wake counts of their lines as they were then are watched by the calm
// (pc_base.wake_counts).
struct UartCalm {
    bool settled = false;
    uint64_t due_us = 0;
};
extern UartCalm uart_calm;

// The line status register as it reads with the holding register empty or not.
inline uint8_t uart_lsr(const Uart& u, bool thr_empty) {
    return static_cast<uint8_t>(u.lsr_errors | (u.rx_count > 0 ? LSR_DR : 0) | (thr_empty ? LSR_THRE | LSR_TEMT : 0));
}

// The UART at an I/O base address (3F8h, 2F8h, 3E8h, 2E8h), or nullptr.
Uart* uart_at(uint16_t base);
// The UART of COM1..COM4 by index 0..3 (bases 3F8h, 2F8h, 3E8h, 2E8h), or nullptr.
Uart* uart_of_com(int index);
uint8_t uart_read(Uart& u, uint16_t offset);
void uart_write(Uart& u, uint16_t offset, uint8_t value);
// A register read that is only a look at the registers: no side effect, no
// call out (the common polls of the line and modem status among them). False,
// with nothing changed, for any other read. Inline at every port access;
// uart_read and uart_write take these plain ways first too.
[[gnu::always_inline]] inline bool uart_read_plain(Uart& u, uint16_t offset, uint8_t& value) {
    if (!u.in_use) return false;
    switch (offset & 7) {
    case UART_IER:
        value = (u.lcr & LCR_DLAB) ? static_cast<uint8_t>(u.divisor >> 8) : u.ier;
        return true;
    case UART_LCR:
        value = u.lcr;
        return true;
    case UART_MCR:
        value = u.mcr;
        return true;
    case UART_SCR:
        value = u.scr;
        return true;
    case UART_LSR:
        if (u.lsr_errors) return false;
        if (u.thre_hold) {
            // The first look after a byte for the line: with the interrupts it
            // could raise off and the character time known, the register is
            // seen empty from now on, and no cause or timed event changes.
            if ((u.ier & (IER_RLSI | IER_THRI)) || u.thr_full || !u.char_us) return false;
            const bool empty = u.thre || pc_base.now_us >= u.thr_write_us + u.char_us;
            u.thre_hold = false;
            u.thre = true;
            u.thri_pending = true;
            value = uart_lsr(u, empty);
            return true;
        }
        value = uart_lsr(u, u.thre);
        return true;
    case UART_MSR:
        // The inputs as last sampled, when no wake could have changed them
        // and no change waits to be reported.
        if (!u.wake_count || (u.mcr & MCR_LOOP) || (u.msr & 0x0F) ||
            u.wake_count->load(std::memory_order_acquire) != u.modem_wakes)
            return false;
        value = u.msr;
        return true;
    }
    return false;
}

// A register write that changes nothing the chip does: a modem control value
// written again, or the scratch register. False, with nothing changed, for
// any other write.
[[gnu::always_inline]] inline bool uart_write_plain(Uart& u, uint16_t offset, uint8_t value) {
    if (!u.in_use) return false;
    if ((offset & 7) == UART_SCR) {
        u.scr = value;
        return true;
    }
    return (offset & 7) == UART_MCR && (value & 0x1F) == u.mcr;
}

// Move host bytes into the receive FIFO while it has room, update line and modem
// status and the character time-out, at emulated time now_us.
void uart_pump(Uart& u, uint64_t now_us);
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
// (each pumped and unchanged since, no wake from its line, no timed event
// due); returns uart_irq_outputs. The service points call this.
uint8_t uart_service(uint64_t now_us);

// Whether a service point at emulated time now_us has nothing to do on the
// UARTs (the short way of uart_service); true also notes that time.
inline bool uart_quiet(uint64_t now_us) {
    if (!uart_calm.settled || now_us >= uart_calm.due_us || !pc_lines_quiet()) return false;
    pc_base.now_us = now_us;
    return true;
}
// The next uart_pump_in_use pumps u even at the same time (its line's host
// side may have changed without a wake, as when the PC itself flushed it).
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
// The speed in bit/s its wire runs at: the line's own when it has one, else
// the divisor latch's; a latch of 0 keeps the last speed, or 115200.
uint32_t uart_wire_baud(const Uart& u);
