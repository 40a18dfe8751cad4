// The 16550 at register level: divisor and format, receive FIFO and trigger
// levels, time-out, overrun, interrupt priorities, transmitter back-pressure,
// modem lines. Time is passed to each pump by hand.
#include <gtest/gtest.h>
#include <string>
#include "platform/machine/machine.h"
#include "platform/devices/uart.h"
#include "tests/unit/uart/wire_line.h"

namespace {

// 10 bits a character at 9600 bit/s (divisor 12), in whole microseconds.
constexpr uint64_t CHAR_US_9600 = 10ull * 1000000 * 12 / 115200;
// Long enough for the wire to bring a whole FIFO at any speed a test uses.
constexpr uint64_t FIFO_TIME_US = 20 * CHAR_US_9600;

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
    // The caller sends bytes at time at; the wire brings what fits by at + FIFO_TIME_US.
    void arrive(const std::string& bytes, uint64_t at) {
        line.incoming = bytes;
        pump(at);
        pump(at + FIFO_TIME_US);
    }
    // The divisor latch sequence a driver uses, then the line control value.
    void program(uint16_t divisor, uint8_t lcr) {
        wr(UART_LCR, LCR_DLAB);
        wr(UART_RBR, static_cast<uint8_t>(divisor & 0xFF));
        wr(UART_IER, static_cast<uint8_t>(divisor >> 8));
        wr(UART_LCR, lcr);
    }
};

TEST(UartMap, ComBasesOnlyHaveUarts) {
    static const uint16_t COM_BASES[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    static const uint16_t OTHERS[] = {0x3F0, 0x378, 0x000, 0x3F9};
    for (uint16_t base : COM_BASES) EXPECT_NE(uart_at(base), nullptr) << base;
    for (uint16_t base : OTHERS) EXPECT_EQ(uart_at(base), nullptr) << base;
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
        arrive(std::string(static_cast<size_t>(c.bytes), 'x'), 0);
        EXPECT_EQ(rd(UART_IIR), c.iir);
    }
}

TEST_F(UartTest, HostBytesWaitUntilTheFifoHasRoom) {
    std::string burst;
    for (int i = 0; i < 40; i++) burst.push_back(static_cast<char>('0' + i));
    for (uint8_t fcr : {uint8_t{0xC1}, uint8_t{0x00}}) {
        SCOPED_TRACE(int(fcr));
        fresh();
        program(12, 0x03);
        wr(UART_FCR, fcr);
        arrive(burst, 0);
        EXPECT_EQ(line.incoming.size(), fcr ? 23u : 38u) << "the receiver full, one byte on its way in";
        std::string got;
        for (uint64_t t = FIFO_TIME_US; (rd(UART_LSR) & LSR_DR) && got.size() < 100; t += CHAR_US_9600) {
            got.push_back(static_cast<char>(rd(UART_RBR)));
            pump(t);
        }
        EXPECT_EQ(got, burst);
    }
}

TEST_F(UartTest, TheWireBringsOneBytePerCharacterTime) {
    // 9600 bit/s, 8N1: 1041 us a character. A burst from the host arrives at
    // that pace whatever the service points do: the first byte at once, each
    // further one a character time after the one before.
    program(12, 0x03);
    wr(UART_FCR, 0xC1);
    line.incoming = "0123456789";
    const uint64_t t0 = 5000;
    pump(t0);
    EXPECT_EQ(line.incoming.size(), 8u) << "one byte in, the next on its way";
    pump(t0 + CHAR_US_9600 - 1);
    EXPECT_EQ(line.incoming.size(), 8u) << "service points within a character time bring nothing";
    pump(t0 + CHAR_US_9600);
    EXPECT_EQ(line.incoming.size(), 7u);
    pump(t0 + 5 * CHAR_US_9600 + 10);
    EXPECT_EQ(line.incoming.size(), 3u) << "a late service point takes what arrived meanwhile";
    EXPECT_EQ(uart_next_event_us(*u), t0 + 6 * CHAR_US_9600) << "the next byte is an event by time alone";
    pump(t0 + 100 * CHAR_US_9600);
    EXPECT_EQ(line.incoming.size(), 0u);
    std::string got;
    while (rd(UART_LSR) & LSR_DR) got.push_back(static_cast<char>(rd(UART_RBR)));
    EXPECT_EQ(got, "0123456789");
    // A quiet wire lets a single key in at once.
    line.incoming = "k";
    pump(t0 + 200 * CHAR_US_9600);
    EXPECT_EQ(rd(UART_RBR), 'k');
}

