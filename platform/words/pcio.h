// The PC's serial hardware as its I/O ports show it, named once for the door's
// driver and for the emulated chips: the 16550 UART's registers and bits, the
// 8259's ports and commands, and which UART, IRQ and vector each COM port has.
#pragma once
#include <cstdint>

// 16550 registers, as offsets from the UART's base address.
constexpr uint16_t UART_RBR = 0;  // read: receive buffer; DLAB: divisor low byte
constexpr uint16_t UART_THR = 0;  // write: transmit holding register
constexpr uint16_t UART_DLL = 0;  // DLAB: divisor latch, low byte
constexpr uint16_t UART_IER = 1;  // interrupt enable; DLAB: divisor high byte
constexpr uint16_t UART_DLM = 1;  // DLAB: divisor latch, high byte
constexpr uint16_t UART_IIR = 2;  // read: interrupt identification
constexpr uint16_t UART_FCR = 2;  // write: FIFO control
constexpr uint16_t UART_LCR = 3;  // line control
constexpr uint16_t UART_MCR = 4;  // modem control
constexpr uint16_t UART_LSR = 5;  // line status
constexpr uint16_t UART_MSR = 6;  // modem status
constexpr uint16_t UART_SCR = 7;  // scratch

// Interrupt enable.
constexpr uint8_t IER_RDI = 0x01;   // received data (and FIFO time-out)
constexpr uint8_t IER_THRI = 0x02;  // transmit holding register empty
constexpr uint8_t IER_RLSI = 0x04;  // receiver line status
constexpr uint8_t IER_MSI = 0x08;   // modem status
// Interrupt identification: the cause in bits 0-3, the FIFO state in 6-7.
constexpr uint8_t IIR_NO_INT = 0x01;   // no interrupt pending
constexpr uint8_t IIR_ID = 0x07;       // the cause, without the time-out bit
constexpr uint8_t IIR_MSI = 0x00;      // modem status changed
constexpr uint8_t IIR_THRI = 0x02;     // transmitter empty
constexpr uint8_t IIR_RDI = 0x04;      // received data at or above the trigger
constexpr uint8_t IIR_RLSI = 0x06;     // line status (overrun)
constexpr uint8_t IIR_TIMEOUT = 0x0C;  // character time-out (IIR_RDI with bit 3)
constexpr uint8_t IIR_FIFO = 0xC0;     // the FIFO is on
// FIFO control.
constexpr uint8_t FCR_ENABLE = 0x01;      // FIFO on
constexpr uint8_t FCR_CLEAR_RX = 0x02;    // empty the receive FIFO
constexpr uint8_t FCR_CLEAR_TX = 0x04;    // empty the transmitter
constexpr uint8_t FCR_TRIGGER = 0xC0;     // the receive trigger level's bits:
constexpr uint8_t FCR_TRIGGER_1 = 0x00;   //   1 byte
constexpr uint8_t FCR_TRIGGER_4 = 0x40;   //   4 bytes
constexpr uint8_t FCR_TRIGGER_8 = 0x80;   //   8 bytes
constexpr uint8_t FCR_TRIGGER_14 = 0xC0;  //   14 bytes
// Line control.
constexpr uint8_t LCR_WORD = 0x03;    // data bits less 5
constexpr uint8_t LCR_STOP = 0x04;    // two stop bits (one and a half with 5 data bits)
constexpr uint8_t LCR_PARITY = 0x08;  // a parity bit is sent
constexpr uint8_t LCR_EVEN = 0x10;    // even parity (else odd)
constexpr uint8_t LCR_STICK = 0x20;   // parity stuck: mark without LCR_EVEN, space with it
constexpr uint8_t LCR_BREAK = 0x40;   // hold the line in break
constexpr uint8_t LCR_DLAB = 0x80;    // divisor latch access
// Modem control.
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT1 = 0x04;
constexpr uint8_t MCR_OUT2 = 0x08;  // gates the interrupt output onto the bus
constexpr uint8_t MCR_LOOP = 0x10;  // loop-back
// Line status.
constexpr uint8_t LSR_DR = 0x01;    // data ready
constexpr uint8_t LSR_OE = 0x02;    // overrun
constexpr uint8_t LSR_THRE = 0x20;  // transmit holding register empty
constexpr uint8_t LSR_TEMT = 0x40;  // transmitter empty
// Modem status: the deltas (changed since the last read) and the inputs.
constexpr uint8_t MSR_DCTS = 0x01;
constexpr uint8_t MSR_DDSR = 0x02;
constexpr uint8_t MSR_TERI = 0x04;
constexpr uint8_t MSR_DDCD = 0x08;
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint8_t MSR_RI = 0x40;
constexpr uint8_t MSR_DCD = 0x80;

constexpr int UART_FIFO_SIZE = 16;
constexpr uint32_t UART_CLOCK_BAUD = 115200;  // bit/s at divisor 1 (the 1.8432 MHz crystal / 16)

// The line format the line control register selects.
struct LineFormat {
    int data_bits;  // 5-8
    char parity;    // N none, O odd, E even, M mark, S space
    int stop_bits;  // 1 or 2 (two also for the one and a half of 5 data bits)
};
constexpr LineFormat lcr_format(uint8_t lcr) {
    char parity = 'N';
    if (lcr & LCR_PARITY) {
        if (lcr & LCR_STICK) parity = (lcr & LCR_EVEN) ? 'S' : 'M';
        else parity = (lcr & LCR_EVEN) ? 'E' : 'O';
    }
    return LineFormat{5 + (lcr & LCR_WORD), parity, (lcr & LCR_STOP) ? 2 : 1};
}
// Bits one character takes on the wire: start, data, parity and stop bits.
constexpr int line_frame_bits(const LineFormat& f) { return 1 + f.data_bits + (f.parity != 'N' ? 1 : 0) + f.stop_bits; }

// The 8259 interrupt controller.
constexpr uint16_t PIC_CMD = 0x20;          // OCW2 end of interrupt, OCW3 register select
constexpr uint16_t PIC_DATA = 0x21;         // interrupt mask register (a set bit masks that IRQ)
constexpr uint8_t PIC_EOI = 0x20;           // non-specific end of interrupt
constexpr uint8_t PIC_SPECIFIC_EOI = 0x60;  // specific end of interrupt, level in the low bits
constexpr uint8_t PIC_READ_IRR = 0x0A;      // OCW3: port 20h reads the request register
constexpr uint8_t PIC_READ_ISR = 0x0B;      // OCW3: port 20h reads the in-service register
constexpr uint8_t IRQ_VECTOR_BASE = 0x08;   // IRQ n is vector 08h + n

// COM1-COM4 as a PC wires them: COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3.
struct ComPort {
    uint16_t base;   // the UART's I/O address
    uint8_t irq;     // the 8259 input its interrupt output drives
    uint8_t vector;  // the interrupt vector of that input
};
constexpr ComPort COM_PORTS[4] = {
    {0x3F8, 4, IRQ_VECTOR_BASE + 4},
    {0x2F8, 3, IRQ_VECTOR_BASE + 3},
    {0x3E8, 4, IRQ_VECTOR_BASE + 4},
    {0x2E8, 3, IRQ_VECTOR_BASE + 3},
};
