// I/O ports, interrupt flag and vector table of the PC (placeholder so the PC links).
#include "platform/pcports.h"
#include "platform/machine.h"

namespace {
bool interrupts_on = true;                 // the interrupt flag
InterruptHandler vectors[256] = {};        // the interrupt vector table
}  // namespace

// Unknown ports read FFh.
uint8_t pc_port_in(uint16_t) { return 0xFF; }

// Writes are ignored.
void pc_port_out(uint16_t, uint8_t) {}

// CLI.
void pc_disable_interrupts() { interrupts_on = false; }

// STI.
void pc_enable_interrupts() { interrupts_on = true; }

// The interrupt flag.
bool pc_interrupts_enabled() { return interrupts_on; }

// DOS service 35h.
InterruptHandler dos_get_int_vec(uint8_t vector) { return vectors[vector]; }

// DOS service 25h.
void dos_set_int_vec(uint8_t vector, InterruptHandler handler) { vectors[vector] = handler; }

// Start-up value of a vector.
InterruptHandler dos_startup_int_vec(uint8_t) { return nullptr; }

// Nothing bound yet.
void io_bind_line(int, HostLine*) {}

// Nothing to service yet.
void io_service() {}

// Power-on state.
void io_reset() {
    interrupts_on = true;
    for (auto& v : vectors) v = nullptr;
}

// Nothing to hand back yet.
void io_close_lines() {}
