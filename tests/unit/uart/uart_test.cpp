// The 16550 at register level: divisor and format, receive FIFO and trigger
// levels, time-out, overrun, interrupt priorities, transmitter back-pressure,
// modem lines. Time is passed to each pump by hand.
#include <gtest/gtest.h>
#include <string>
#include "platform/machine.h"
#include "platform/uart.h"
#include "tests/unit/uart/wire_line.h"

namespace {

// 10 bits a character at 9600 bit/s (divisor 12), in whole microseconds.
constexpr uint64_t CHAR_US_9600 = 10ull * 1000000 * 12 / 115200;

class UartTest : public ::testing::Test {
protected:
    WireLine line;
    Uart* u = nullptr;

    void SetUp() override { fresh(); }
    void TearDown() override { io_reset(); }

    // A power-on UART at 3F8h with the test's line behind it.
    void fresh() {
        io_reset();
        line = WireLine{};
        u = uart_at(0x3F8);
        ASSERT_NE(u, nullptr);
        uart_bind(*u, &line);
    }
    uint8_t rd(uint16_t off) { return uart_read(*u, off); }
    void wr(uint16_t off, uint8_t v) { uart_write(*u, off, v); }
    void pump(uint64_t at) { uart_pump(*u, at); }
    // The divisor latch sequence a driver uses, then the line control value.
    void program(uint16_t divisor, uint8_t lcr) {
        wr(UART_LCR, LCR_DLAB);
        wr(UART_RBR, static_cast<uint8_t>(divisor & 0xFF));
        wr(UART_IER, static_cast<uint8_t>(divisor >> 8));
        wr(UART_LCR, lcr);
    }
};

TEST(UartMap, ComBasesOnlyHaveUarts) {
    for (uint16_t base : {0x3F8, 0x2F8, 0x3E8, 0x2E8}) EXPECT_NE(uart_at(base), nullptr) << base;
    for (uint16_t base : {0x3F0, 0x378, 0x000, 0x3F9}) EXPECT_EQ(uart_at(base), nullptr) << base;
}

TEST_F(UartTest, DivisorAndLineControlReachTheLine) {
    struct Case {
        uint16_t divisor;
        uint8_t lcr;
        const char* format;
    } cases[] = {
        {384, 0x03, "300 8N1"},  {96, 0x1A, "1200 7E1"},   {12, 0x0E, "9600 7O2"},
        {1, 0x2B, "115200 8M1"}, {48, 0x3B, "2400 8S1"},   {5, 0x00, "23040 5N1"},
        {6, 0x07, "19200 8N2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        fresh();
        program(c.divisor, c.lcr);
        ASSERT_EQ(line.formats.size(), 1u);
        EXPECT_EQ(line.formats[0], c.format);
        wr(UART_LCR, c.lcr | LCR_DLAB);
        EXPECT_EQ(rd(UART_RBR) | (rd(UART_IER) << 8), c.divisor);
        EXPECT_EQ(rd(UART_LCR), c.lcr | LCR_DLAB);
    }
}

TEST_F(UartTest, NoHalfProgrammedSpeedReachesTheLine) {
    program(384, 0x03);
    program(12, 0x03);
    program(12, 0x03);  // unchanged: no call
    EXPECT_EQ(line.formats, (std::vector<std::string>{"300 8N1", "9600 8N1"}));
}

TEST_F(UartTest, ZeroDivisorLeavesTheSpeed) {
    wr(UART_LCR, 0x03);
    EXPECT_TRUE(line.formats.empty()) << "no speed known yet: the line keeps its own";
    program(12, 0x03);
    program(0, 0x1A);
    EXPECT_EQ(line.formats, (std::vector<std::string>{"9600 8N1", "9600 7E1"}));
}

TEST_F(UartTest, ReceivedDataInterruptAtTheTriggerLevel) {
    struct Case {
        uint8_t fcr;
        int bytes;
        uint8_t iir;
    } cases[] = {
        {0xC1, 13, 0xC1}, {0xC1, 14, 0xC4}, {0x81, 7, 0xC1}, {0x81, 8, 0xC4}, {0x41, 3, 0xC1},
        {0x41, 4, 0xC4},  {0x01, 0, 0xC1},  {0x01, 1, 0xC4}, {0x00, 0, 0x01}, {0x00, 1, 0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "FCR " << int(c.fcr) << ", " << c.bytes << " bytes");
        fresh();
        wr(UART_FCR, c.fcr);
        wr(UART_IER, IER_RDI);
        line.incoming = std::string(static_cast<size_t>(c.bytes), 'x');
        pump(0);
        EXPECT_EQ(rd(UART_IIR), c.iir);
    }
}

TEST_F(UartTest, HostBytesWaitUntilTheFifoHasRoom) {
    std::string burst;
    for (int i = 0; i < 40; i++) burst.push_back(static_cast<char>('0' + i));
    for (uint8_t fcr : {uint8_t{0xC1}, uint8_t{0x00}}) {
        SCOPED_TRACE(int(fcr));
        fresh();
        wr(UART_FCR, fcr);
        line.incoming = burst;
        pump(0);
        EXPECT_EQ(line.incoming.size(), fcr ? 24u : 39u);
        std::string got;
        for (uint64_t t = 1; (rd(UART_LSR) & LSR_DR) && got.size() < 100; t++) {
            got.push_back(static_cast<char>(rd(UART_RBR)));
            pump(t);
        }
        EXPECT_EQ(got, burst);
    }
}

TEST_F(UartTest, DataReadyClearsOnlyWhenTheFifoIsEmpty) {
    wr(UART_FCR, 0xC1);
    line.incoming = "ab";
    pump(0);
    EXPECT_EQ(rd(UART_RBR), 'a');
    EXPECT_TRUE(rd(UART_LSR) & LSR_DR);
    EXPECT_EQ(rd(UART_RBR), 'b');
    EXPECT_FALSE(rd(UART_LSR) & LSR_DR);
}

TEST_F(UartTest, OverrunKeepsTheFifoAndIsClearedByReadingLineStatus) {
    wr(UART_MCR, MCR_LOOP);
    wr(UART_FCR, 0x01);
    for (int i = 0; i < 17; i++) wr(UART_THR, static_cast<uint8_t>('A' + i));
    uint8_t lsr = rd(UART_LSR);
    EXPECT_TRUE(lsr & LSR_OE);
    EXPECT_TRUE(lsr & LSR_DR);
    EXPECT_FALSE(rd(UART_LSR) & LSR_OE);
    std::string got;
    while (rd(UART_LSR) & LSR_DR) got.push_back(static_cast<char>(rd(UART_RBR)));
    EXPECT_EQ(got, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(line.sent, "") << "looped bytes never reach the line";
}

TEST_F(UartTest, CharacterTimeOutAfterFourQuietCharacterTimes) {
    program(12, 0x03);
    wr(UART_FCR, 0xC1);
    wr(UART_IER, IER_RDI | IER_THRI);
    const uint64_t t0 = 1000;
    line.incoming = "abc";
    pump(t0);
    pump(t0 + 4 * CHAR_US_9600 - 1);
    EXPECT_FALSE(uart_irq(*u)) << "OUT2 is off";
    wr(UART_MCR, MCR_OUT2);
    EXPECT_TRUE(uart_irq(*u)) << "transmitter empty is pending";
    pump(t0 + 4 * CHAR_US_9600);
    EXPECT_EQ(rd(UART_IIR), 0xCC) << "the time-out ranks above transmitter empty";
    // Reading a byte restarts the timer.
    EXPECT_EQ(rd(UART_RBR), 'a');
    pump(t0 + 4 * CHAR_US_9600 + 1);
    EXPECT_EQ(rd(UART_IIR), 0xC2);
    EXPECT_EQ(rd(UART_IIR), 0xC1);
    // A new byte restarts it too.
    line.incoming = "d";
    pump(t0 + 7 * CHAR_US_9600);
    pump(t0 + 10 * CHAR_US_9600);
    EXPECT_EQ(rd(UART_IIR), 0xC1);
    pump(t0 + 11 * CHAR_US_9600);
    EXPECT_EQ(rd(UART_IIR), 0xCC);
    EXPECT_EQ(rd(UART_RBR), 'b');
    EXPECT_EQ(rd(UART_RBR), 'c');
    EXPECT_EQ(rd(UART_RBR), 'd');
    pump(t0 + 20 * CHAR_US_9600);
    EXPECT_EQ(rd(UART_IIR), 0xC1) << "no time-out with an empty FIFO";
}

TEST_F(UartTest, InterruptCausesInPriorityOrder) {
    uart_bind(*u, nullptr);
    rd(UART_MSR);
    wr(UART_IER, 0x0F);
    wr(UART_MCR, MCR_LOOP | MCR_OUT2 | MCR_DTR | MCR_RTS);  // looped: CTS, DSR, DCD come on
    EXPECT_EQ(rd(UART_IIR), IIR_THRI) << "transmitter empty ranks above modem status";
    EXPECT_EQ(rd(UART_IIR), IIR_MSI) << "reading it reported clears transmitter empty";
    wr(UART_THR, 'x');
    wr(UART_THR, 'y');  // the one-byte buffer is full: overrun
    EXPECT_TRUE(uart_irq(*u));
    EXPECT_EQ(rd(UART_IIR), IIR_RLSI);
    EXPECT_EQ(rd(UART_LSR), LSR_OE | LSR_DR);
    EXPECT_EQ(rd(UART_IIR), IIR_RDI);
    EXPECT_EQ(rd(UART_RBR), 'x');
    EXPECT_EQ(rd(UART_IIR), IIR_THRI);
    EXPECT_EQ(rd(UART_IIR), IIR_MSI);
    EXPECT_EQ(rd(UART_MSR), MSR_CTS | MSR_DSR | MSR_DCD | MSR_DCTS | MSR_DDSR | MSR_DDCD);
    EXPECT_EQ(rd(UART_IIR), IIR_NO_INT);
    EXPECT_FALSE(uart_irq(*u));
}

TEST_F(UartTest, TransmitterReadsBusyWhileTheLineRefuses) {
    wr(UART_THR, 'A');
    EXPECT_EQ(line.sent, "A");
    EXPECT_FALSE(rd(UART_LSR) & LSR_THRE) << "busy at least once after a write";
    EXPECT_EQ(rd(UART_LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);
    line.writable = false;
    wr(UART_THR, 'B');
    for (uint64_t t = 0; t < 10; t++) {
        pump(t * 100000);
        EXPECT_FALSE(rd(UART_LSR) & LSR_THRE);
    }
    line.writable = true;
    EXPECT_FALSE(rd(UART_LSR) & LSR_THRE) << "the byte is retried at the next pump";
    pump(2000000);
    EXPECT_TRUE(rd(UART_LSR) & LSR_THRE);
    EXPECT_EQ(line.sent, "AB");
}

TEST_F(UartTest, TransmitterEmptyInterruptWithoutPolling) {
    program(12, 0x03);
    wr(UART_IER, IER_THRI);
    EXPECT_EQ(rd(UART_IIR), IIR_THRI) << "enabling it with the register empty raises it";
    EXPECT_EQ(rd(UART_IIR), IIR_NO_INT);
    pump(100);
    wr(UART_THR, 'A');
    EXPECT_EQ(rd(UART_IIR), IIR_NO_INT);
    pump(100 + CHAR_US_9600);
    EXPECT_EQ(rd(UART_IIR), IIR_THRI) << "one character time later the register is empty";
}

TEST_F(UartTest, ModemStatusDeltasAreChangesSinceTheLastRead) {
    rd(UART_MSR);
    struct Step {
        bool cts, dcd;
        uint8_t msr;
    } steps[] = {
        {true, true, MSR_CTS | MSR_DSR | MSR_DCD},
        {false, true, MSR_DSR | MSR_DCD | MSR_DCTS},
        {false, true, MSR_DSR | MSR_DCD},
        {true, false, MSR_CTS | MSR_DSR | MSR_DCTS | MSR_DDCD},
        {true, false, MSR_CTS | MSR_DSR},
    };
    for (const Step& s : steps) {
        line.cts_on = s.cts;
        line.dcd = s.dcd;
        EXPECT_EQ(rd(UART_MSR), s.msr) << "cts " << s.cts << " dcd " << s.dcd;
    }
    // A change seen by a pump is kept until the register is read.
    line.dcd = true;
    pump(0);
    line.dcd = false;
    pump(1);
    EXPECT_EQ(rd(UART_MSR), MSR_CTS | MSR_DSR | MSR_DDCD);
}

TEST_F(UartTest, ModemControlDrivesTheLineOnChange) {
    wr(UART_MCR, 0x0B);
    wr(UART_MCR, 0x0B);
    wr(UART_MCR, 0x09);
    wr(UART_MCR, 0x08);
    wr(UART_MCR, 0x0C);  // OUT1: no wire to the line
    EXPECT_EQ(line.controls, (std::vector<std::string>{"11", "10", "00"}));
    wr(UART_MCR, 0xFF);
    EXPECT_EQ(rd(UART_MCR), 0x1F);
}

TEST_F(UartTest, WithNothingBehindItTheWiresAreDead) {
    uart_bind(*u, nullptr);
    EXPECT_EQ(rd(UART_MSR) & 0xF0, 0);
    wr(UART_THR, 'A');
    rd(UART_LSR);
    EXPECT_TRUE(rd(UART_LSR) & LSR_THRE) << "the byte vanished";
    pump(0);
    EXPECT_FALSE(rd(UART_LSR) & LSR_DR);
    EXPECT_EQ(line.sent, "");
}

TEST_F(UartTest, InterruptOutputIsGatedByOut2) {
    wr(UART_IER, IER_RDI);
    line.incoming = "a";
    pump(0);
    wr(UART_MCR, MCR_DTR | MCR_RTS);
    EXPECT_FALSE(uart_irq(*u));
    wr(UART_MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    EXPECT_TRUE(uart_irq(*u));
    rd(UART_RBR);
    EXPECT_FALSE(uart_irq(*u));
}

TEST_F(UartTest, SwitchingTheFifoKeepsReceivedBytes) {
    line.incoming = "k";
    pump(0);
    wr(UART_FCR, 0xC1);
    EXPECT_TRUE(rd(UART_LSR) & LSR_DR);
    line.incoming = "lm";
    pump(1);
    wr(UART_FCR, 0x00);
    EXPECT_EQ(rd(UART_RBR), 'k');
    EXPECT_EQ(rd(UART_RBR), 'l');
    EXPECT_EQ(rd(UART_RBR), 'm');
    line.incoming = "no";
    pump(2);
    wr(UART_FCR, FCR_ENABLE | FCR_CLEAR_RX);
    EXPECT_FALSE(rd(UART_LSR) & LSR_DR) << "the reset bit empties the receiver";
}

TEST_F(UartTest, ScratchAndPowerOn) {
    wr(UART_SCR, 0x5A);
    EXPECT_EQ(rd(UART_SCR), 0x5A);
    io_reset();
    Uart& c = *uart_at(0x2F8);
    EXPECT_EQ(uart_read(c, UART_MCR), MCR_DTR | MCR_RTS) << "DTR and RTS as the BBS left them";
    EXPECT_EQ(uart_read(c, UART_IER), 0);
    EXPECT_EQ(uart_read(c, UART_IIR), IIR_NO_INT);
    EXPECT_EQ(uart_read(c, UART_LSR), LSR_THRE | LSR_TEMT);
    EXPECT_FALSE(uart_irq(c));
}

}  // namespace