TEST_F(UartTest, CharacterTimesFollowTheSpeedTheWireRunsAt) {
    // The character time-out (four character times of 10 bits) at each speed:
    // from the divisor; a latch of 0 keeps the line's last speed, or the
    // fastest when none was ever set; a line with a speed of its own (a tty)
    // sets it; nothing runs slower than 50 bit/s.
    struct Case {
        const char* what;
        uint16_t divisor;     // programmed last; 0 for a latch of 0
        uint16_t before;      // programmed first (0: nothing)
        uint32_t line_speed;  // the line's own speed, 0 for none
        uint64_t timeout_us;
    } cases[] = {
        {"300", 384, 0, 0, 4 * 33333},
        {"2400", 48, 0, 0, 4 * 4166},
        {"38400", 3, 0, 0, 4 * 260},
        {"115200", 1, 0, 0, 4 * 86},
        {"divisor 0, never programmed", 0, 0, 0, 4 * 86},
        {"divisor 0 after 19200", 0, 6, 0, 4 * 520},
        {"divisor 0 on a tty at 230400", 0, 0, 230400, 4 * 43},
        {"2400 on a tty that runs at 38400", 48, 0, 38400, 4 * 260},
        {"locked rate 1: divisor 49664", 49664, 0, 0, 4 * 200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        line.own_speed = c.line_speed;
        if (c.before) program(c.before, 0x03);
        program(c.divisor, 0x03);
        wr(UART_FCR, 0xC1);
        wr(UART_IER, IER_RDI);
        wr(UART_MCR, MCR_OUT2);
        line.incoming = "x";
        const uint64_t t0 = 1000;
        pump(t0);
        EXPECT_EQ(uart_next_event_us(*u), t0 + c.timeout_us);
        pump(t0 + c.timeout_us - 1);
        EXPECT_FALSE(uart_irq(*u));
        pump(t0 + c.timeout_us);
        EXPECT_EQ(rd(UART_IIR), 0xCC);
    }
}

TEST_F(UartTest, DataReadyClearsOnlyWhenTheFifoIsEmpty) {
    wr(UART_FCR, 0xC1);
    arrive("ab", 0);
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
    const uint64_t t0 = 10000;
    line.incoming = "abc";
    pump(t0 - 2 * CHAR_US_9600);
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

// A line that says when its bytes came in: the time-out counts from there,
// not from the pump that took them (the PC woke late), nor from a time still
// to come or before the byte ahead of it on the wire.
TEST_F(UartTest, TheTimeOutCountsFromWhenTheLineTookTheBytesIn) {
    struct Case {
        const char* what;
        uint64_t arrived;      // what the line says; 0: nothing
        uint64_t read_at;      // when the pump takes the byte
        uint64_t time_out_at;  // when the time-out is pending
    } cases[] = {
        {"the line says nothing", 0, 13000, 13000 + 4 * CHAR_US_9600},
        {"the PC woke 3 ms late", 10000, 13000, 10000 + 4 * CHAR_US_9600},
        {"later than the pump that reads it", 20000, 13000, 13000 + 4 * CHAR_US_9600},
        {"later than the time-out would be", 10000, 30000, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        program(12, 0x03);
        wr(UART_FCR, 0xC1);
        wr(UART_IER, IER_RDI);
        wr(UART_MCR, MCR_OUT2);
        line.incoming = "k";
        line.arrived_us = c.arrived;
        pump(c.read_at);
        ASSERT_TRUE(rd(UART_LSR) & LSR_DR);
        if (c.time_out_at > c.read_at) {
            pump(c.time_out_at - 1);
            EXPECT_EQ(rd(UART_IIR), 0xC1) << "not yet";
        }
        pump(c.time_out_at);
        EXPECT_EQ(rd(UART_IIR), 0xCC);
        EXPECT_EQ(rd(UART_RBR), 'k');
    }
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

TEST_F(UartTest, WhatEndsAPendingTransmitterEmptyCause) {
    // Each way a pending transmitter-empty cause ends before the register
    // empties again: the cause raised by enabling its interrupt, then the step.
    struct Case {
        const char* what;
        bool read_iir;  // the IIR read that reports it
        bool write;     // a byte written to the holding register
    } cases[] = {
        {"reading the IIR that reports it", true, false},
        {"a byte written to the holding register", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        program(12, 0x03);
        wr(UART_IER, IER_THRI);
        pump(100);
        if (c.read_iir) {
            EXPECT_EQ(rd(UART_IIR), IIR_THRI);
        }
        if (c.write) wr(UART_THR, 'A');
        EXPECT_EQ(rd(UART_IIR), IIR_NO_INT);
    }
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
    arrive("lm", 1);
    wr(UART_FCR, 0x00);
    EXPECT_EQ(rd(UART_RBR), 'k');
    EXPECT_EQ(rd(UART_RBR), 'l');
    EXPECT_EQ(rd(UART_RBR), 'm');
    arrive("no", 2 * FIFO_TIME_US);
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


// A line whose wake count moves when it has something new, as the Linux lines do: the UARTs'
// service may then leave out a pump at a time it already pumped.
struct WakeCountLine : WireLine {
    std::atomic<uint32_t> count{1};  // moved by the test wherever the host side changed
    const std::atomic<uint32_t>* wake_count() override { return &count; }
};

class UartWakeCountTest : public ::testing::Test {
protected:
    WakeCountLine line;
    Uart* u = nullptr;

    void SetUp() override {
        io_reset();
        u = uart_at(0x3F8);
        ASSERT_NE(u, nullptr);
        uart_bind(*u, &line);
        // 9600 bit/s 8N1, FIFO on at a trigger of 14.
        uart_write(*u, UART_LCR, LCR_DLAB);
        uart_write(*u, UART_RBR, 12);
        uart_write(*u, UART_IER, 0);
        uart_write(*u, UART_LCR, 0x03);
        uart_write(*u, UART_FCR, 0xC1);
        uart_write(*u, UART_IER, IER_RDI);
    }
    void TearDown() override { io_reset(); }
};

TEST_F(UartWakeCountTest, TimedEventsComeOnTimeWithoutAWake) {
    // A key below the trigger level: the time-out comes four character times
    // after it, however many service points without a wake come between.
    line.incoming = "k";
    line.count++;
    const uint64_t t0 = 50000;
    uart_pump_in_use(t0);
    for (uint64_t t = t0; t < t0 + 4 * CHAR_US_9600; t += 7) {
        uart_pump_in_use(t);
        uart_pump_in_use(t);
    }
    EXPECT_EQ(uart_read(*u, UART_IIR) & 0x0F, IIR_NO_INT) << "not before its time";
    uart_pump_in_use(t0 + 4 * CHAR_US_9600);
    EXPECT_EQ(uart_read(*u, UART_IIR) & 0x0F, IIR_TIMEOUT);
    // A burst: each further byte a character time after the one before, with
    // the line's wake given only once, when the burst arrived.
    EXPECT_EQ(uart_read(*u, UART_RBR), 'k');
    const uint64_t t1 = t0 + 100 * CHAR_US_9600;
    line.incoming = "abc";
    line.count++;
    uart_pump_in_use(t1);
    uart_pump_in_use(t1 + CHAR_US_9600 - 1);
    EXPECT_EQ(line.incoming, "c") << "one in, one on its way";
    uart_pump_in_use(t1 + 2 * CHAR_US_9600);
    EXPECT_EQ(line.incoming, "");
    std::string got;
    while (uart_read(*u, UART_LSR) & LSR_DR) got.push_back(static_cast<char>(uart_read(*u, UART_RBR)));
    EXPECT_EQ(got, "abc");
}

TEST_F(UartWakeCountTest, InterruptOutputsFollowEveryChange) {
    // The outputs are worked out once and kept until a UART changes: a pump
    // that raises a cause, a read that clears it, OUT2.
    uart_write(*u, UART_MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    line.incoming = "k";
    line.count++;
    const uint64_t t0 = 90000;
    uart_pump_in_use(t0);
    EXPECT_EQ(uart_irq_outputs(), 0) << "a key below the trigger level waits for its time-out";
    uart_pump_in_use(t0);
    EXPECT_EQ(uart_irq_outputs(), 0);
    uart_pump_in_use(t0 + 4 * CHAR_US_9600);
    EXPECT_EQ(uart_irq_outputs(), 1) << "COM1's output is high at the time-out";
    uart_write(*u, UART_MCR, MCR_DTR | MCR_RTS);
    EXPECT_EQ(uart_irq_outputs(), 0) << "OUT2 off";
    uart_write(*u, UART_MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    EXPECT_EQ(uart_irq_outputs(), 1);
    EXPECT_EQ(uart_read(*u, UART_RBR), 'k');
    EXPECT_EQ(uart_irq_outputs(), 0) << "the byte taken ends the cause";
}

TEST_F(UartWakeCountTest, WhatChangedAtTheSameTimeIsStillServed) {
    const uint64_t t = 70000;
    // A byte the line refused goes out at the same time once the line has
    // a wake for room, or once the PC's own flush may have made some.
    line.writable = false;
    uart_write(*u, UART_THR, 'A');
    uart_pump_in_use(t);
    EXPECT_EQ(line.sent, "");
    line.writable = true;
    line.count++;
    uart_pump_in_use(t);
    EXPECT_EQ(line.sent, "A");
    line.writable = false;
    uart_write(*u, UART_THR, 'B');
    uart_pump_in_use(t);
    line.writable = true;
    io_flush_lines();
    uart_pump_in_use(t);
    EXPECT_EQ(line.sent, "AB");
    // A full FIFO: reading a byte lets the one waiting in the shift register
    // in at the same time, with no wake from the line.
    line.incoming = std::string(UART_FIFO_SIZE + 1, 'x');
    line.count++;
    for (uint64_t k = 0; k <= UART_FIFO_SIZE + 2; k++) uart_pump_in_use(t + (1000 + k) * CHAR_US_9600);
    EXPECT_EQ(line.incoming, "") << "16 in the FIFO, one on its way";
    const uint64_t full = t + 2000 * CHAR_US_9600;
    uart_pump_in_use(full);
    int n = 0;
    while (uart_read(*u, UART_LSR) & LSR_DR) {
        uart_read(*u, UART_RBR);
        ++n;
        uart_pump_in_use(full);
    }
    EXPECT_EQ(n, UART_FIFO_SIZE + 1);
    // Carrier lost with a wake at the same time reaches the modem status.
    line.dcd = false;
    line.count++;
    uart_pump_in_use(full);
    EXPECT_FALSE(uart_read(*u, UART_MSR) & MSR_DCD);
}

}  // namespace
