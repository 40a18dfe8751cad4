// The PC's I/O ports, its 8259 interrupt controller, the interrupt flag and the
// interrupt vector table, and the delivery of the UARTs' interrupts.
#include "platform/pcports.h"
#include "platform/machine.h"
#include "platform/pcio.h"
#include "platform/uart.h"

namespace {

constexpr uint8_t PIC_POWER_ON_MASK = 0xB8;  // as a BIOS leaves it: timer, keyboard, cascade, floppy open
constexpr int MAX_DELIVERIES = 32;           // interrupts taken at one service point at most

struct Io {
    bool interrupts_on;              // the CPU's interrupt flag
    bool in_interrupt;               // a handler is running; no other is taken
    uint8_t imr;                     // 8259 mask register: a set bit masks that IRQ
    uint8_t irr;                     // 8259 request register: latched rising edges
    uint8_t isr;                     // 8259 in-service register
    uint8_t irq_level;               // last sampled level of each IRQ input
    uint8_t irq_outputs;             // the UARTs' outputs that level came from
    bool read_isr;                   // OCW3: port 20h reads ISR (else IRR)
    InterruptHandler vectors[256];   // the interrupt vector table
    uint16_t last_read_port;         // the previous port read, for idle detection
    uint8_t last_read_value;         // what it gave
    bool last_access_was_read;       // no other port access came between
};

// The power-on state: interrupts on, the mask as a BIOS leaves it, every vector
// at its start-up value.
Io power_on_io();

// Take the interrupts that are due (kept out of the service point's own path).
[[gnu::noinline]] void deliver_due();

Io io = power_on_io();

// End of interrupt for the highest-priority level in service.
void pic_eoi() {
    for (int n = 0; n < 8; n++) {
        if (io.isr & (1u << n)) {
            io.isr = static_cast<uint8_t>(io.isr & ~(1u << n));
            return;
        }
    }
}

// What the PC does with an interrupt nobody took over: return at once.
void default_handler() {}

// What a BIOS does with a hardware interrupt nobody took over: end of interrupt.
void default_irq_handler() { pic_eoi(); }

// The table's value at power-on, before the run time or the door installs anything.
InterruptHandler startup_vector(uint8_t vector) {
    if (vector >= IRQ_VECTOR_BASE && vector < IRQ_VECTOR_BASE + 8) return default_irq_handler;
    return default_handler;
}

// The UART behind each COM port, in the order of COM_PORTS.
Uart* com_uart(int i) { return uart_of_com(i); }

// The UART a port address belongs to, or nullptr.
Uart* uart_for_port(uint16_t port) {
    switch (port & 0xFFF8) {
    case COM_PORTS[0].base: return com_uart(0);
    case COM_PORTS[1].base: return com_uart(1);
    case COM_PORTS[2].base: return com_uart(2);
    case COM_PORTS[3].base: return com_uart(3);
    }
    return nullptr;
}

// Sample each UART's interrupt output and latch rising edges into the request
// register. A UART the program never touched has its output low.
void pic_latch_outputs(uint8_t out) {
    if (out == io.irq_outputs) return;  // the same levels: no new edge
    io.irq_outputs = out;
    uint8_t level = 0;
    for (int i = 0; out && i < 4; i++)
        if (out & (1u << i)) level = static_cast<uint8_t>(level | (1u << COM_PORTS[i].irq));
    io.irr = static_cast<uint8_t>(io.irr | (level & ~io.irq_level));
    io.irq_level = level;
    pc_stir();
}

// The same for the outputs as they are now.
void pic_latch() { pic_latch_outputs(uart_irq_outputs()); }

// The IRQ the 8259 would hand to the CPU now, or -1: the highest-priority
// unmasked request with nothing of equal or higher priority in service.
int pic_next_irq() {
    for (int n = 0; n < 8; n++) {
        uint8_t bit = static_cast<uint8_t>(1u << n);
        if (io.isr & bit) return -1;
        if ((io.irr & bit) && !(io.imr & bit)) return n;
    }
    return -1;
}

// Interrupts on, the BIOS's mask, the start-up vectors.
Io power_on_io() {
    Io p{};
    p.interrupts_on = true;
    p.imr = PIC_POWER_ON_MASK;
    for (int v = 0; v < 256; v++) p.vectors[v] = startup_vector(static_cast<uint8_t>(v));
    return p;
}

// Take one interrupt: in service, interrupts off, the vector's handler, then the
// flag back as IRET restores it. Also when the handler ends the program.
void deliver(int irq) {
    struct Frame {
        // Leaves the handler's context, however the handler ends.
        ~Frame() {
            io.in_interrupt = false;
            io.interrupts_on = true;
        }
    };
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    io.irr = static_cast<uint8_t>(io.irr & ~bit);
    io.isr = static_cast<uint8_t>(io.isr | bit);
    io.interrupts_on = false;
    io.in_interrupt = true;
    // Something happened: the polls after the handler are not idle ones, so the
    // first of them does not send the program into a wait.
    pc_note_activity();
    Frame frame;
    InterruptHandler h = io.vectors[IRQ_VECTOR_BASE + irq];
    if (!h) h = default_irq_handler;
    h();
}

// The rest of a port read: the 8259 sees the output drop at once, before new
// bytes come in; then a service point, and an empty status poll may idle.
[[gnu::noinline]] uint8_t port_in_served(uint8_t value, bool empty_poll) {
    if (!pc_is_calm()) pic_latch();
    pc_service_point();
    if (empty_poll) pc_idle();
    return value;
}

// Note a port read; a second read of the same port with the same answer and
// nothing in between is a poll that found nothing, so the PC may idle.
bool note_read(uint16_t port, uint8_t value) {
    bool same = io.last_access_was_read && io.last_read_port == port && io.last_read_value == value;
    io.last_access_was_read = true;
    io.last_read_port = port;
    io.last_read_value = value;
    return same;
}

}  // namespace

