// The CPU's side of interrupts: the interrupt flag, the vector table, and
// taking an interrupt the 8259 hands over.
#include "platform/machine/cpu.h"

#include "platform/base/base.h"
#include "platform/devices/pic.h"
#include "platform/devices/uart.h"
#include "platform/words/pcio.h"

namespace {

constexpr int MAX_DELIVERIES = 32;  // interrupts taken at one service point at most

struct Cpu {
    bool interrupts_on;             // the interrupt flag
    bool in_interrupt;              // a handler is running; no other is taken
    InterruptHandler vectors[256];  // the interrupt vector table
};

// What the PC does with an interrupt nobody took over: return at once.
void default_handler() {}

// What a BIOS does with a hardware interrupt nobody took over: end of interrupt.
void default_irq_handler() { pic_eoi(); }

// The table's value at power-on, before the run time or the door installs anything.
InterruptHandler startup_vector(uint8_t vector) {
    if (vector >= IRQ_VECTOR_BASE && vector < IRQ_VECTOR_BASE + 8) return default_irq_handler;
    return default_handler;
}

// Interrupts on, the start-up vectors.
Cpu power_on_cpu() {
    Cpu c{};
    c.interrupts_on = true;
    for (int v = 0; v < 256; v++) c.vectors[v] = startup_vector(static_cast<uint8_t>(v));
    return c;
}

Cpu cpu = power_on_cpu();

// Take one interrupt: in service, interrupts off, the vector's handler, then the
// flag back as IRET restores it. Also when the handler ends the program.
void deliver(int irq) {
    struct Frame {
        // Leaves the handler's context, however the handler ends.
        ~Frame() {
            cpu.in_interrupt = false;
            cpu.interrupts_on = true;
        }
    };
    pic_take(irq);
    cpu.interrupts_on = false;
    cpu.in_interrupt = true;
    // Something happened: the polls after the handler are not idle ones, so the
    // first of them does not send the program into a wait.
    pc_note_activity();
    Frame frame;
    InterruptHandler h = cpu.vectors[IRQ_VECTOR_BASE + irq];
    if (!h) h = default_irq_handler;
    h();
}

}  // namespace

// The interrupt flag.
bool cpu_interrupts_on() { return cpu.interrupts_on; }
void cpu_set_interrupts(bool on) { cpu.interrupts_on = on; }

// A vector's handler.
InterruptHandler cpu_vector(uint8_t vector) { return cpu.vectors[vector]; }

// Set a vector's handler.
void cpu_set_vector(uint8_t vector, InterruptHandler handler) { cpu.vectors[vector] = handler; }

// What a vector held at power-on.
InterruptHandler cpu_startup_vector(uint8_t vector) { return startup_vector(vector); }

// An unmasked request the CPU would take now.
bool cpu_interrupt_due() { return cpu.interrupts_on && !cpu.in_interrupt && pic_request_unmasked(); }

// Take the interrupts that are due, as many as come up (within a bound).
[[gnu::noinline]] void cpu_take_interrupts() {
    for (int i = 0; i < MAX_DELIVERIES; i++) {
        if (!cpu.interrupts_on || cpu.in_interrupt) return;
        if (!pic_request_unmasked()) return;  // nothing requested that the mask lets through
        int irq = pic_next_irq();
        if (irq < 0) return;
        deliver(irq);
        pic_latch_outputs(uart_irq_outputs());
    }
}

// Power-on.
void cpu_reset() { cpu = power_on_cpu(); }
