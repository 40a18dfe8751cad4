// The 16550 UARTs behind the COM ports: registers, receive FIFO, interrupt
// causes and their priorities, and the wires to a host line.
#include "platform/devices/uart.h"

UartCalm uart_calm;

namespace {

constexpr uint32_t SLOWEST_BAUD = 50;  // no wire runs slower (the slowest speed a tty offers)

// A UART at power-on at an address, nothing behind it.
Uart power_on_uart(uint16_t base);

// uart_irq_outputs as last worked out; every function that can change a UART
// drops it.
bool irq_outputs_known = false;  // irq_outputs holds the answer
uint8_t irq_outputs = 0;         // bit i: COM i+1 in use with its output high

// A UART may change: the interrupt outputs are worked out again when asked.
void uarts_change() {
    irq_outputs_known = false;
    pc_stir();
}

// Shorter names for what the service's short way looks at.
uint64_t& now_us_all = pc_base.now_us;
bool& settled = uart_calm.settled;

Uart uarts[4] = {power_on_uart(COM_PORTS[0].base), power_on_uart(COM_PORTS[1].base), power_on_uart(COM_PORTS[2].base),
                 power_on_uart(COM_PORTS[3].base)};

// The next service pumps u.
void unsettle(Uart& u) {
    u.pumped = false;
    settled = false;
    pc_stir();
}

// Whether the FIFO is on.
bool fifo_on(const Uart& u) { return (u.fcr & FCR_ENABLE) != 0; }

// Bytes the receiver holds: the 16-byte FIFO, or the one-byte buffer with it off.
int rx_capacity(const Uart& u) { return fifo_on(u) ? UART_FIFO_SIZE : 1; }

// Received-data interrupt level: the FIFO trigger, or every byte with it off.
int rx_trigger(const Uart& u) {
    static constexpr int LEVELS[4] = {1, 4, 8, 14};
    return fifo_on(u) ? LEVELS[u.fcr >> 6] : 1;
}

// Whether the chip talks to itself (modem control bit 4).
bool looped(const Uart& u) { return (u.mcr & MCR_LOOP) != 0; }

// The speed the wire runs at: the line's own when it has one (a tty runs at
// the nearest speed it offers), else the divisor's; a latch of 0 keeps the
// speed the line was last given, or the fastest a divisor makes. Never below
// 50 bit/s, so that a divisor cut to 16 bits cannot hold a key for seconds.
uint32_t wire_baud(const Uart& u) {
    uint32_t baud = u.line && !looped(u) ? u.line->speed() : 0;
    if (baud == 0) baud = u.divisor ? UART_CLOCK_BAUD / u.divisor : u.sent_baud;
    if (baud == 0) baud = UART_CLOCK_BAUD;
    return baud < SLOWEST_BAUD ? SLOWEST_BAUD : baud;
}

// Microseconds one character takes on the wire at its speed and the programmed
// format. Kept until the format, the divisor or the line changes.
uint64_t char_time_us(const Uart& u) {
    if (u.char_us) return u.char_us;
    uint64_t bits = static_cast<uint64_t>(line_frame_bits(lcr_format(u.lcr)));
    uint64_t us = bits * 1000000 / wire_baud(u);
    u.char_us = us ? us : 1;
    return u.char_us;
}

// The highest-priority enabled cause, as the identification register codes it.
uint8_t pending_cause(const Uart& u) {
    if ((u.ier & IER_RLSI) && u.lsr_errors) return IIR_RLSI;
    if ((u.ier & IER_RDI) && u.rx_count >= rx_trigger(u)) return IIR_RDI;
    if ((u.ier & IER_RDI) && fifo_on(u) && u.timeout_pending && u.rx_count > 0) return IIR_TIMEOUT;
    if ((u.ier & IER_THRI) && u.thri_pending) return IIR_THRI;
    if ((u.ier & IER_MSI) && (u.msr & 0x0F)) return IIR_MSI;
    return IIR_NO_INT;
}

// Put one byte into the receive FIFO; with no room the byte is lost and overrun is set.
void rx_push(Uart& u, uint8_t b) {
    if (u.rx_count >= rx_capacity(u)) {
        u.lsr_errors |= LSR_OE;
        return;
    }
    u.rx[(u.rx_head + u.rx_count) % UART_FIFO_SIZE] = b;
    u.rx_count++;
    u.rx_activity_us = now_us_all;
    u.timeout_pending = false;
}

// Take the oldest received byte; an empty buffer gives the last one again.
uint8_t rx_pop(Uart& u) {
    u.rx_activity_us = now_us_all;
    u.timeout_pending = false;
    if (u.rx_count == 0) return u.rx_last;
    u.rx_last = u.rx[u.rx_head];
    u.rx_head = static_cast<uint8_t>((u.rx_head + 1) % UART_FIFO_SIZE);
    u.rx_count--;
    return u.rx_last;
}

// Hand the holding register's byte on: to the receiver when looped, to the line,
// or nowhere when nothing is bound. A line that cannot take it keeps it waiting.
void tx_send(Uart& u) {
    if (!u.thr_full) return;
    if (looped(u)) {
        rx_push(u, u.thr);
        u.thr_full = false;
        return;
    }
    if (u.line && !u.line->write(u.thr)) return;
    u.thr_full = false;
    pc_note_activity();  // a byte moved: the PC's polls are not idle
}

// Once the byte is gone and THRE has been seen as 0, the holding register reads
// empty again and raises the transmitter-empty cause.
void tx_settle(Uart& u) {
    if (u.thre || u.thr_full || u.thre_hold) return;
    u.thre = true;
    u.thri_pending = true;
}

// Sample the modem status inputs and note which of them changed.
void modem_inputs(Uart& u) {
    uint8_t in = 0;
    if (looped(u)) {
        if (u.mcr & MCR_RTS) in |= MSR_CTS;
        if (u.mcr & MCR_DTR) in |= MSR_DSR;
        if (u.mcr & MCR_OUT1) in |= MSR_RI;
        if (u.mcr & MCR_OUT2) in |= MSR_DCD;
    } else if (u.line) {
        // A line has no DSR wire of its own: the device behind it counts as ready.
        in |= MSR_DSR;
        if (u.line->cts()) in |= MSR_CTS;
        if (u.line->carrier()) in |= MSR_DCD;
    }
    uint8_t changed = static_cast<uint8_t>(((u.msr ^ in) & 0xF0) >> 4);
    u.msr = static_cast<uint8_t>(in | (u.msr & 0x0F) | changed);
}

// Carry the divisor latch and line control to the line when they changed. A latch
// of 0 (never programmed, or a rate above 115200) leaves the line's speed alone.
void apply_format(Uart& u) {
    if (!u.line || looped(u)) return;
    uint32_t baud = u.divisor ? UART_CLOCK_BAUD / u.divisor : u.sent_baud;
    if (baud == 0) return;  // no speed known yet: the line keeps its own settings
    const LineFormat f = lcr_format(u.lcr);
    const int bits = f.data_bits;
    const char parity = f.parity;
    const int stop = f.stop_bits;
    if (u.format_sent && baud == u.sent_baud && bits == u.sent_bits && parity == u.sent_parity && stop == u.sent_stop)
        return;
    u.format_sent = true;
    u.sent_baud = baud;
    u.sent_bits = bits;
    u.sent_parity = parity;
    u.sent_stop = stop;
    u.line->set_format(baud, bits, parity, stop);
}

// Carry DTR and RTS to the line when they changed. Looped, the wires keep their state.
void apply_control(Uart& u) {
    if (!u.line || looped(u)) return;
    bool dtr = (u.mcr & MCR_DTR) != 0;
    bool rts = (u.mcr & MCR_RTS) != 0;
    if (u.control_sent && dtr == u.sent_dtr && rts == u.sent_rts) return;
    u.control_sent = true;
    u.sent_dtr = dtr;
    u.sent_rts = rts;
    u.line->set_control(dtr, rts);
}

// Power-on registers for the UART at base.
Uart power_on_uart(uint16_t base) {
    Uart u{};
    u.base = base;
    uart_reset(u);
    return u;
}

}  // namespace

