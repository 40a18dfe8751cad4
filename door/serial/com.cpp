// The serial link: a UART driver for COM1-COM4 with an interrupt-driven receive
// ring, CTS and XON/XOFF flow control and carrier detect.
#include "door/serial/com.h"
#include "door/console/console.h"
#include "door/core/door.h"
#include "platform/base/run_end.h"
#include "platform/services/clock.h"
#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "platform/words/pcio.h"
#include "platform/words/pckeys.h"

namespace {

constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr int SEND_BUDGET = 18;  // tick changes one byte may wait through

// The port's bit in the 8259 mask register: its IRQ, from the vector.
uint8_t irq_mask_bit() { return static_cast<uint8_t>(1u << (com.vector - IRQ_VECTOR_BASE)); }

// Write the FIFO control value for a trigger level (no value resets the FIFOs).
void write_fifo_control(int16_t level) {
    uint8_t value = 0x00;
    if (level == 1) value = FCR_ENABLE | FCR_TRIGGER_1;
    if (level == 4) value = FCR_ENABLE | FCR_TRIGGER_4;
    if (level == 8) value = FCR_ENABLE | FCR_TRIGGER_8;
    if (level == 14) value = FCR_ENABLE | FCR_TRIGGER_14;
    pc_port_out(com.base + UART_FCR, value);
}

// The budget of the byte being sent: the tick count last noted and the
// tick changes it may still wait through.
uint16_t budget_noted;
int budget_left;

// A fresh budget for the next byte.
void budget_start() {
    budget_noted = bios_tick_count();
    budget_left = SEND_BUDGET;
}

// Whether the tick count moved on since it was noted; notes it.
bool tick_moved() {
    uint16_t now = bios_tick_count();
    if (now == budget_noted) return false;
    budget_noted = now;
    return true;
}

// Whether the door is ending: then no byte waits in the send path. So it is
// in the exit handler, and once the line gave up on a caller who took
// nothing of a limit's message.
bool ending() { return com.gave_up || dos_ending(); }

// The sysop's F9 ends the door in the send waits as it does in a key wait,
// wherever it stands among the keys typed ahead, so that a caller who holds
// the output (an XOFF with no XON, or no longer reading) cannot hold the node.
void sysop_quit_check() {
    if (!ending() && crt_extended_key_waiting(SCAN_F9)) {
        run_note_end(RunEnd::sysop_quit);
        door_halt(0);
    }
}

// Wait while an XOFF holds sending and the carrier is there. The wait has no
// time limit of its own, but the sysop's F9 ends the door in it, and so do
// the idle and the time limit: a caller who sends XOFF and never XON is sent
// away as one who stops reading is. During a limit's message the wait spends
// the byte's budget instead; false when that ran out.
bool pause_wait() {
    if (!com.xon_xoff || !com.tx_paused) return true;
    if (com.last_words) {
        while (com.tx_paused && (pc_port_in(com.base + UART_MSR) & MSR_DCD)) {
            sysop_quit_check();
            if (tick_moved() && --budget_left == 0) return false;
        }
        return true;
    }
    LimitWatch watch;
    limit_watch_start(watch);
    while (com.tx_paused && (pc_port_in(com.base + UART_MSR) & MSR_DCD)) {
        sysop_quit_check();
        limit_watch_poll(watch);
    }
    return true;
}

// While the caller takes nothing (a byte ran out of its budget and none has
// gone out since), the idle and the time limit act in the CTS and transmitter
// waits as they do in the wait for an XON, so a caller who no longer reads is
// sent away at the limit instead of holding the node a second per byte. A
// caller who takes bytes, however slowly, is not stalled: the limits wait for
// the next key wait, and what was written arrives whole. Not during a limit's
// message, which has its own rule (com_last_words).
void stall_poll() {
    if (com.stalled && !com.last_words) limit_watch_poll(com.stall_watch);
}

// Apply one received byte: XOFF and XON set and clear the pause and are not
// stored; any other byte ends a pause and goes into the ring. Returns true for
// XON and XOFF.
bool take_received(uint8_t c) {
    if (com.xon_xoff && c == XOFF) {
        com.tx_paused = true;
        return true;
    }
    if (com.xon_xoff && c == XON) {
        com.tx_paused = false;
        return true;
    }
    com.tx_paused = false;
    uint16_t next = static_cast<uint16_t>((com.write_index + 1) % COM_RING_SIZE);
    // Tested before the store by choice (unchecked, a full ring would read as
    // empty): the newest byte is dropped, so 1023 unread bytes fit and none is lost.
    if (next == com.read_index) return false;
    com.ring[com.write_index] = c;
    com.write_index = next;
    return false;
}

// A closed port with the starting values of the record.
PortState closed_port() {
    PortState p{};
    p.cts_handshake = true;
    p.xon_xoff = true;
    return p;
}

}  // namespace

PortState com = closed_port();

