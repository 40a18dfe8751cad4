// The serial link: a UART driver for COM1-COM4 with an interrupt-driven receive
// ring, CTS and XON/XOFF flow control and carrier detect.
#pragma once
#include <cstdint>
#include "door/console/console.h"
#include "platform/services/pcports.h"
#include "platform/words/interrupt.h"
#include "platform/words/pstring.h"

constexpr int COM_RING_SIZE = 1024;

struct PortState {
    bool open;                      // a port is open and its interrupt installed
    uint16_t base;                  // I/O address of the UART's first register
    uint16_t vector;                // interrupt vector of the port's IRQ (0Bh or 0Ch)
    InterruptHandler saved_vector;  // the vector's owner before com_open
    uint8_t ring[COM_RING_SIZE];    // bytes from the caller, in order of arrival
    uint16_t read_index;            // next slot to take; main thread only
    uint16_t write_index;           // next slot to fill; receive handler only
    bool cts_handshake;             // wait for CTS before each byte sent
    bool xon_xoff;                  // XON/XOFF from the caller is flow control
    bool tx_paused;                 // an XOFF arrived; sending is held
    bool last_words;                // a limit's message is going out (com_last_words)
    bool gave_up;                   // a caller who took nothing of it: no byte waits any more
    bool stalled;                   // a byte ran out of its budget and none has gone out since
    LimitWatch stall_watch;         // the idle and time limits of that stall, from its start
};

extern PortState com;

void com_open(int16_t port);
void com_close();
uint16_t com_divisor(int32_t rate);
void com_set_rate(int32_t rate);
void com_note_rate(int16_t port, int32_t rate, const char* source);
void com_set_line(int16_t data_bits, int16_t parity, int16_t stop_bits);
void com_set_params(int32_t rate, int16_t data_bits, int16_t parity, int16_t stop_bits);
void com_set_fifo(int16_t level);
bool com_char_ready();
uint8_t com_read_char();
bool com_carrier();
void com_send_char(uint8_t c);
void com_send_string(const ShortString& s);
void com_rx_handler();
// A limit ran out and its message goes out next. Each byte still waits as
// any byte does, within its budget, so a caller who takes bytes, however
// slowly, gets the message whole; an XOFF then holds a byte only within that
// budget too. Once a byte runs out of it the caller takes nothing: the line
// gives up on them, and from then on no byte waits, as in the exit handler.
void com_last_words();
// Whether the line gave up on a caller who took nothing of the last words.
bool com_gave_up();

// Closed port, starting values (program start, and tests).
void com_reset();