// The UART of COM1..COM4 by index 0..3.
Uart* uart_of_com(int index) { return index >= 0 && index < 4 ? &uarts[index] : nullptr; }

// The UART at a COM port base address.
Uart* uart_at(uint16_t base) {
    for (Uart& u : uarts)
        if (u.base == base) return &u;
    return nullptr;
}

// Power-on registers. DTR and RTS start raised, as the line arrives from the BBS.
void uart_reset(Uart& u) {
    uarts_change();
    HostLine* line = u.line;
    const std::atomic<uint32_t>* wake_count = u.wake_count;
    uint16_t base = u.base;
    u = Uart{};
    u.base = base;
    u.line = line;
    u.wake_count = wake_count;
    u.mcr = MCR_DTR | MCR_RTS;
    u.thre = true;
    u.rx_wire_quiet = true;
    modem_inputs(u);
    u.msr &= 0xF0;
    settled = false;
    pc_stir();
}

// Put a line behind the wires, or take it away (nullptr).
void uart_bind(Uart& u, HostLine* line) {
    uarts_change();
    u.line = line;
    u.wake_count = line ? line->wake_count() : nullptr;
    u.modem_wakes = 0;
    u.rx_shift_full = false;
    u.rx_wire_quiet = true;
    u.format_sent = false;
    u.sent_baud = 0;
    u.control_sent = false;
    unsettle(u);
    u.char_us = 0;
    modem_inputs(u);
}

