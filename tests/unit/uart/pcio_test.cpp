// The shared names of the PC's serial hardware against the numbers of the
// 16550 and 8259 datasheets and the PC's port map, so that the door's driver
// and the emulated chips, which both use the names, cannot drift from the chips.
#include <gtest/gtest.h>

#include "platform/words/pcio.h"

namespace {

struct Named {
    const char* name;
    unsigned value;      // as the header has it
    unsigned datasheet;  // as the datasheet has it
};

// The right-hand values are written out as literals, so a changed name in the header cannot change
// both sides. Equal offsets are intended: DLAB selects between the data registers and the divisor
// latches at 0 and 1, and offset 2 is IIR when read and FCR when written. IIR_TIMEOUT masked with
// IIR_ID gives 0x04, the same as IIR_RDI.
const Named NAMES[] = {
    {"UART_RBR", UART_RBR, 0}, {"UART_THR", UART_THR, 0}, {"UART_DLL", UART_DLL, 0}, {"UART_IER", UART_IER, 1},
    {"UART_DLM", UART_DLM, 1}, {"UART_IIR", UART_IIR, 2}, {"UART_FCR", UART_FCR, 2}, {"UART_LCR", UART_LCR, 3},
    {"UART_MCR", UART_MCR, 4}, {"UART_LSR", UART_LSR, 5}, {"UART_MSR", UART_MSR, 6}, {"UART_SCR", UART_SCR, 7},
    {"IER_RDI", IER_RDI, 0x01}, {"IER_THRI", IER_THRI, 0x02}, {"IER_RLSI", IER_RLSI, 0x04}, {"IER_MSI", IER_MSI, 0x08},
    {"IIR_NO_INT", IIR_NO_INT, 0x01}, {"IIR_ID", IIR_ID, 0x07}, {"IIR_MSI", IIR_MSI, 0x00},
    {"IIR_THRI", IIR_THRI, 0x02}, {"IIR_RDI", IIR_RDI, 0x04}, {"IIR_RLSI", IIR_RLSI, 0x06},
    {"IIR_TIMEOUT", IIR_TIMEOUT, 0x0C}, {"IIR_FIFO", IIR_FIFO, 0xC0},
    {"FCR_ENABLE", FCR_ENABLE, 0x01}, {"FCR_CLEAR_RX", FCR_CLEAR_RX, 0x02}, {"FCR_CLEAR_TX", FCR_CLEAR_TX, 0x04},
    {"FCR_TRIGGER", FCR_TRIGGER, 0xC0}, {"FCR_TRIGGER_1", FCR_TRIGGER_1, 0x00}, {"FCR_TRIGGER_4", FCR_TRIGGER_4, 0x40},
    {"FCR_TRIGGER_8", FCR_TRIGGER_8, 0x80}, {"FCR_TRIGGER_14", FCR_TRIGGER_14, 0xC0},
    {"LCR_WORD", LCR_WORD, 0x03}, {"LCR_STOP", LCR_STOP, 0x04}, {"LCR_PARITY", LCR_PARITY, 0x08},
    {"LCR_EVEN", LCR_EVEN, 0x10}, {"LCR_STICK", LCR_STICK, 0x20}, {"LCR_BREAK", LCR_BREAK, 0x40},
    {"LCR_DLAB", LCR_DLAB, 0x80},
    {"MCR_DTR", MCR_DTR, 0x01}, {"MCR_RTS", MCR_RTS, 0x02}, {"MCR_OUT1", MCR_OUT1, 0x04}, {"MCR_OUT2", MCR_OUT2, 0x08},
    {"MCR_LOOP", MCR_LOOP, 0x10},
    {"LSR_DR", LSR_DR, 0x01}, {"LSR_OE", LSR_OE, 0x02}, {"LSR_THRE", LSR_THRE, 0x20}, {"LSR_TEMT", LSR_TEMT, 0x40},
    {"MSR_DCTS", MSR_DCTS, 0x01}, {"MSR_DDSR", MSR_DDSR, 0x02}, {"MSR_TERI", MSR_TERI, 0x04},
    {"MSR_DDCD", MSR_DDCD, 0x08}, {"MSR_CTS", MSR_CTS, 0x10}, {"MSR_DSR", MSR_DSR, 0x20}, {"MSR_RI", MSR_RI, 0x40},
    {"MSR_DCD", MSR_DCD, 0x80},
    {"UART_FIFO_SIZE", UART_FIFO_SIZE, 16}, {"UART_CLOCK_BAUD", UART_CLOCK_BAUD, 1843200 / 16},
    {"PIC_CMD", PIC_CMD, 0x20}, {"PIC_DATA", PIC_DATA, 0x21}, {"PIC_EOI", PIC_EOI, 0x20},
    {"PIC_SPECIFIC_EOI", PIC_SPECIFIC_EOI, 0x60}, {"PIC_READ_IRR", PIC_READ_IRR, 0x0A},
    {"PIC_READ_ISR", PIC_READ_ISR, 0x0B}, {"IRQ_VECTOR_BASE", IRQ_VECTOR_BASE, 0x08},
};

TEST(PcIo, NamesHoldTheDatasheetValues) {
    // EXPECT rather than ASSERT, so one run reports every name that differs.
    for (const Named& n : NAMES) EXPECT_EQ(n.value, n.datasheet) << n.name;
}

// The table is indexed from 0, so COM1 is entry 0 and the trace adds one. A vector is the IRQ plus
// the base of 8: IRQ 4 gives 0x0C and IRQ 3 gives 0x0B. Ports 1 and 3 share a line, as do 2 and 4.
TEST(PcIo, ComPortsAsAPcWiresThem) {
    const struct {
        unsigned base, irq, vector;
    } want[4] = {{0x3F8, 4, 0x0C}, {0x2F8, 3, 0x0B}, {0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(COM_PORTS[i].base, want[i].base);
        EXPECT_EQ(COM_PORTS[i].irq, want[i].irq);
        EXPECT_EQ(COM_PORTS[i].vector, want[i].vector);
    }
}

// A frame is the start bit, the data bits, a parity bit if there is one, and the stop bits. 0x1A
// is word code 2 (7 bits) with parity and even set: 1 + 7 + 1 + 1 = 10. With the stick bit, 0x2B
// reads as mark and 0x3B as space. DLAB in 0x83 and break in 0x44 leave the format alone, and five
// data bits with the stop bit set count as two whole stop bits.
TEST(PcIo, LineFormatFromTheLineControlRegister) {
    const struct {
        uint8_t lcr;
        int data_bits;
        char parity;
        int stop_bits;
        int frame_bits;
    } cases[] = {
        {0x03, 8, 'N', 1, 10}, {0x00, 5, 'N', 1, 7},  {0x07, 8, 'N', 2, 11}, {0x1A, 7, 'E', 1, 10},
        {0x0A, 7, 'O', 1, 10}, {0x2B, 8, 'M', 1, 11}, {0x3B, 8, 'S', 1, 11}, {0x83, 8, 'N', 1, 10},
        {0x1F, 8, 'E', 2, 12}, {0x44, 5, 'N', 2, 8},
    };
    for (const auto& c : cases) {
        // Cast to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(static_cast<int>(c.lcr));
        LineFormat f = lcr_format(c.lcr);
        EXPECT_EQ(f.data_bits, c.data_bits);
        EXPECT_EQ(f.parity, c.parity);
        EXPECT_EQ(f.stop_bits, c.stop_bits);
        EXPECT_EQ(line_frame_bits(f), c.frame_bits);
    }
}

}  // namespace
