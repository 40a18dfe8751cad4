// The 8259 interrupt controller: mask, requests latched on rising edges,
// in-service levels, end of interrupt, and the OCW3 register select.
#include "platform/devices/pic.h"

#include "platform/base/base.h"
#include "platform/words/pcio.h"

namespace {

constexpr uint8_t PIC_POWER_ON_MASK = 0xB8;  // as a BIOS leaves it: timer, keyboard, cascade, floppy open

struct Pic {
    uint8_t imr = PIC_POWER_ON_MASK;  // mask register: a set bit masks that IRQ
    uint8_t irr = 0;                  // request register: latched rising edges
    uint8_t isr = 0;                  // in-service register
    uint8_t irq_level = 0;            // last sampled level of each IRQ input
    uint8_t irq_outputs = 0;          // the UARTs' outputs that level came from
    bool read_isr = false;            // OCW3: port 20h reads ISR (else IRR)
};

Pic pic;

}  // namespace

// Latch the rising edges of the IRQ inputs the outputs drive.
void pic_latch_outputs(uint8_t out) {
    if (out == pic.irq_outputs) return;  // the same levels: no new edge
    pic.irq_outputs = out;
    uint8_t level = 0;
    for (int i = 0; out && i < 4; i++)
        if (out & (1u << i)) level = static_cast<uint8_t>(level | (1u << COM_PORTS[i].irq));
    pic.irr = static_cast<uint8_t>(pic.irr | (level & ~pic.irq_level));
    pic.irq_level = level;
    pc_stir();
}

// Whether these outputs are the ones last latched.
bool pic_outputs_latched(uint8_t out) { return out == pic.irq_outputs; }

// A request the mask lets through.
bool pic_request_unmasked() { return (pic.irr & ~pic.imr) != 0; }

// The highest-priority unmasked request with nothing as high in service, or -1.
int pic_next_irq() {
    for (int n = 0; n < 8; n++) {
        uint8_t bit = static_cast<uint8_t>(1u << n);
        if (pic.isr & bit) return -1;
        if ((pic.irr & bit) && !(pic.imr & bit)) return n;
    }
    return -1;
}

// The request of irq goes in service.
void pic_take(int irq) {
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    pic.irr = static_cast<uint8_t>(pic.irr & ~bit);
    pic.isr = static_cast<uint8_t>(pic.isr | bit);
}

// End of interrupt for the highest-priority level in service.
void pic_eoi() {
    for (int n = 0; n < 8; n++) {
        if (pic.isr & (1u << n)) {
            pic.isr = static_cast<uint8_t>(pic.isr & ~(1u << n));
            return;
        }
    }
}

// Port 21h reads the mask, port 20h the request or in-service register.
uint8_t pic_read(uint16_t port) {
    if (port == PIC_DATA) return pic.imr;
    return pic.read_isr ? pic.isr : pic.irr;
}

// Port 21h sets the mask; port 20h takes an end of interrupt or a register select.
void pic_write(uint16_t port, uint8_t value) {
    pc_stir();
    if (port == PIC_DATA) {
        pic.imr = value;
    } else if (value == PIC_EOI) {
        pic_eoi();
    } else if ((value & 0xF8) == PIC_SPECIFIC_EOI) {
        pic.isr = static_cast<uint8_t>(pic.isr & ~(1u << (value & 7)));
    } else if (value == PIC_READ_IRR || value == PIC_READ_ISR) {
        pic.read_isr = value == PIC_READ_ISR;
    }
}

// Power-on.
void pic_reset() {
    pic = Pic{};
    pc_stir();
}