// The line behind the wires.
HostLine* uart_line(const Uart& u) { return u.line; }

uint32_t uart_wire_baud(const Uart& u) { return wire_baud(u); }

// A register read, with the side effects the chip gives each one. A read
// that changes nothing (a poll of the status that finds what it found before)
// leaves the interrupt outputs and the next pump as they were.
uint8_t uart_read(Uart& u, uint16_t offset) {
    uint8_t plain = 0;
    if (uart_read_plain(u, offset, plain)) return plain;
    if (!u.in_use) {
        uarts_change();
        u.in_use = true;
        unsettle(u);
    }
    switch (offset & 7) {
    case UART_RBR:
        if (u.lcr & LCR_DLAB) return static_cast<uint8_t>(u.divisor & 0xFF);
        uarts_change();
        unsettle(u);  // room in the FIFO: the byte on its way in may move up
        return rx_pop(u);
    case UART_IER:
        if (u.lcr & LCR_DLAB) return static_cast<uint8_t>(u.divisor >> 8);
        return u.ier;
    case UART_IIR: {
        uint8_t cause = pending_cause(u);
        if (cause == IIR_THRI) {
            uarts_change();
            u.thri_pending = false;  // reading it reported is its acknowledgement
        }
        return static_cast<uint8_t>(cause | (fifo_on(u) ? IIR_FIFO : 0));
    }
    case UART_LCR:
        return u.lcr;
    case UART_MCR:
        return u.mcr;
    case UART_LSR: {
        // A byte handed on a character time ago or more: the holding register
        // reads empty already (worked out here, so that no timed event is
        // needed for it unless its interrupt is on).
        if (u.thre_hold && !u.thr_full && now_us_all >= u.thr_write_us + char_time_us(u)) {
            u.thre_hold = false;
            tx_settle(u);
        }
        uint8_t v = uart_lsr(u, u.thre);
        if (u.lsr_errors || u.thre_hold) {
            // The causes this can raise or end: line status and transmitter
            // empty. Either not enabled, the interrupt output stays as it is.
            if (u.ier & (IER_RLSI | IER_THRI)) uarts_change();
            u.lsr_errors = 0;
            u.thre_hold = false;
            tx_settle(u);
        }
        return v;
    }
    case UART_MSR: {
        // The inputs change only with a wake from the line (or when the chip
        // talks to itself, from its own outputs).
        uint32_t wakes = u.wake_count ? u.wake_count->load(std::memory_order_acquire) : 0;
        if (!u.wake_count || wakes != u.modem_wakes || looped(u)) {
            u.modem_wakes = wakes;
            uint8_t before = u.msr;
            modem_inputs(u);
            if (u.msr != before) uarts_change();
        }
        uint8_t v = u.msr;
        if (v & 0x0F) {
            u.msr &= 0xF0;
            uarts_change();
        }
        return v;
    }
    case UART_SCR:
        return u.scr;
    }
    return 0xFF;
}