// Open COM port 1..4: install the receive handler, raise DTR, RTS and OUT2,
// enable the received-data interrupt, unmask the IRQ and turn the FIFO on.
void com_open(int16_t port) {
    if (com.open || port < 1 || port > 4) return;
    com.base = COM_PORTS[port - 1].base;
    com.vector = COM_PORTS[port - 1].vector;
    pc_disable_interrupts();
    com.saved_vector = dos_get_int_vec(static_cast<uint8_t>(com.vector));
    dos_set_int_vec(static_cast<uint8_t>(com.vector), com_rx_handler);
    com.read_index = 0;
    com.write_index = 0;
    uint8_t mcr = pc_port_in(com.base + UART_MCR);
    pc_port_out(com.base + UART_MCR, mcr | MCR_OUT2 | MCR_DTR | MCR_RTS);
    pc_port_out(com.base + UART_IER, IER_RDI);
    uint8_t mask = pc_port_in(PIC_DATA);
    pc_port_out(PIC_DATA, mask & static_cast<uint8_t>(~irq_mask_bit()));
    pc_enable_interrupts();
    write_fifo_control(14);
    com.cts_handshake = true;
    com.tx_paused = false;
    com.stalled = false;
    com.open = true;
}

// Close the open port: FIFO off, IRQ masked, interrupts off at the chip, the
// old vector back, RTS down. DTR stays raised: the line is handed back live.
void com_close() {
    if (!com.open) return;
    com.open = false;
    write_fifo_control(0);
    pc_disable_interrupts();
    uint8_t mask = pc_port_in(PIC_DATA);
    pc_port_out(PIC_DATA, mask | irq_mask_bit());
    pc_port_out(com.base + UART_IER, 0x00);
    uint8_t mcr = pc_port_in(com.base + UART_MCR);
    pc_port_out(com.base + UART_MCR, mcr & static_cast<uint8_t>(~MCR_OUT2));
    dos_set_int_vec(static_cast<uint8_t>(com.vector), com.saved_vector);
    pc_enable_interrupts();
    mcr = pc_port_in(com.base + UART_MCR);
    pc_port_out(com.base + UART_MCR, mcr & static_cast<uint8_t>(~MCR_RTS));
}

// The divisor latch value for a rate in bit/s (not 0): 115200 over it, cut to 16 bits.
uint16_t com_divisor(int32_t rate) { return static_cast<uint16_t>(static_cast<int32_t>(UART_CLOCK_BAUD) / rate); }

// Program the divisor latch for a rate in bit/s; 0 leaves it. No port open: nothing.
void com_set_rate(int32_t rate) {
    if (rate == 0 || !com.open) return;
    uint16_t divisor = com_divisor(rate);
    pc_disable_interrupts();
    uint8_t lcr = pc_port_in(com.base + UART_LCR);
    pc_port_out(com.base + UART_LCR, lcr | LCR_DLAB);
    pc_port_out(com.base + UART_DLL, static_cast<uint8_t>(divisor & 0xFF));
    pc_port_out(com.base + UART_DLM, static_cast<uint8_t>(divisor >> 8));
    pc_port_out(com.base + UART_LCR, lcr);
    pc_enable_interrupts();
}

// After com_set_rate: a rate the divisor latch cannot give (above 115200,
// where the divisor is 0, or no whole divisor of 115200) is told in the
// sysop's log, with where it came from and the speed the port runs at instead.
void com_note_rate(int16_t port, int32_t rate, const char* source) {
    if (rate == 0 || !com.open) return;
    const uint16_t divisor = com_divisor(rate);
    if (divisor != 0 && static_cast<int32_t>(UART_CLOCK_BAUD / divisor) == rate) return;
    ShortString line = ss_make("COM");
    ss_append(line, ss_from_int(port));
    ss_append(line, ": ");
    ss_append(line, source);
    ss_append(line, " rate of ");
    ss_append(line, ss_from_int(rate));
    ss_append(line, " bit/s cannot be set on the UART (divisor ");
    ss_append(line, ss_from_int(divisor));
    ss_append(line, "); it runs at ");
    ss_append(line, ss_from_int(pc_com_wire_baud(port)));
    ss_append(line, " bit/s");
    run_note_log(line);
}

// Write the line control register for data bits 5-8, parity 0 none / 1 even /
// 2 odd and stop bits 1-2; anything out of range changes nothing.
void com_set_line(int16_t data_bits, int16_t parity, int16_t stop_bits) {
    if (parity < 0 || parity > 2 || data_bits < 5 || data_bits > 8 || stop_bits < 1 || stop_bits > 2) return;
    if (!com.open) return;
    uint8_t value = static_cast<uint8_t>(data_bits - 5);
    if (stop_bits != 1) value |= LCR_STOP;
    if (parity == 2) value |= LCR_PARITY;
    if (parity == 1) value |= LCR_PARITY | LCR_EVEN;
    pc_disable_interrupts();
    pc_port_out(com.base + UART_LCR, value);
    pc_enable_interrupts();
}

// Rate, then format, of the open port; nothing when none is open.
void com_set_params(int32_t rate, int16_t data_bits, int16_t parity, int16_t stop_bits) {
    if (!com.open) return;
    com_set_rate(rate);
    com_set_line(data_bits, parity, stop_bits);
}