[[gnu::noinline]] static uint8_t port_in_full(uint16_t port);
[[gnu::noinline]] static void port_out_full(uint16_t port, uint8_t value);

// IN: a UART register, the 8259, or an empty bus (FFh); then a service point.
uint8_t pc_port_in(uint16_t port) {
    // A plain look at a UART's registers, the PC calm: no call out at all.
    if (Uart* u = uart_for_port(port)) {
        uint8_t value = 0;
        if (uart_read_plain(*u, port & 7, value)) {
            bool status_poll = (port & 7) == UART_LSR || (port & 7) == UART_MSR;
            bool same = note_read(port, value);
            if (pc_service_short() && !(status_poll && same)) return value;
            return port_in_served(value, status_poll && same);
        }
    }
    return port_in_full(port);
}

// Any other port read: a UART register with its side effects, the 8259, or
// an empty bus (FFh); then a service point.
static uint8_t port_in_full(uint16_t port) {
    uint8_t value = 0xFF;
    bool status_poll = false;
    if (Uart* u = uart_for_port(port)) {
        uint16_t offset = port & 7;
        value = uart_read(*u, offset);
        status_poll = offset == UART_LSR || offset == UART_MSR;
    } else if (port == PIC_DATA) {
        value = io.imr;
    } else if (port == PIC_CMD) {
        value = io.read_isr ? io.isr : io.irr;
    }
    bool same = note_read(port, value);
    // A read that changed nothing, with the PC calm, ends here; the rest is
    // out of line so that this path saves no registers.
    if (pc_service_short() && !(status_poll && same)) return value;
    return port_in_served(value, status_poll && same);
}

// OUT: a UART register or the 8259; other ports ignore it. Then a service point.
void pc_port_out(uint16_t port, uint8_t value) {
    io.last_access_was_read = false;
    // A write that changes nothing the chip does, the PC calm: no call out.
    if (Uart* u = uart_for_port(port))
        if (uart_write_plain(*u, port & 7, value) && pc_service_short()) return;
    port_out_full(port, value);
}