// A register write, with the side effects the chip gives each one.
void uart_write(Uart& u, uint16_t offset, uint8_t value) {
    if (uart_write_plain(u, offset, value)) return;
    if (!u.in_use) {
        uarts_change();
        u.in_use = true;
        unsettle(u);
        // In use now: a modem control value written again, or the scratch
        // register, changes nothing the chip does.
        if (uart_write_plain(u, offset, value)) return;
    }
    // A byte for the line changes no interrupt cause unless the transmitter
    // interrupt is on (or the chip talks to itself); its timed event is
    // noted below.
    bool outputs_stay = (offset & 7) == UART_THR && !(u.lcr & LCR_DLAB) && !looped(u) && !(u.ier & IER_THRI);
    if (!outputs_stay) uarts_change();
    // A byte for the line is handed on here (a refused one waits for the
    // line's wake); the transmitter reads empty again a character time later.
    // Every other write may give the pump work at once.
    bool line_thr = (offset & 7) == UART_THR && !(u.lcr & LCR_DLAB) && !looped(u);
    if (!line_thr) {
        unsettle(u);
        u.char_us = 0;  // the format, the divisor or the loop may change
    }
    switch (offset & 7) {
    case UART_THR:
        if (u.lcr & LCR_DLAB) {
            u.divisor = static_cast<uint16_t>((u.divisor & 0xFF00) | value);
            return;
        }
        // A byte still waiting for the line is overwritten, as on the chip.
        u.thr = value;
        u.thr_full = true;
        u.thre = false;
        u.thre_hold = true;
        u.thri_pending = false;
        u.thr_write_us = now_us_all;
        tx_send(u);
        // The holding register reads empty again a character time from now:
        // with its interrupt on, a timed event the service must not sleep
        // through (a read of the line status works it out for itself).
        if (u.thr_full) {
            pc_stir();  // refused: a wake from the line, or the PC's flush, lets it go
        } else if (u.ier & IER_THRI) {
            uint64_t at = u.thr_write_us + char_time_us(u);
            if (at < u.pump_due_us) u.pump_due_us = at;
            if (at < uart_calm.due_us) uart_calm.due_us = at;
        }
        return;
    case UART_IER: {
        if (u.lcr & LCR_DLAB) {
            u.divisor = static_cast<uint16_t>((u.divisor & 0x00FF) | (value << 8));
            return;
        }
        uint8_t old = u.ier;
        u.ier = value & 0x0F;
        // Enabling the transmitter interrupt with the holding register empty raises it at once.
        if (!(old & IER_THRI) && (u.ier & IER_THRI) && u.thre) u.thri_pending = true;
        return;
    }
    case UART_FCR:
        // Switching the FIFO on or off keeps what was received (the chip would
        // empty it): a key the caller types while the port is set up is not lost.
        if (value & FCR_CLEAR_RX) {
            u.rx_count = 0;
            u.timeout_pending = false;
        }
        if (value & FCR_CLEAR_TX) {
            u.thr_full = false;
            u.thre_hold = false;
            tx_settle(u);
        }
        u.fcr = value & (FCR_ENABLE | FCR_TRIGGER);
        if (!fifo_on(u)) u.timeout_pending = false;
        return;
    case UART_LCR:
        u.lcr = value;
        if (!(value & LCR_DLAB)) apply_format(u);
        return;
    case UART_MCR:
        u.mcr = value & 0x1F;
        apply_control(u);
        modem_inputs(u);
        return;
    case UART_LSR:
    case UART_MSR:
        return;  // read-only status
    case UART_SCR:
        u.scr = value;
        return;
    }
}

// When a byte read from a quiet line came: when the line took it in, if it
// says, as emulated time no later than now and no earlier than the byte
// before it; else now. So the wake-up of the PC that the byte caused does
// not add to its character time-out.
static uint64_t arrival_us(const Uart& u, uint64_t now_us) {
    const uint64_t host = u.line->input_at_us();
    if (host == 0 || host < pc_base.bind_host_us) return now_us;
    uint64_t at = pc_emulated_at(host);
    if (at > now_us) at = now_us;
    return at < u.rx_wire_us ? u.rx_wire_us : at;
}

// Take the caller's bytes off the line no faster than the wire brings them:
// each byte is in one character time after the one before, and only while the
// receiver has room. The rest stay on the host side. A byte after a quiet
// wire is in at once.
static void rx_from_line(Uart& u, uint64_t now_us) {
    for (;;) {
        bool off_quiet = false;
        if (!u.rx_shift_full) {
            if (u.line->read(&u.rx_shift, 1) == 0) {
                u.rx_wire_quiet = true;
                return;
            }
            u.rx_shift_full = true;
            off_quiet = u.rx_wire_quiet;
            u.rx_shift_due_us = off_quiet ? arrival_us(u, now_us) : u.rx_wire_us + char_time_us(u);
            u.rx_wire_quiet = false;
            pc_note_activity();
        }
        if (now_us < u.rx_shift_due_us || u.rx_count >= rx_capacity(u)) return;
        rx_push(u, u.rx_shift);
        // A byte after a quiet wire (a key) came into the FIFO when the line
        // took it in: its character time-out counts from there.
        if (off_quiet) u.rx_activity_us = u.rx_shift_due_us;
        u.rx_shift_full = false;
        u.rx_wire_us = u.rx_shift_due_us;
    }
}

