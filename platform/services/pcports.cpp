// The port instructions: IN and OUT on the UARTs' registers and the 8259's
// ports (an empty bus elsewhere), each followed by a service point, and the
// interrupt flag's CLI and STI.
#include "platform/services/pcports.h"

#include "platform/devices/pic.h"
#include "platform/devices/uart.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/words/pcio.h"

namespace {

// The UART a port address belongs to, or nullptr.
Uart* uart_for_port(uint16_t port) {
    switch (port & 0xFFF8) {
    case COM_PORTS[0].base:
        return uart_of_com(0);
    case COM_PORTS[1].base:
        return uart_of_com(1);
    case COM_PORTS[2].base:
        return uart_of_com(2);
    case COM_PORTS[3].base:
        return uart_of_com(3);
    }
    return nullptr;
}

// The 8259 given the UARTs' outputs as they are now.
void pic_latch() { pic_latch_outputs(uart_irq_outputs()); }

// The rest of a port read: the 8259 sees the output drop at once, before new
// bytes come in; then a service point, and an empty status poll may idle.
[[gnu::noinline]] uint8_t port_in_served(uint8_t value, bool empty_poll) {
    if (!pc_is_calm()) pic_latch();
    pc_service_point();
    if (empty_poll) pc_idle();
    return value;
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
            bool same = io_note_read(port, value);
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
    } else if (port == PIC_DATA || port == PIC_CMD) {
        value = pic_read(port);
    }
    bool same = io_note_read(port, value);
    // A read that changed nothing, with the PC calm, ends here; the rest is
    // out of line so that this path saves no registers.
    if (pc_service_short() && !(status_poll && same)) return value;
    return port_in_served(value, status_poll && same);
}

// OUT: a UART register or the 8259; other ports ignore it. Then a service point.
void pc_port_out(uint16_t port, uint8_t value) {
    io_note_write();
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
    } else if (port == PIC_DATA || port == PIC_CMD) {
        pic_write(port, value);
    }
    pc_service_point();
}

// CLI.
void pc_disable_interrupts() { cpu_set_interrupts(false); }

// STI, then a service point where a pending interrupt is taken.
void pc_enable_interrupts() { pc_sti(); }

// The interrupt flag.
bool pc_interrupts_enabled() { return cpu_interrupts_on(); }

uint32_t pc_com_wire_baud(int com) {
    Uart* u = uart_of_com(com - 1);
    return u ? uart_wire_baud(*u) : 0;
}