// Any other port write: a UART register, the 8259, or nothing; then a
// service point.
static void port_out_full(uint16_t port, uint8_t value) {
    if (Uart* u = uart_for_port(port)) {
        uart_write(*u, port & 7, value);
        if (!pc_is_calm()) pic_latch();
    } else if (port == PIC_DATA) {
        io.imr = value;
        pc_stir();
    } else if (port == PIC_CMD) {
        pc_stir();
        if (value == PIC_EOI) {
            pic_eoi();
        } else if ((value & 0xF8) == PIC_SPECIFIC_EOI) {
            io.isr = static_cast<uint8_t>(io.isr & ~(1u << (value & 7)));
        } else if (value == PIC_READ_IRR || value == PIC_READ_ISR) {
            io.read_isr = value == PIC_READ_ISR;
        }
    }
    pc_service_point();
}

// CLI.
void pc_disable_interrupts() { io.interrupts_on = false; }

// STI, then a service point where a pending interrupt is taken.
void pc_enable_interrupts() {
    io.interrupts_on = true;
    if (io.irr & ~io.imr) pc_stir();  // a request may be taken now
    pc_service_point();
}

// The interrupt flag.
bool pc_interrupts_enabled() { return io.interrupts_on; }

// DOS service 35h.
InterruptHandler dos_get_int_vec(uint8_t vector) { return io.vectors[vector]; }

// DOS service 25h.
void dos_set_int_vec(uint8_t vector, InterruptHandler handler) { io.vectors[vector] = handler; }

// What a vector held when the program started.
InterruptHandler dos_startup_int_vec(uint8_t vector) { return startup_vector(vector); }

// Put a line behind COM com (1..4), or nothing (nullptr).
void io_bind_line(int com, HostLine* line) {
    if (com < 1 || com > 4) return;
    if (Uart* u = uart_at(COM_PORTS[com - 1].base)) uart_bind(*u, line);
}

// The earliest emulated time at which a UART has something to do by time alone.
uint64_t io_next_event_us() { return uart_next_event_in_use_us(); }

// Each bound line sends what it holds for its caller, as far as it can now.
void io_flush_lines() {
    for (const ComPort& w : COM_PORTS)
        if (Uart* u = uart_at(w.base))
            if (HostLine* line = uart_line(*u)) {
                line->flush();
                uart_look_again(*u);  // the flush may have made room for a byte the line refused
            }
}

// Move the lines' bytes into the UARTs, latch their interrupt edges, and take
// the interrupts that are due; never inside a handler or with interrupts off.
void io_service() { io_service_at(pc_time_us()); }

// The same at a given emulated time. The UARTs the program never touched are
// left alone: their lines' bytes wait on the host side.
void io_service_at(uint64_t now) {
    pic_latch_outputs(uart_service(now));
    if (io.interrupts_on && !io.in_interrupt && (io.irr & ~io.imr)) deliver_due();
}

// Whether a service point at emulated time now has nothing to do on the I/O
// side: the UARTs quiet, their outputs latched, and no interrupt the CPU
// would take now.
bool io_quiet(uint64_t now) {
    if (!uart_quiet(now) || uart_irq_outputs() != io.irq_outputs) return false;
    return !(io.interrupts_on && !io.in_interrupt && (io.irr & ~io.imr));
}

namespace {

// Take the interrupts that are due, as many as come up (within a bound).
void deliver_due() {
    for (int i = 0; i < MAX_DELIVERIES; i++) {
        if (!io.interrupts_on || io.in_interrupt) return;
        if (!(io.irr & ~io.imr)) return;  // nothing requested that the mask lets through
        int irq = pic_next_irq();
        if (irq < 0) return;
        deliver(irq);
        pic_latch();
    }
}

}  // namespace

// Power-on: every UART reset and unwired, the 8259 masked as a BIOS leaves it,
// interrupts on, the vector table at its start-up values.
void io_reset() {
    for (const ComPort& w : COM_PORTS) {
        if (Uart* u = uart_at(w.base)) {
            uart_bind(*u, nullptr);
            uart_reset(*u);
        }
    }
    io = power_on_io();
    pc_stir();
}

// Hand every bound line back at program end; the UARTs are left with nothing behind them.
void io_close_lines() {
    for (const ComPort& w : COM_PORTS) {
        Uart* u = uart_at(w.base);
        if (!u || !uart_line(*u)) continue;
        HostLine* line = uart_line(*u);
        uart_bind(*u, nullptr);
        line->close();
    }
}