// One step of the wires at time now_us: the transmitter, the receiver, the
// modem inputs and the character time-out.
void uart_pump(Uart& u, uint64_t now_us) {
    uarts_change();
    now_us_all = now_us;
    tx_send(u);
    if (u.thre_hold && !u.thr_full && now_us >= u.thr_write_us + char_time_us(u)) u.thre_hold = false;
    tx_settle(u);
    if (u.line && !looped(u)) rx_from_line(u, now_us);
    modem_inputs(u);
    if (fifo_on(u) && u.rx_count > 0 && now_us >= u.rx_activity_us + 4 * char_time_us(u)) u.timeout_pending = true;
}

// The interrupt output as the bus sees it: a pending enabled cause, gated by OUT2.
bool uart_irq(const Uart& u) { return (u.mcr & MCR_OUT2) && pending_cause(u) != IIR_NO_INT; }

// The emulated time of the UART's next event that no host input announces:
// the next byte of a wire that is still bringing bytes, the character time-out
// of bytes waiting below the trigger level, and the transmitter holding
// register reading empty again when its interrupt is on. UINT64_MAX when none.
uint64_t uart_next_event_us(const Uart& u) {
    uint64_t next = UINT64_MAX;
    if (u.rx_shift_full && u.rx_count < rx_capacity(u)) next = u.rx_shift_due_us;
    if (fifo_on(u) && u.rx_count > 0 && !u.timeout_pending) {
        uint64_t at = u.rx_activity_us + 4 * char_time_us(u);
        if (at < next) next = at;
    }
    if (u.thre_hold && !u.thr_full && (u.ier & IER_THRI)) {
        uint64_t at = u.thr_write_us + char_time_us(u);
        if (at < next) next = at;
    }
    return next;
}

// Pump each UART in use at emulated time now_us. One already pumped, with no
// register change since that a pump would act on, no wake from its line and
// no timed event due yet, is left alone: the pump would find what it found
// then.
void uart_pump_in_use(uint64_t now_us) {
    now_us_all = now_us;
    uint64_t due = UINT64_MAX;
    int lines = 0;
    for (Uart& u : uarts) {
        if (!u.in_use) continue;
        uint32_t wakes = u.wake_count ? u.wake_count->load(std::memory_order_acquire) : 0;
        if (!(u.pumped && u.wake_count && wakes == u.pump_wakes && now_us < u.pump_due_us)) {
            u.pump_wakes = wakes;
            uart_pump(u, now_us);
            u.pumped = true;
            u.pump_due_us = uart_next_event_us(u);
        }
        if (u.pump_due_us < due) due = u.pump_due_us;
        if (u.wake_count) {
            pc_base.wake_counts[lines] = u.wake_count;
            pc_base.seen[lines] = u.pump_wakes;
            ++lines;
        } else if (u.line) {
            due = 0;  // a line with no wake count is pumped at every service point
        }
    }
    pc_base.lines = lines;
    uart_calm.due_us = due;
    settled = true;
}

// A service point's work on the UARTs at emulated time now_us: each one in
// use pumped as uart_pump_in_use does, with a short way out when none can
// have anything to do. Returns uart_irq_outputs.
uint8_t uart_service(uint64_t now_us) {
    if (!uart_quiet(now_us)) uart_pump_in_use(now_us);
    return uart_irq_outputs();
}

// The next pump of u does its work even at the same time.
void uart_look_again(Uart& u) { unsettle(u); }

// Bit i set when COM i+1's UART is in use and its interrupt output is high.
uint8_t uart_irq_outputs() {
    if (irq_outputs_known) return irq_outputs;
    uint8_t out = 0;
    for (int i = 0; i < 4; i++)
        if (uarts[i].in_use && uart_irq(uarts[i])) out = static_cast<uint8_t>(out | (1u << i));
    irq_outputs = out;
    irq_outputs_known = true;
    return out;
}

// The earliest uart_next_event_us of the UARTs in use; UINT64_MAX when none.
uint64_t uart_next_event_in_use_us() {
    uint64_t next = UINT64_MAX;
    for (const Uart& u : uarts) {
        if (!u.in_use) continue;
        uint64_t at = uart_next_event_us(u);
        if (at < next) next = at;
    }
    return next;
}
