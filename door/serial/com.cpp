// The serial link: a UART driver for COM1-COM4 with an interrupt-driven receive
// ring, CTS and XON/XOFF flow control and carrier detect.
#include "door/serial/com.h"
#include "door/core/door.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/dos.h"

namespace {

// UART registers, as offsets from the base address.
constexpr uint16_t REG_DATA = 0;         // receive buffer / transmit holding; divisor low with DLAB
constexpr uint16_t REG_IER = 1;          // interrupt enable; divisor high with DLAB
constexpr uint16_t REG_IIR_FCR = 2;      // read: interrupt identification; write: FIFO control
constexpr uint16_t REG_LCR = 3;          // line control
constexpr uint16_t REG_MCR = 4;          // modem control
constexpr uint16_t REG_LSR = 5;          // line status
constexpr uint16_t REG_MSR = 6;          // modem status

constexpr uint8_t IER_RECEIVED = 0x01;   // interrupt on received data
constexpr uint8_t IIR_ID_MASK = 0x07;    // low three bits of the identification
constexpr uint8_t IIR_ID_RECEIVED = 0x04;  // received data (also the FIFO time-out)
constexpr uint8_t LCR_DLAB = 0x80;       // divisor latch access
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT2 = 0x08;       // gates the UART's interrupt onto the bus
constexpr uint8_t LSR_DATA_READY = 0x01;
constexpr uint8_t LSR_THR_EMPTY = 0x20;
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DCD = 0x80;

constexpr uint16_t PIC_COMMAND = 0x20;   // 8259 command port
constexpr uint16_t PIC_MASK = 0x21;      // 8259 mask register
constexpr uint8_t PIC_EOI = 0x20;        // end of interrupt

constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr int SEND_BUDGET = 18;          // tick changes one byte may wait through
constexpr uint8_t SCAN_F9 = 67;          // the sysop's quit key
constexpr int32_t DIVISOR_CLOCK = 115200;

// The fixed port table: base address and vector of COM1..COM4.
constexpr uint16_t PORT_BASE[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint16_t PORT_VECTOR[4] = {0x0C, 0x0B, 0x0C, 0x0B};

// The port's bit in the 8259 mask register, chosen from the vector.
uint8_t irq_mask_bit() { return com.vector == 0x0B ? 0x08 : 0x10; }

// Write the FIFO control value for a trigger level (no value resets the FIFOs).
void write_fifo_control(int16_t level) {
    uint8_t value = 0x00;
    if (level == 1) value = 0x01;
    if (level == 4) value = 0x41;
    if (level == 8) value = 0x81;
    if (level == 14) value = 0xC1;
    pc_port_out(com.base + REG_IIR_FCR, value);
}

// Whether the door is ending: then no byte waits in the send path.
bool ending() { return com.ending || dos_ending(); }

// The sysop's F9 ends the door in the send waits as it does in a key wait, so
// a caller who holds the output (an XOFF with no XON, or no longer reading)
// cannot hold the node.
void sysop_quit_check() {
    if (!ending() && crt_extended_key_waiting(SCAN_F9)) door_halt(0);
}

// Wait while an XOFF holds sending and the carrier is there; no time limit
// but the sysop's F9. Not once the door is ending: an exit handler held by an
// XOFF that no XON follows would keep a terminated or broken-off door running
// for ever.
void pause_wait() {
    if (!com.xon_xoff) return;
    while (com.tx_paused && !ending() && (pc_port_in(com.base + REG_MSR) & MSR_DCD)) sysop_quit_check();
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
    com.base = PORT_BASE[port - 1];
    com.vector = PORT_VECTOR[port - 1];
    pc_disable_interrupts();
    com.saved_vector = dos_get_int_vec(static_cast<uint8_t>(com.vector));
    dos_set_int_vec(static_cast<uint8_t>(com.vector), com_rx_handler);
    com.read_index = 0;
    com.write_index = 0;
    uint8_t mcr = pc_port_in(com.base + REG_MCR);
    pc_port_out(com.base + REG_MCR, mcr | MCR_OUT2 | MCR_DTR | MCR_RTS);
    pc_port_out(com.base + REG_IER, IER_RECEIVED);
    uint8_t mask = pc_port_in(PIC_MASK);
    pc_port_out(PIC_MASK, mask & static_cast<uint8_t>(~irq_mask_bit()));
    pc_enable_interrupts();
    write_fifo_control(14);
    com.cts_handshake = true;
    com.tx_paused = false;
    com.open = true;
}

// Close the open port: FIFO off, IRQ masked, interrupts off at the chip, the
// old vector back, RTS down. DTR stays raised: the line is handed back live.
void com_close() {
    if (!com.open) return;
    com.open = false;
    write_fifo_control(0);
    pc_disable_interrupts();
    uint8_t mask = pc_port_in(PIC_MASK);
    pc_port_out(PIC_MASK, mask | irq_mask_bit());
    pc_port_out(com.base + REG_IER, 0x00);
    uint8_t mcr = pc_port_in(com.base + REG_MCR);
    pc_port_out(com.base + REG_MCR, mcr & static_cast<uint8_t>(~MCR_OUT2));
    dos_set_int_vec(static_cast<uint8_t>(com.vector), com.saved_vector);
    pc_enable_interrupts();
    mcr = pc_port_in(com.base + REG_MCR);
    pc_port_out(com.base + REG_MCR, mcr & static_cast<uint8_t>(~MCR_RTS));
}

// Program the divisor latch for a rate in bit/s; 0 leaves it. No port open: nothing.
void com_set_rate(int32_t rate) {
    if (rate == 0 || !com.open) return;
    uint16_t divisor = static_cast<uint16_t>(DIVISOR_CLOCK / rate);
    pc_disable_interrupts();
    uint8_t lcr = pc_port_in(com.base + REG_LCR);
    pc_port_out(com.base + REG_LCR, lcr | LCR_DLAB);
    pc_port_out(com.base + REG_DATA, static_cast<uint8_t>(divisor & 0xFF));
    pc_port_out(com.base + REG_IER, static_cast<uint8_t>(divisor >> 8));
    pc_port_out(com.base + REG_LCR, lcr);
    pc_enable_interrupts();
}

// Write the line control register for data bits 5-8, parity 0 none / 1 even /
// 2 odd and stop bits 1-2; anything out of range changes nothing.
void com_set_line(int16_t data_bits, int16_t parity, int16_t stop_bits) {
    if (parity < 0 || parity > 2 || data_bits < 5 || data_bits > 8 || stop_bits < 1 || stop_bits > 2) return;
    if (!com.open) return;
    uint8_t value = static_cast<uint8_t>(data_bits - 5);
    if (stop_bits != 1) value |= 0x04;
    if (parity == 2) value |= 0x08;
    if (parity == 1) value |= 0x18;
    pc_disable_interrupts();
    pc_port_out(com.base + REG_LCR, value);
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
    return (pc_port_in(com.base + REG_MSR) & MSR_DCD) != 0;
}

// The send of an ending door: CTS and the transmitter get two looks each (the
// chip reads busy once right after a byte even when the byte has gone); if
// either is still not ready the byte is dropped. No tick is watched and
// nothing waits.
static void send_at_once(uint8_t c) {
    uint8_t mcr = pc_port_in(com.base + REG_MCR);
    pc_port_out(com.base + REG_MCR, mcr | MCR_DTR | MCR_RTS | MCR_OUT2);
    for (int look = 0; look < 2; ++look) {
        if (com.cts_handshake && !(pc_port_in(com.base + REG_MSR) & MSR_CTS)) continue;
        if (!(pc_port_in(com.base + REG_LSR) & LSR_THR_EMPTY)) continue;
        pc_disable_interrupts();
        pc_port_out(com.base + REG_DATA, c);
        pc_enable_interrupts();
        return;
    }
}

// Send one byte with CTS and XON/XOFF flow control. The CTS and transmitter
// waits share a budget of 18 tick changes; when it runs out the byte is dropped.
// The sysop's F9 ends the door in any of the waits. Once the door is ending
// nothing waits: without CTS or with the transmitter busy the byte is dropped.
// With no port open the byte is dropped at once and no I/O address is touched.
void com_send_char(uint8_t c) {
    if (!com.open) return;
    if (ending()) {
        send_at_once(c);
        return;
    }
    uint16_t noted = bios_tick_count();
    int budget = SEND_BUDGET;
    uint8_t mcr = pc_port_in(com.base + REG_MCR);
    pc_port_out(com.base + REG_MCR, mcr | MCR_DTR | MCR_RTS | MCR_OUT2);
    if (com.cts_handshake) {
        while (!(pc_port_in(com.base + REG_MSR) & MSR_CTS)) {
            sysop_quit_check();
            uint16_t now = bios_tick_count();
            if (now == noted) continue;
            noted = now;
            if (--budget == 0) return;
        }
    }
    pause_wait();
    while (!(pc_port_in(com.base + REG_LSR) & LSR_THR_EMPTY)) {
        sysop_quit_check();
        uint16_t now = bios_tick_count();
        if (now == noted) {
            pause_wait();
            continue;
        }
        noted = now;
        if (--budget == 0) return;
    }
    pc_disable_interrupts();
    pc_port_out(com.base + REG_DATA, c);
    pc_enable_interrupts();
}

// Send each byte of s, first to last.
void com_send_string(const ShortString& s) {
    for (int i = 0; i < s.len; i++) com_send_char(static_cast<uint8_t>(s.s[i]));
}

// The port's interrupt handler: take the received bytes into the ring, then end
// the interrupt at the 8259. Runs with interrupts disabled.
void com_rx_handler() {
    bool flow_byte = false;
    if ((pc_port_in(com.base + REG_IIR_FCR) & IIR_ID_MASK) == IIR_ID_RECEIVED) {
        do {
            flow_byte = take_received(pc_port_in(com.base + REG_DATA));
        } while (!flow_byte && (pc_port_in(com.base + REG_LSR) & LSR_DATA_READY));
    }
    // An XON or XOFF ends the loop above, but the bytes behind it must not wait
    // for an edge that never comes (the 8259 latches edges, and the UART's
    // output would stay high): they are drained here, each byte by the same rules.
    if (flow_byte) {
        while (pc_port_in(com.base + REG_LSR) & LSR_DATA_READY) take_received(pc_port_in(com.base + REG_DATA));
    }
    pc_port_out(PIC_COMMAND, PIC_EOI);
}

// From now on the send path does not wait: the door is on its way out.
void com_end_soon() { com.ending = true; }

// Closed port, starting values.
void com_reset() { com = closed_port(); }