// Set the FIFO's trigger level (1, 4, 8, 14; anything else turns it off).
void com_set_fifo(int16_t level) {
    if (!com.open) return;
    write_fifo_control(level);
}

// True when the receive ring holds a byte; never with no port open.
bool com_char_ready() { return com.open && com.read_index != com.write_index; }

// The next byte of the ring, or 255 when it is empty or no port is open.
uint8_t com_read_char() {
    if (!com.open || com.read_index == com.write_index) return 255;
    uint8_t c = com.ring[com.read_index];
    com.read_index = static_cast<uint16_t>((com.read_index + 1) % COM_RING_SIZE);
    return c;
}

// Carrier detect, read from the modem status register at each call; false with no port open.
bool com_carrier() {
    if (!com.open) return false;
    return (pc_port_in(com.base + UART_MSR) & MSR_DCD) != 0;
}

// The send of an ending door: nothing waits, and an XOFF no longer holds the
// byte back. Without CTS the byte is dropped; the transmitter gets two looks
// (the chip reads busy once right after a byte even when the byte has gone),
// and if it is still busy the byte is dropped. No tick is watched.
static void send_at_once(uint8_t c) {
    uint8_t mcr = pc_port_in(com.base + UART_MCR);
    pc_port_out(com.base + UART_MCR, mcr | MCR_DTR | MCR_RTS | MCR_OUT2);
    for (int look = 0; look < 2; ++look) {
        if (com.cts_handshake && !(pc_port_in(com.base + UART_MSR) & MSR_CTS)) return;
        if (!(pc_port_in(com.base + UART_LSR) & LSR_THRE)) continue;
        pc_disable_interrupts();
        pc_port_out(com.base + UART_THR, c);
        pc_enable_interrupts();
        return;
    }
}

// The waits before a byte goes: CTS, then a pause (XOFF), then the
// transmitter, CTS and transmitter sharing a budget of 18 tick changes. The
// sysop's F9 ends the door in any of them. False when the budget ran out.
static bool wait_to_send() {
    budget_start();
    uint8_t mcr = pc_port_in(com.base + UART_MCR);
    pc_port_out(com.base + UART_MCR, mcr | MCR_DTR | MCR_RTS | MCR_OUT2);
    if (com.cts_handshake) {
        while (!(pc_port_in(com.base + UART_MSR) & MSR_CTS)) {
            sysop_quit_check();
            stall_poll();
            if (tick_moved() && --budget_left == 0) return false;
        }
    }
    if (!pause_wait()) return false;
    while (!(pc_port_in(com.base + UART_LSR) & LSR_THRE)) {
        sysop_quit_check();
        stall_poll();
        if (!tick_moved()) {
            if (!pause_wait()) return false;
            continue;
        }
        if (--budget_left == 0) return false;
    }
    return true;
}

// Send one byte with CTS and XON/XOFF flow control; a byte that runs out of
// its budget is dropped, and the limits then act in the send waits until a
// byte goes out again (stall_poll). In a limit's message such a byte means the caller
// takes nothing: the line gives up on them, and the byte and every one after
// it goes out at once or not at all. With no port open the byte is dropped at
// once and no I/O address is touched.
void com_send_char(uint8_t c) {
    if (!com.open) return;
    if (!ending()) {
        if (wait_to_send()) {
            pc_disable_interrupts();
            pc_port_out(com.base + UART_THR, c);
            pc_enable_interrupts();
            com.stalled = false;
            return;
        }
        if (!com.last_words) {
            // The caller took nothing for a whole budget: a stall, its limits counted from now.
            if (!com.stalled) limit_watch_start(com.stall_watch);
            com.stalled = true;
            return;
        }
        com.gave_up = true;
    }
    send_at_once(c);
}

// Send each byte of s, first to last.
void com_send_string(const ShortString& s) {
    for (int i = 0; i < s.len; i++) com_send_char(static_cast<uint8_t>(s.s[i]));
}

// The port's interrupt handler: take the received bytes into the ring, then end
// the interrupt at the 8259. Runs with interrupts disabled.
void com_rx_handler() {
    bool flow_byte = false;
    if ((pc_port_in(com.base + UART_IIR) & IIR_ID) == IIR_RDI) {
        do {
            flow_byte = take_received(pc_port_in(com.base + UART_RBR));
        } while (!flow_byte && (pc_port_in(com.base + UART_LSR) & LSR_DR));
    }
    // An XON or XOFF ends the loop above, but the bytes behind it must not wait
    // for an edge that never comes (the 8259 latches edges, and the UART's
    // output would stay high): they are drained here, each byte by the same rules.
    if (flow_byte) {
        while (pc_port_in(com.base + UART_LSR) & LSR_DR) take_received(pc_port_in(com.base + UART_RBR));
    }
    pc_port_out(PIC_CMD, PIC_EOI);
}

// A limit's message goes out next; see com.h.
void com_last_words() { com.last_words = true; }

// Whether the line gave up on a caller who took nothing of the last words.
bool com_gave_up() { return com.gave_up; }

// Closed port, starting values.
void com_reset() { com = closed_port(); }
